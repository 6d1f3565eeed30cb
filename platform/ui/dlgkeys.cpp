// The keyboard interface of dialogs, as Windows gives it: Tab and Shift+Tab
// walk the WS_TABSTOP controls in template order (a radio group is one stop,
// entered at its checked button; the child dialogs of a WS_EX_CONTROLPARENT
// window are walked as one, for mnemonics too), the arrow keys move and select within a
// radio group, Enter presses the focused push button or else the default
// one, and Alt with a label's mnemonic focuses the control after the label.
// A control that answers WM_GETDLGCODE with DLGC_WANTALLKEYS (or
// DLGC_WANTMESSAGE for the message it is shown), DLGC_WANTTAB or
// DLGC_WANTARROWS gets those keys as WM_KEYDOWN instead.
// The default look (BS_DEFPUSHBUTTON) follows the focus.
#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {

bool IsDialog(HWND h) {
  WindowRec* r = Rec(h);
  return r && r->cls == "#32770";
}

DWORD ButtonKind(HWND h) { return Style(h) & BS_TYPEMASK; }

bool IsButton(HWND h) {
  WindowRec* r = Rec(h);
  return r && r->cls == "Button";
}

bool IsPush(HWND h) { return IsButton(h) && (ButtonKind(h) == BS_PUSHBUTTON || ButtonKind(h) == BS_DEFPUSHBUTTON); }

bool IsRadio(HWND h) { return IsButton(h) && (ButtonKind(h) == BS_RADIOBUTTON || ButtonKind(h) == BS_AUTORADIOBUTTON); }

// Shown up to the dialog (the dialog's own top-level widget may be shown by
// Qt before its style says so).
bool ShownWithin(HWND h, HWND root) {
  for (HWND w = h; w && w != root; w = Parent(w))
    if (!(Style(w) & WS_VISIBLE)) return false;
  return true;
}

bool Usable(HWND h, HWND root) { return ShownWithin(h, root) && Enabled(h); }

bool IsStop(HWND h, HWND root) { return (Style(h) & WS_TABSTOP) && Usable(h, root); }

// The controls of the group that holds h: from the nearest control at or
// before it with WS_GROUP up to the next one with WS_GROUP.
std::vector<HWND> GroupOf(HWND h) {
  std::vector<HWND> sib = Children(Parent(h));
  auto it = std::find(sib.begin(), sib.end(), h);
  if (it == sib.end()) return {h};
  size_t start = static_cast<size_t>(it - sib.begin());
  while (start > 0 && !(Style(sib[start]) & WS_GROUP)) --start;
  std::vector<HWND> out;
  for (size_t k = start; k < sib.size(); ++k) {
    if (k > start && (Style(sib[k]) & WS_GROUP)) break;
    out.push_back(sib[k]);
  }
  return out;
}

std::vector<HWND> RadiosOf(HWND h, HWND root) {
  std::vector<HWND> out;
  for (HWND c : GroupOf(h))
    if (IsRadio(c) && Usable(c, root)) out.push_back(c);
  return out;
}

// Where the keyboard enters a control: a radio group at its checked button.
HWND EntryOf(HWND c, HWND root) {
  if (!IsRadio(c)) return c;
  for (HWND r : RadiosOf(c, root))
    if (Send(r, BM_GETCHECK) == BST_CHECKED) return r;
  return c;
}

void FocusControl(HWND h, Qt::FocusReason why) {
  if (QWidget* w = Widget(h)) w->setFocus(why);
}

// The next (or previous) tab stop after `from` in the dialog's order; the
// group of a radio button counts once.
HWND NextStop(HWND root, HWND from, bool backward) {
  std::vector<HWND> all = DialogControls(root);
  const int n = static_cast<int>(all.size());
  if (n == 0) return nullptr;
  int pos = static_cast<int>(std::find(all.begin(), all.end(), from) - all.begin());
  if (pos == n) pos = backward ? n : -1;
  std::vector<HWND> group;
  if (from && IsRadio(from)) group = GroupOf(from);
  for (int k = 1; k <= n; ++k) {
    int i = ((backward ? pos - k : pos + k) % n + n) % n;
    HWND c = all[static_cast<size_t>(i)];
    if (!IsStop(c, root) || std::find(group.begin(), group.end(), c) != group.end()) continue;
    return EntryOf(c, root);
  }
  return nullptr;
}

// The mnemonic letter of a control's text ("&x"; "&&" is a plain ampersand),
// upper case; 0 when it has none.
int MnemonicOf(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return std::toupper(static_cast<unsigned char>(text[i + 1]));
  }
  return 0;
}

bool TakesMnemonic(HWND h) {
  WindowRec* r = Rec(h);
  if (!r) return false;
  if (r->cls == "Static") {
    DWORD type = Style(h) & SS_TYPEMASK;
    return !(Style(h) & SS_NOPREFIX) &&
           (type == SS_LEFT || type == SS_RIGHT || type == SS_CENTER || type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE);
  }
  return r->cls == "Button";
}

bool Mnemonic(HWND root, HWND from, int key) {
  std::vector<HWND> all = DialogControls(root);
  const int n = static_cast<int>(all.size());
  int pos = static_cast<int>(std::find(all.begin(), all.end(), from) - all.begin());
  if (pos == n) pos = -1;
  for (int k = 1; k <= n; ++k) {
    HWND c = all[static_cast<size_t>((pos + k) % n)];
    if (!TakesMnemonic(c) || !ShownWithin(c, root) || MnemonicOf(Text(c)) != key) continue;
    if (!IsButton(c) || ButtonKind(c) == BS_GROUPBOX) {
      // A label or a group box: the control after it takes the focus.
      if (HWND next = NextStop(root, c, false)) FocusControl(next, Qt::ShortcutFocusReason);
      return true;
    }
    if (!Enabled(c)) return true;
    if (!IsPush(c)) FocusControl(c, Qt::ShortcutFocusReason);
    Send(c, BM_CLICK);
    return true;
  }
  return false;
}

void Collect(HWND parent, HWND root, std::vector<HWND>* out) {
  for (HWND c : Children(parent)) {
    bool container = IsDialog(c) || (GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    if (!container) {
      out->push_back(c);
    } else if (ShownWithin(c, root) && Enabled(c)) {
      Collect(c, root, out);
    }
  }
}

// Where Tab walks and mnemonics are looked for: the dialog, or, when the
// dialog sits in a window that holds its child dialogs as one
// (WS_EX_CONTROLPARENT), the outermost such window above it, so that Tab
// goes on from one child dialog to the next.
HWND TabRoot(HWND root) {
  HWND top = root;
  for (HWND w = root; w && (Style(w) & WS_CHILD);) {
    HWND p = Parent(w);
    if (!p || !(GetWindowLongA(p, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) break;
    top = w = p;
  }
  return top;
}

// Answers Enter: the focused push button, else the dialog's default one.
void PressEnter(HWND root, HWND focus) {
  if (focus && IsPush(focus) && Enabled(focus)) {
    Send(focus, BM_CLICK);
    return;
  }
  LRESULT def = Send(root, DM_GETDEFID);
  int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
  HWND button = ::GetDlgItem(root, id);
  if (button && !Enabled(button)) return;  // a disabled default does nothing
  Send(root, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

DialogState* DialogStateOf(HWND dialog) {
  WindowRec* r = Rec(dialog);
  return r && r->cls == "#32770" ? dynamic_cast<DialogState*>(r->state.get()) : nullptr;
}

HWND DialogRoot(HWND hwnd) {
  HWND root = nullptr;
  for (HWND w = hwnd; w; w = Parent(w)) {
    if (IsDialog(w)) root = w;
    if (!(Style(w) & WS_CHILD)) break;
  }
  return root;
}

std::vector<HWND> DialogControls(HWND root) {
  std::vector<HWND> out;
  if (Rec(root)) Collect(root, root, &out);
  return out;
}

void ShowDefaultButton(HWND root, HWND focus) {
  root = DialogRoot(root);
  if (!root) return;
  HWND chosen = nullptr;
  if (focus && IsPush(focus)) {
    chosen = focus;
  } else {
    LRESULT def = Send(root, DM_GETDEFID);
    if (HIWORD(def) == DC_HASDEFID) {
      chosen = ::GetDlgItem(root, LOWORD(def));
      if (chosen && !IsPush(chosen)) chosen = nullptr;
    }
  }
  for (HWND c : DialogControls(root)) {
    if (!IsPush(c)) continue;
    DWORD want = c == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (ButtonKind(c) != want) Send(c, BM_SETSTYLE, (Style(c) & 0xFFF0u) | want, TRUE);
  }
}

void InstallDefaultButtonTracking() {
  static bool done = false;
  if (done || !qApp) return;
  done = true;
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
    HWND h = nullptr;
    for (QWidget* w = now; w && !h; w = w->parentWidget()) h = FromWidget(w);
    if (!h) return;
    if (HWND root = DialogRoot(h)) ShowDefaultButton(root, h);
  });
}

}  // namespace qelui

using namespace qelui;

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  HWND root = DialogRoot(dialog);
  return root ? NextStop(root, control, previous != FALSE) : nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  HWND root = DialogRoot(dialog);
  if (!root || !control) return nullptr;
  std::vector<HWND> group;
  for (HWND c : GroupOf(control))
    if (c == control || Usable(c, root)) group.push_back(c);
  auto it = std::find(group.begin(), group.end(), control);
  if (it == group.end()) return nullptr;
  const int n = static_cast<int>(group.size());
  int i = static_cast<int>(it - group.begin());
  return group[static_cast<size_t>(((previous ? i - 1 : i + 1) % n + n) % n)];
}

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  if (qApp && QApplication::activePopupWidget()) return FALSE;  // an open list or menu has the keys
  HWND root = DialogRoot(dialog);
  if (!root || DialogRoot(msg->hwnd) != root) return FALSE;
  bool shift = false, control = false, alt = false;
  CurrentKeyModifiers(&shift, &control, &alt);
  HWND focus = msg->hwnd == root ? nullptr : msg->hwnd;
  // A window inside a control (the in-place edit of a list) keeps its keys,
  // as one that asks for all keys does.
  if (focus) {
    HWND owner = Parent(focus);
    if (!IsDialog(owner) && !(GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) return FALSE;
  }
  const UINT vk = static_cast<UINT>(msg->wParam);
  if (msg->message == WM_SYSKEYDOWN) {
    bool letter = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
    return letter && !control && Mnemonic(TabRoot(root), focus, static_cast<int>(vk)) ? TRUE : FALSE;
  }
  if (control || alt) return FALSE;
  // The focused control says which keys it keeps from the dialog: all of
  // them, this one message, Tab, or the arrows.
  if (focus) {
    const LRESULT wants = Send(focus, WM_GETDLGCODE, vk, reinterpret_cast<LPARAM>(msg));
    if (wants & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return FALSE;
    if (vk == 0x09 && (wants & DLGC_WANTTAB)) return FALSE;
    if (vk >= 0x25 && vk <= 0x28 && (wants & DLGC_WANTARROWS)) return FALSE;
  }
  switch (vk) {
    case 0x09: {  // Tab
      HWND next = NextStop(TabRoot(root), focus, shift);
      if (next) FocusControl(next, shift ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      return TRUE;
    }
    case 0x0D:  // Enter
      if (focus && Rec(focus) && Rec(focus)->cls == "Edit" && (Style(focus) & ES_MULTILINE) &&
          (Style(focus) & ES_WANTRETURN))
        return FALSE;
      PressEnter(root, focus);
      return TRUE;
    case 0x25:  // Left, Up, Right, Down: within a radio group
    case 0x26:
    case 0x27:
    case 0x28: {
      if (shift || !focus || !IsRadio(focus)) return FALSE;
      std::vector<HWND> radios = RadiosOf(focus, root);
      auto it = std::find(radios.begin(), radios.end(), focus);
      if (radios.size() < 2 || it == radios.end()) return TRUE;
      const int n = static_cast<int>(radios.size());
      int i = static_cast<int>(it - radios.begin()) + ((vk == 0x25 || vk == 0x26) ? -1 : 1);
      HWND next = radios[static_cast<size_t>((i % n + n) % n)];
      FocusControl(next, Qt::TabFocusReason);
      Send(next, BM_CLICK);  // a radio button reached by the arrows is chosen
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (CWnd::PreTranslateMessage(msg)) return TRUE;
  return ::IsDialogMessage(m_hWnd, msg);
}
