/*
 * Handles input, drawing and in-place editing for the target tree, and keyboard input for the
 * source tree. An edit starts in EditCell or in the list itself, reaches BeginEdit through the
 * list's begin notice, and there either goes on as the list's own edit or opens an attribute, name
 * or time editor. All of these finish in EndEdit, which writes the result into the target's TOC,
 * updates the row texts and posts commands to the page. The editor objects outlive EndEdit and are
 * released later by kWmEditorClosed. Rows lead to their data through CDoc6SD::RowRef.
 */
#include "compilation/track_tree.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "compilation/compilation_page.h"
#include "compilation/page_commands.h"
#include "compilation/track_editors.h"
#include "compilation/track_timing.h"
#include "compilation/wave_view.h"
#include "ui/appext.h"
#include "ui/menu.h"
#include "ui/rcscript.h"

namespace compilation {
namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

// An empty tail never matches, so a missing extension setting strips nothing from a name.
bool EndsWith(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The range test relies on the file sub-kinds having consecutive values, with kSubAudioFile first
// and kSubTrackFileMode2 last.
bool IsFileKind(DWORD subKind) { return subKind >= kSubAudioFile && subKind <= kSubTrackFileMode2; }
bool IsTrackFile(DWORD subKind) { return subKind == kSubTrackFileMode1 || subKind == kSubTrackFileMode2; }

// The extension a file target's flag word asks for ("" when its codec is
// missing).
std::string ExtensionOf(DWORD flags, DWORD subKind, const ArrangeSettings& s) {
  const TargetTexts& t = s.texts;
  if (subKind == kSubAudioFile) {
    // WAV is tested first and needs no codec, so it wins if several type bits are set.
    if (flags & kFlagWav) return t.wavExt;
    if ((flags & kFlagMp3) && s.mp3Available) return t.mp3Ext;
    if ((flags & kFlagWma) && s.wmaAvailable) return t.wmaExt;
    return "";
  }
  if (IsTrackFile(subKind)) return (flags & kFlagMpeg) ? ".mpg" : t.trackFileExt;
  return "";
}

// "mm:ss:ff" (minutes of any length) in blocks; -1 for a text of another
// shape.
LONG TimeTextBlocks(const std::string& text) {
  unsigned m = 0, s = 0, f = 0;
  char tail = 0;
  // The extra %c catches trailing characters: a clean text fills exactly three fields, while
  // "03:10:20x" fills four and is refused. The minute limit keeps the result at 44,999,999 or
  // less, well inside a LONG.
  if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s > 59 || f > 74 || m > 9999) return -1;
  // A second has 75 blocks and a minute 4500, so "03:10:20" gives 13500 + 750 + 20 = 14270.
  return static_cast<LONG>(m * 4500 + s * 75 + f);
}

// Checks target, session and track against the current counts in that order, since each lookup is
// valid only once the one before it has passed. A reference that no longer fits gives null.
const CCdxTrack* TrackOf(const TargetArrangement& targets, const LayoutItemRef& r) {
  if (r.Target() >= targets.TargetCount()) return nullptr;
  const CCdxTOC& toc = targets.Toc(r.Target());
  if (r.Session() >= toc.SessionTot() || r.Track() >= toc.SessionGet(r.Session()).TrackTot()) return nullptr;
  return &toc.SessionGet(r.Session()).TrackGet(r.Track());
}

}  // namespace

// Brings a file name and its type bits into agreement. The result is 1 when the flags stay as they
// were, 2 when the typed extension chose another type, and 3 when the name starts with a dot and
// is refused. In the first two cases the name is ready for use. Extensions are compared with case.
int ApplyTypeExtension(std::string& name, DWORD& flags, DWORD subKind, const ArrangeSettings& s) {
  const TargetTexts& t = s.texts;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    name += ExtensionOf(flags, subKind, s);
    return 1;
  }
  if (name[0] == '.') return 3;
  const std::string ext = name.substr(dot);
  const bool trackFile = IsTrackFile(subKind);
  // Swaps the three audio type bits for the one given and leaves the other flags alone. Typing the
  // extension of the type already set compares equal and reports 1, so no type change is
  // announced.
  auto audio = [&](DWORD bit) {
    const DWORD before = flags;
    flags = (flags & ~(kFlagWav | kFlagMp3 | kFlagWma)) | bit;
    return before == flags ? 1 : 2;
  };
  if (!trackFile && ext == t.wavExt) return audio(kFlagWav);
  if (!trackFile && s.mp3Available && ext == t.mp3Ext) return audio(kFlagMp3);
  if (!trackFile && s.wmaAvailable && ext == t.wmaExt) return audio(kFlagWma);
  if (trackFile && ext == t.trackFileExt) {
    const DWORD before = flags;
    flags = (flags & ~kFlagMpeg) | kFlagWav;
    return before == flags ? 1 : 2;
  }
  // Only mode 2 track files can become MPEG by name. For mode 1 a typed ".mpg" is taken as part of
  // the name and falls through to the append below.
  if (subKind == kSubTrackFileMode2 && ext == ".mpg") {
    const DWORD before = flags;
    flags = (flags & ~kFlagWav) | kFlagMpeg;
    return before == flags ? 1 : 2;
  }
  // An extension that is unknown, or whose codec is missing, stays part of the name: with the WAV
  // bit set and no MP3 codec, "a.mp3" gets the WAV extension added behind it.
  name += ExtensionOf(flags, subKind, s);
  return 1;
}

// Builds the attribute cell from one short text for each set bit, in table order. The tables are
// separate because a bit changes meaning with the row kind: 0x1000000 selects text 6538 on a
// target but 6507 on a track.
std::string AttributeText(DWORD flags, DWORD kind, DWORD subKind) {
  struct Letter {
    DWORD bit;
    UINT text;
  };
  static constexpr Letter kTarget[] = {
      {0x400000, 6508}, {0x800000, 6509}, {0x1000000, 6538}, {0x2000000, 6510}, {0x4000000, 6506}};
  static constexpr Letter kAudioFile[] = {{0x4000000, 6506}};
  static constexpr Letter kTrack[] = {{0x40000000, 6504}, {0x1000000, 6507}};
  std::vector<std::string> parts;
  auto take = [&](const Letter* rows, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (flags & rows[i].bit) parts.push_back(Text(rows[i].text));
  };
  if (kind == kRowTarget) {
    take(kTarget, std::size(kTarget));
  } else {
    if (subKind == kSubAudioFile) take(kAudioFile, std::size(kAudioFile));
    else take(kTrack, std::size(kTrack));
    // This bit applies to audio files and tracks alike, so it stands outside both tables and its
    // text comes last.
    if (flags & 0x80000000u) parts.push_back(Text(6505));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

// Checks a target name without changing the target. On refusal, taken stays unset and posted holds
// the command that tells the page why; on success, name is the full file name for the caller to
// store.
NameCommit CommitTargetName(const TargetArrangement& targets, DWORD target, std::string text) {
  NameCommit c;
  const std::string& image = const_cast<TargetArrangement&>(targets).Settings().texts.imageExt;
  // The extension is removed first and added again below, so typing it or leaving it out gives the
  // same name. It also makes a text of nothing but the extension count as empty.
  if (EndsWith(text, image)) text.resize(text.size() - image.size());
  c.flags = target < targets.TargetCount() ? TargetFlags(targets.Toc(target)) : 0;
  if (text.empty()) {
    c.posted = {kCmdNameEmpty};
    return c;
  }
  // The check gets a copy, so the text used for the name stays as typed whatever the call does to
  // its argument.
  std::string check = text;
  if (!CheckFileName(check, FALSE)) {
    c.posted = {kCmdNameInvalid};
    return c;
  }
  c.name = text + image;
  // Uniqueness is tested on the name with its extension, the form in which it will be stored.
  if (!targets.IsNameUnique(c.name, target)) {
    c.posted = {kCmdNameUsed};
    return c;
  }
  c.taken = true;
  c.posted = {kCmdEditDone};
  return c;
}

// The counterpart of CommitTargetName for file rows, where the typed extension can also change the
// file's type. The caller has to store both name and flags when taken is set.
NameCommit CommitFileName(const TargetArrangement& targets, DWORD target, DWORD subKind, std::string text) {
  NameCommit c;
  c.flags = target < targets.TargetCount() ? TargetFlags(targets.Toc(target)) : 0;
  if (text.empty()) {
    c.posted = {kCmdNameEmpty};
    return c;
  }
  std::string check = text;
  if (!CheckFileName(check, FALSE)) {
    c.posted = {kCmdNameInvalid};
    return c;
  }
  // The type change is tried on a local copy. If the name then turns out to be in use, c.flags
  // still holds the old type.
  DWORD flags = c.flags;
  const int kind = ApplyTypeExtension(text, flags, subKind, const_cast<TargetArrangement&>(targets).Settings());
  if (kind == 3) {
    c.posted = {kCmdNameEmpty};
    return c;
  }
  if (!targets.IsNameUnique(text, target)) {
    c.posted = {kCmdNameUsed};
    return c;
  }
  // The type change is queued ahead of the end of the edit, so the page receives them in that
  // order.
  if (kind == 2) c.posted.push_back(kCmdTypeChanged);
  c.posted.push_back(kCmdEditDone);
  c.taken = true;
  c.name = text;
  c.flags = flags;
  return c;
}

// Decides by row kind and column alone whether a cell may be edited; it looks at no running
// editor. BeginEdit asks it before it records any edit state.
bool EditAllowed(const LayoutItemRef& ref, int column, DWORD targetFlags, bool topLevel) {
  if (column < 0 || column > kColAttributes) return false;
  switch (ref.kind) {
    case kRowIndex: return column == kColLength;
    case kRowTarget: return column == kColName || column == kColAttributes;
    case kRowTrack: {
      const bool file = topLevel && IsFileKind(ref.subKind);
      // On a file row the only closed column is the attributes of an audio file.
      if (file) return !(ref.subKind == kSubAudioFile && column == kColAttributes);
      // Without CD-Text a track has no editable name or attributes, which leaves its length.
      if (!(targetFlags & kFlagCdText) && column != kColLength) return false;
      return true;
    }
    default: return false;  // sessions, fixed rows
  }
}

// Gives the point where a menu opened by key should appear. A missing row, or one whose rectangle
// can't be read, gives 0, 0.
POINT ContextMenuPoint(COXTreeCtrl& tree, HTREEITEM row) {
  RECT r{};
  if (!row || !tree.GetItemRect(row, &r, 0)) return POINT{0, 0};
  // Past the row's indent and half of its picture.
  int depth = 0;
  for (HTREEITEM p = tree.GetParentItem(row); p; p = tree.GetParentItem(p)) ++depth;
  // Each level takes 20 pixels and half the picture 8: a top-level row gives left + 28, its child
  // left + 48.
  return POINT{r.left + 20 * (depth + 1) + 8, (r.top + r.bottom) / 2};
}

// Lets the page treat the menu key like the mouse by sending it an NM_RCLICK notice. It must be
// sent and not posted, because the notice structure lives on this stack frame. With no row
// selected the item is -1.
void SendKeyboardMenu(COXTreeCtrl& tree) {
  CWnd* parent = tree.GetParent();
  if (!parent) return;
  // As a right click on the focused row would tell it.
  HTREEITEM row = tree.GetSelectedItem();
  NMITEMACTIVATE nm{};
  nm.hdr.hwndFrom = tree.GetSafeHwnd();
  nm.hdr.idFrom = static_cast<UINT_PTR>(tree.GetDlgCtrlID());
  nm.hdr.code = static_cast<UINT>(NM_RCLICK);
  nm.iItem = row ? tree.GetItemIndex(row) : -1;
  nm.ptAction = ContextMenuPoint(tree, row);
  parent->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Right opens a closed row, and on an open one moves to its first child; a row without children
// ignores it. Left closes an open row, and otherwise moves to the parent. One press therefore does
// one step, never both.
void TreeLeftRight(COXTreeCtrl& tree, bool right) {
  HTREEITEM row = tree.GetSelectedItem();
  if (!row) return;
  const bool expanded = (tree.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  if (right) {
    if (!tree.ItemHasChildren(row)) return;
    if (!expanded) tree.Expand(row, TVE_EXPAND);
    else tree.SelectItem(tree.GetChildItem(row));
    return;
  }
  if (expanded && tree.ItemHasChildren(row)) tree.Expand(row, TVE_COLLAPSE);
  else if (HTREEITEM parent = tree.GetParentItem(row)) tree.SelectItem(parent);
}

// ---------------------------------------------------------------------------
// The target tree

CPTree::CPTree() = default;
// Defined here because the unique_ptr members need the complete editor classes to delete them.
CPTree::~CPTree() = default;

void CPTree::PreSubclassWindow() {
  COXTreeCtrl::PreSubclassWindow();
  // The state images: a target's mark, the default kind of audio files.
  auto states = std::make_unique<CImageList>();
  CBitmap bitmap;
  // The list is kept only if loading, creating and adding all succeed; otherwise the tree simply
  // runs without state images. Magenta is the transparent colour of the bitmap.
  if (bitmap.LoadBitmap(7106) && states->Create(11, 15, ILC_COLOR24 | ILC_MASK, 6, 6) &&
      states->Add(&bitmap, RGB(255, 0, 255)) >= 0) {
    m_stateImages = std::move(states);
    SetImageList(m_stateImages.get(), LVSIL_STATE);
  }
  // Grid lines between the cells and the whole row selected.
  SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
              LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
}

// Turns a point into a single code: 0 for no row, 1 for a point above or below the row's
// rectangle, then 16, 2, 64 or 4 for columns 0 to 3 and 1024 for anything else. The row goes to
// `out` in each case, null included.
UINT CPTree::HitCode(POINT pt, HTREEITEM* out) const {
  int column = -1;
  HTREEITEM row = HitTest(pt, nullptr, &column);
  if (out) *out = row;
  if (!row) return 0;
  RECT r{};
  GetItemRect(row, &r, 0);
  if (pt.y < r.top || pt.y >= r.bottom) return 1;
  static constexpr UINT kByColumn[] = {16, 2, 64, 4};
  return column >= 0 && column < 4 ? kByColumn[column] : 1024;
}

void CPTree::SetColumnTextColor(COLORREF colour, bool enable) {
  m_columnColour = colour;
  m_columnColourOn = enable;
  Invalidate(FALSE);
}

// Null when the parent is of another class, so callers test the result before using it.
CDoc6SD* CPTree::Page() const { return dynamic_cast<CDoc6SD*>(GetParent()); }

// Queues the command, so the page acts on it after the current message has been handled. This
// matters to callers in the middle of an edit, whose row the page might rebuild.
void CPTree::Post(UINT cmd, LPARAM lp) {
  if (CWnd* parent = GetParent()) parent->PostMessage(WM_COMMAND, cmd, lp);
}

BOOL CPTree::PreTranslateMessage(MSG* msg) {
  // OnKey's answer decides whether the key is used up: true stops it here, false lets the list
  // handle it as well.
  if (msg && msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) return OnKey(static_cast<UINT>(msg->wParam));
  if (msg && msg->message == WM_KEYDOWN && m_time && msg->hwnd == m_time->GetSafeHwnd() &&
      (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    // Enter keeps the typed time, Escape drops it.
    EndTimeEdit(msg->wParam == VK_RETURN);
    return TRUE;
  }
  // The key itself is not consumed, so the editor still receives it and can close or fold.
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && m_editor && !m_editing) {
    // Escape in a running editor: the page hears that editing ends.
    Post(kCmdEditDone);
  }
  return FALSE;
}

bool CPTree::OnKey(UINT vk) {
  CDoc6SD* page = Page();
  // Covers both the tree's own editors and the list's label edit. Most keys below then leave the
  // row alone, so typing in a cell can't delete, toggle or move rows.
  const bool editor = m_editor != nullptr || GetEditWindow() != nullptr;
  HTREEITEM row = GetSelectedItem();
  switch (vk) {
    case VK_ESCAPE:
      if (editor && !m_editing) Post(kCmdEditDone);
      return false;
    case VK_SPACE:
      if (editor) return false;
      if (page && row) {
        // Target rows and file targets toggle their mark; the WAV, MP3 and
        // WMA rows choose the default kind of new audio files.
        const std::vector<HTREEITEM>& fixed = page->FixedRows();
        // The size test protects the reads up to fixed[4].
        const bool kindRow = fixed.size() > 4 && (row == fixed[2] || row == fixed[3] || row == fixed[4]);
        const LayoutItemRef* ref = page->RowRef(row);
        const bool markable = ref && (ref->kind == kRowTarget || (ref->kind == kRowTrack && IsFileKind(ref->subKind) &&
                                                                  GetParentItem(row) == nullptr));
        if (kindRow || markable) page->ClickStateImage(row);
      }
      // The space is used up even on a row without a mark, so the list doesn't apply its own
      // selection handling to it.
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      if (editor) return false;
      TreeLeftRight(*this, vk == VK_RIGHT);
      return true;
    case VK_UP:
    case VK_DOWN: {
      // The selection has not moved yet when the key arrives, so the row it will move to is worked
      // out here. The message is posted and the key passed on, which lets the list move first.
      HTREEITEM next = row ? GetNextItem(row, vk == VK_UP ? TVGN_PREVIOUSVISIBLE : TVGN_NEXTVISIBLE) : nullptr;
      if (next && GetParent()) GetParent()->PostMessage(kWmRowSize, reinterpret_cast<WPARAM>(next), 0);
      return false;
    }
    case VK_DELETE:
      if (!editor && GetParent()) GetParent()->SendMessage(WM_COMMAND, kCmdDeleteRows, 0);
      return false;
    case VK_APPS:
      if (!editor) {
        // The flag is set only while the notice is being handled, which works because
        // SendKeyboardMenu returns after the page has answered.
        m_keyMenu = true;
        SendKeyboardMenu(*this);
        m_keyMenu = false;
      }
      return false;
    case VK_F2:
      // Renaming needs exactly one selected row. EditCell still checks whether that row can be
      // edited.
      if (!editor && GetSelectedCount() == 1 && row) EditCell(row, kColName);
      return true;
    case 'V': {
      // Ctrl+V: what Ctrl+C took from the source tree goes onto the row.
      bool shift = false, control = false, alt = false;
      qelui::CurrentKeyModifiers(&shift, &control, &alt);
      if (editor || !control || shift || alt || !page) return false;
      page->PasteIntoTarget();
      return true;
    }
    default: return false;
  }
}

LRESULT CPTree::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DROPFILES: {
      // Files dragged from the desktop's file manager: the page puts them
      // where they landed.
      const auto drop = reinterpret_cast<HDROP>(wp);
      std::vector<std::string> paths;
      // The index 0xFFFFFFFF asks for the number of files instead of a name.
      const UINT count = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // The length query leaves out the terminating zero, hence one extra byte for the copy; the
        // second call returns the copied length and trims that byte off again.
        std::string path(DragQueryFile(drop, i, nullptr, 0) + 1, '\0');
        path.resize(DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(path);
      }
      POINT at{0, 0};
      DragQueryPoint(drop, &at);
      // The handle is invalid after this, so paths and point are read before it. DropFiles works
      // on the copies alone.
      DragFinish(drop);
      if (CDoc6SD* page = Page()) page->DropFiles(paths, at);
      return 0;
    }
    case kWmEditorClosed:
      // An editor window ended (after its result, or closed at once): the
      // objects go, the tree takes the focus when the keyboard closed it.
      if (m_editor == m_prop.get() || m_editor == m_name.get()) m_editor = nullptr;
      if (!m_editor) {
        m_editRow = nullptr;
        m_editColumn = -1;
      }
      m_prop.reset();
      m_name.reset();
      // A closing message can arrive while a newer time edit is already running, and that one must
      // survive. It is released only once EndEdit has cleared m_editor.
      if (m_time && m_editor != m_time.get()) m_time.reset();
      // A nonzero wp means the keyboard ended the edit. After a mouse click elsewhere the focus
      // stays where the user put it.
      if (CWnd* focus = CWnd::GetFocus(); wp && (!focus || focus->GetSafeHwnd() != m_hWnd)) SetFocus();
      m_swallowMouse = false;
      return 0;
    case WM_NOTIFY: {
      // The end of an edit in one of the editors.
      const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      // Only the running editor is heard. A second notice from it finds m_editor already cleared
      // by EndEdit and goes to the base class.
      if (hdr && hdr->code == static_cast<UINT>(LVN_ENDLABELEDIT) && m_editor &&
          hdr->hwndFrom == m_editor->GetSafeHwnd())
        return EndEdit(*reinterpret_cast<const NMLVDISPINFO*>(lp)) ? TRUE : FALSE;
      break;
    }
    case WM_MOUSEMOVE:
      if (m_swallowMouse) return 0;
      break;
    case WM_LBUTTONDOWN:
      // A press that OnLeftPress has fully dealt with must not reach the list, which would select
      // the row.
      if (!OnLeftPress(POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))})) return 0;
      break;
    case WM_COMMAND:
      if (m_time && reinterpret_cast<HWND>(lp) == m_time->GetSafeHwnd() && HIWORD(wp) == EN_KILLFOCUS) {
        // The time edit lost the focus: its time is kept.
        EndTimeEdit(true);
        return 0;
      }
      if (LOWORD(wp) == kCmdAttribChanged && m_prop && m_editRow) {
        // The attribute editor confirmed its flag word: the row shows it at
        // once.
        CDoc6SD* page = Page();
        const LayoutItemRef* ref = page ? page->RowRef(m_editRow) : nullptr;
        if (ref) {
          const DWORD flags = m_prop->Flags();
          CCdxTOC& toc = page->Targets().MutableToc(ref->Target());
          if (ref->kind == kRowTarget) {
            TargetFlags(toc) = flags;
          } else if (ref->Session() < toc.SessionTot() && ref->Track() < toc.SessionGet(ref->Session()).TrackTot()) {
            toc.SessionGet(ref->Session()).TrackGet(ref->Track()).m_flags = flags;
          }
          SetItemText(m_editRow, AttributeText(flags, ref->kind, ref->subKind).c_str(), kColAttributes);
        }
        return 0;
      }
      break;
    // The editors are released while the tree's window still exists. m_editor only points at one
    // of them and owns nothing, so it is cleared too.
    case WM_DESTROY:
      m_prop.reset();
      m_name.reset();
      m_time.reset();
      m_editor = nullptr;
      break;
    default: break;
  }
  return COXTreeCtrl::WindowProc(msg, wp, lp);
}

// Records what was pressed in the m_click members and tells the page whether an item was hit. True
// passes the press on to the list, false ends it here. Taking the focus first makes a running time
// edit lose it and so commit its time.
bool CPTree::OnLeftPress(POINT pt) {
  m_clickPoint = pt;
  SetFocus();
  UINT flags = 0;
  int column = -1;
  HTREEITEM row = HitTest(pt, &flags, &column);
  m_clickRow = row;
  m_clickColumn = column;
  m_clickState = row && (flags & TVHT_ONITEMSTATEICON);
  CDoc6SD* page = Page();
  if (!row) {
    // Beside all rows: the list clears its selection as usual.
    if (page) page->m_itemClick = false;
    return true;
  }
  if (flags & TVHT_ONITEMBUTTON) {
    // The row opens or closes here and nothing is chosen for a preview.
    Expand(row, TVE_TOGGLE);
    RefreshSubtree(row);
    if (page) {
      page->m_itemClick = false;
      page->ResetPreviewSelection();
    }
    return false;
  }
  if (flags & (TVHT_ONITEMICON | TVHT_ONITEMSTATEICON | TVHT_ONITEMLABEL)) {
    if (page) {
      page->m_itemClick = true;
      page->PostMessage(kWmRowSize, reinterpret_cast<WPARAM>(row), 0);
    }
    return true;
  }
  if (page) page->m_itemClick = false;
  // The rest of a row counts with full-row selection only; the indentation
  // never does.
  const DWORD ex = static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
  // Needs both conditions: a hit right of the label and the full-row style, which
  // PreSubclassWindow sets and which is read back here from the control.
  return (flags & TVHT_ONITEMRIGHT) && (ex & LVS_EX_FULLROWSELECT);
}

void CPTree::RefreshSubtree(HTREEITEM row) {
  Invalidate(FALSE);
  (void)row;
}

void CPTree::SetNarrowMode(bool on) {
  if (m_narrow == on) return;
  m_narrow = on;
  RefreshSubtree(nullptr);
}

// The list asks in stages, and each answer requests the next one: without the two notify answers
// the cell stage would never come. Returned values are thus part of the protocol, not just a
// status.
LRESULT CPTree::CustomDraw(NMLVCUSTOMDRAW& cd) {
  switch (cd.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      // Narrow: without highlight, the indentation of a selected row too.
      if (m_narrow) cd.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      if (m_narrow) {
        // The first column alone, picture and text.
        if (cd.iSubItem > 0) return CDRF_SKIPDEFAULT;
        cd.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
        return CDRF_DODEFAULT;
      }
      // The column colour for the cells right of the names that have no
      // colour of their own (a disabled row stays grey).
      COLORREF colour = 0;
      if (cd.iSubItem > 0 && ColumnColour(&colour) && !(cd.nmcd.uItemState & CDIS_DISABLED)) {
        HTREEITEM row = GetItemFromIndex(static_cast<int>(cd.nmcd.dwItemSpec));
        // A cell with its own colour keeps it; only the default gives way to the column colour.
        if (row && GetItemColor(row, cd.iSubItem) == CLR_DEFAULT) cd.clrText = colour;
      }
      return CDRF_DODEFAULT;
    }
    default: return CDRF_DODEFAULT;
  }
}

BOOL CPTree::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (hdr && hdr->code == static_cast<UINT>(NM_RELEASEDCAPTURE)) {
    // The user let go of the column header: the page hears it once.
    if (CDoc6SD* page = Page(); page && !page->m_headerChanged) page->m_headerChanged = true;
    return FALSE;
  }
  return COXTreeCtrl::OnNotify(wp, lp, result);
}

// Starts an edit by program, as F2 does. Selecting and scrolling come first so that the cell
// rectangle read in BeginEdit is the visible one. EditLabel then makes the list send its begin
// notice, which leads to OnChildNotify.
void CPTree::EditCell(HTREEITEM row, int column) {
  if (!row || m_editor) return;
  SelectItem(row);
  EnsureVisible(row);
  // The list asks the tree (begin notice) before its own edit; the tree
  // opens one of its editors in its place where the column asks for one.
  const CDoc6SD* page = Page();
  const LayoutItemRef* ref = page ? page->RowRef(row) : nullptr;
  if (!ref) return;
  if (IsItemDisabled(row) || GetEditMode(row, column) == OXET_NOEDIT) return;
  EditLabel(row, column);
}

// Receives the list's own notices as they are reflected from the parent. TRUE means the answer in
// `result` is final, while FALSE leaves the notice to the parent.
BOOL CPTree::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg != WM_NOTIFY) return COXTreeCtrl::OnChildNotify(msg, wp, lp, result);
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (!hdr || hdr->hwndFrom != m_hWnd) return FALSE;
  if (hdr->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
    const LRESULT answer = CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
    if (result) *result = answer;
    return TRUE;
  }
  if (hdr->code == static_cast<UINT>(LVN_BEGINLABELEDIT)) {
    const bool go = BeginEdit(*reinterpret_cast<const NMLVDISPINFO*>(lp));
    // A non-zero answer refuses the list's own edit.
    if (result) *result = go ? FALSE : TRUE;
    return TRUE;
  }
  if (hdr->code == static_cast<UINT>(LVN_ENDLABELEDIT)) {
    const bool keep = EndEdit(*reinterpret_cast<const NMLVDISPINFO*>(lp));
    if (result) *result = keep ? TRUE : FALSE;
    return TRUE;
  }
  return FALSE;
}

// Returns true only when the list is to run its own edit. False covers both a refusal and the case
// where one of the tree's editors was opened instead; m_editor tells the two apart. EndEdit later
// relies on the row, column and old label recorded here.
bool CPTree::BeginEdit(const NMLVDISPINFO& info) {
  CDoc6SD* page = Page();
  HTREEITEM row = GetItemFromIndex(info.item.iItem);
  const int column = info.item.iSubItem;
  // Only one edit runs at a time: m_editor stands for the tree's editors, m_editing for the list's
  // own.
  if (!page || !row || m_editor || m_editing) return false;
  const LayoutItemRef* ref = page->RowRef(row);
  if (!ref || IsItemDisabled(row)) return false;
  TargetArrangement& targets = page->Targets();
  if (ref->Target() >= targets.TargetCount()) return false;
  CCdxTOC& toc = targets.MutableToc(ref->Target());
  const DWORD targetFlags = TargetFlags(toc);
  const bool topLevel = GetParentItem(row) == nullptr;
  if (!EditAllowed(*ref, column, targetFlags, topLevel)) return false;
  // Kept because the notice at the end may come from an editor window, and the row must not depend
  // on what that notice carries.
  m_editRow = row;
  m_editColumn = column;
  if (GetEditMode(row, column) == OXET_COMBO) {
    // A cell given a list of texts: the list's drop-down list edits it.
    m_oldLabel = static_cast<LPCTSTR>(GetItemText(row, kColName));
    m_editing = true;
    return true;
  }
  // The name is remembered whatever column is edited; EndEdit puts it back when a new name is
  // refused.
  m_oldLabel = static_cast<LPCTSTR>(GetItemText(row, kColName));
  RECT cell{};
  GetItemRect(row, &cell, column);
  const bool fileRow = topLevel && IsFileKind(ref->subKind);
  if (column == kColAttributes) {
    // The attribute editor over the cell, with the row's flag word and its
    // catalogue number or ISRC.
    const CCdxTrack* track = ref->kind == kRowTrack ? TrackOf(targets, *ref) : nullptr;
    DWORD flags = targetFlags;
    std::string text;
    if (ref->kind == kRowTarget || fileRow) {
      // The catalogue number is a fixed field of 13 bytes that needs no terminator, so it is taken
      // by length. The ISRC below is read the same way with 12.
      if (targetFlags & kFlagCatalog) text.assign(reinterpret_cast<const char*>(toc.m_catalog), 13);
    } else if (track) {
      flags = track->m_flags;
      if (track->m_isrcValid) text.assign(reinterpret_cast<const char*>(track->m_isrc), 12);
    }
    // A field padded with zeros is cut at the first one, so the editor shows only the characters
    // in use.
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    m_prop = std::make_unique<CTProp>();
    // A file row is a track by kind but is edited like a target, with the target's flag word and
    // catalogue number.
    const DWORD kind = ref->kind == kRowTarget || fileRow ? kRowTarget : kRowTrack;
    if (!m_prop->Open(this, row, info.item.iItem, column, cell, kind, flags, text)) {
      m_prop.reset();
      return false;
    }
    m_editor = m_prop.get();
    m_swallowMouse = true;
    return false;  // the editor answers in place of the list's edit
  }
  const bool cdText = (targetFlags & kFlagCdText) != 0;
  // File rows are left out even with CD-Text on, because their name is a file name; they reach the
  // list's own edit at the end.
  if (column == kColName && cdText && (ref->kind == kRowTarget || (ref->kind == kRowTrack && !fileRow))) {
    // The CD-Text name editor over the row: the track's first entry, or the
    // target's first album.
    NameFields fields;
    if (ref->kind == kRowTarget) {
      if (toc.m_albums.GetSize()) {
        const CCdxTextAlbum& a = toc.m_albums[0];
        fields.albumTitle = static_cast<LPCTSTR>(a.m_texts[CCdxTextAlbum::kTitle]);
        fields.performer = static_cast<LPCTSTR>(a.m_texts[CCdxTextAlbum::kPerformer]);
        fields.songwriter = static_cast<LPCTSTR>(a.m_texts[CCdxTextAlbum::kSongwriter]);
        fields.composer = static_cast<LPCTSTR>(a.m_texts[CCdxTextAlbum::kComposer]);
        fields.arranger = static_cast<LPCTSTR>(a.m_texts[CCdxTextAlbum::kArranger]);
      }
    } else if (const CCdxTrack* track = TrackOf(targets, *ref); track && track->m_cdText.GetSize()) {
      const CCdxTextTrack& e = track->m_cdText[0];
      fields.performer = static_cast<LPCTSTR>(e.m_texts[CCdxTextTrack::kPerformer]);
      fields.songwriter = static_cast<LPCTSTR>(e.m_texts[CCdxTextTrack::kSongwriter]);
      fields.composer = static_cast<LPCTSTR>(e.m_texts[CCdxTextTrack::kComposer]);
      fields.arranger = static_cast<LPCTSTR>(e.m_texts[CCdxTextTrack::kArranger]);
    }
    RECT rowRect{};
    GetItemRect(row, &rowRect, kColName);
    RECT last{};
    GetItemRect(row, &last, GetColumnCount() - 1);
    // The name editor covers the row from its name to the end of the last column, not just the
    // name cell.
    rowRect.right = std::max(rowRect.right, last.right);
    m_name = std::make_unique<CTrackNameAttrib>();
    if (!m_name->Open(this, row, info.item.iItem, column, rowRect, ref->kind == kRowTarget ? kRowTarget : kRowTrack,
                      m_oldLabel, fields)) {
      m_name.reset();
      return false;
    }
    m_editor = m_name.get();
    m_swallowMouse = true;
    return false;
  }
  if (column == kColStart || column == kColLength) {
    // The time-mask edit over the cell, aligned like the column, with
    // minutes of three digits on track files.
    std::string time = static_cast<LPCTSTR>(GetItemText(row, column));
    // Keeps the time alone: a cell text such as "03:10:20 (x)" is cut at the blank. A text with
    // none of these characters is used whole.
    time = time.substr(0, time.find_first_of(" ,("));
    m_time = std::make_unique<CPEdit>();
    if (!m_time->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | ES_RIGHT, cell, this, 0)) {
      m_time.reset();
      return false;
    }
    m_time->ResetFormat(fileRow && IsTrackFile(ref->subKind) ? TRUE : FALSE);
    m_time->SetAnchor(cell.right, cell.top, 2);
    m_time->SetWindowText(time.c_str());
    m_time->SetFocus();
    m_editor = m_time.get();
    m_swallowMouse = true;
    return false;
  }
  // The list's own edit: names without CD-Text and file names.
  m_editing = true;
  return true;
}

void CPTree::EndTimeEdit(bool keep) {
  // Hiding the edit or moving the focus can bring another kill-focus notice. By then EndEdit has
  // cleared m_editor, so the second call ends here and the time is committed once.
  if (!m_time || m_editor != m_time.get()) return;
  CString typed;
  m_time->GetWindowText(typed);
  std::string text = static_cast<LPCTSTR>(typed);
  NMLVDISPINFO info{};
  info.item.iItem = m_editRow ? GetItemIndex(m_editRow) : -1;
  info.item.iSubItem = m_editColumn;
  // A null text is how a dropped edit is told to EndEdit, the same form the list uses for a
  // cancelled label edit.
  info.item.pszText = keep ? text.data() : nullptr;
  EndEdit(info);
  m_swallowMouse = false;
  // The edit goes once its own message handling has returned.
  m_time->ShowWindow(SW_HIDE);
  PostMessage(kWmEditorClosed, 0, 0);
}

// The common end of all edits. It always answers false, so the list never stores the typed text
// itself; whatever the row should show is set here with SetItemText. A null text ends the edit
// without a change.
bool CPTree::EndEdit(const NMLVDISPINFO& info) {
  CDoc6SD* page = Page();
  HTREEITEM row = m_editRow ? m_editRow : GetItemFromIndex(info.item.iItem);
  const int column = m_editColumn >= 0 ? m_editColumn : info.item.iSubItem;
  // The edit state is moved to locals and cleared before any work, so calls below that move the
  // focus or selection can't end the same edit twice. m_prop and m_name themselves stay alive,
  // since their results are read further down.
  m_editing = false;
  m_editRow = nullptr;
  m_editColumn = -1;
  const bool fromEditor = m_editor != nullptr;
  m_editor = nullptr;
  if (!page || !row || !info.item.pszText) return false;
  const LayoutItemRef* found = page->RowRef(row);
  if (!found) return false;
  // A copy, because the pointer leads into the page's list of references and would dangle if that
  // list were rebuilt.
  const LayoutItemRef ref = *found;
  TargetArrangement& targets = page->Targets();
  if (ref.Target() >= targets.TargetCount()) return false;
  CCdxTOC& toc = targets.MutableToc(ref.Target());
  const std::string text = info.item.pszText;
  const bool topLevel = GetParentItem(row) == nullptr;
  const bool fileRow = topLevel && ref.kind == kRowTrack && IsFileKind(ref.subKind);
  // Stays null for target rows and for references outside the current sessions or tracks; the
  // cases below test it before use.
  CCdxTrack* track = nullptr;
  if (ref.kind == kRowTrack || ref.kind == kRowIndex)
    if (ref.Session() < toc.SessionTot() && ref.Track() < toc.SessionGet(ref.Session()).TrackTot())
      track = &toc.SessionGet(ref.Session()).TrackGet(ref.Track());
  auto restore = [&] { SetItemText(row, m_oldLabel.c_str(), kColName); };
  auto postAll = [&](const NameCommit& c) {
    for (UINT cmd : c.posted) Post(cmd);
  };
  switch (column) {
    case kColAttributes: {
      if (!fromEditor || !m_prop) return false;
      const DWORD flags = m_prop->Flags();
      const std::string value = m_prop->Text();
      if (ref.kind == kRowTarget || fileRow) {
        TargetFlags(toc) = flags;
        // The field is cleared first so that a shorter or empty number leaves no characters of the
        // old one behind.
        std::fill(std::begin(toc.m_catalog), std::end(toc.m_catalog), 0);
        std::copy_n(value.begin(), std::min<size_t>(value.size(), 13), toc.m_catalog);
      } else if (track) {
        track->m_flags = flags;
        std::fill(std::begin(track->m_isrc), std::end(track->m_isrc), 0);
        std::copy_n(value.begin(), std::min<size_t>(value.size(), 12), track->m_isrc);
        // The ISRC counts as present only at its full 12 characters. CTPropState::Commit has
        // already emptied texts of other lengths.
        track->m_isrcValid = value.size() == 12 ? 1 : 0;
      }
      SetItemText(row, AttributeText(flags, ref.kind, ref.subKind).c_str(), kColAttributes);
      Post(kCmdEditDone);
      return false;
    }
    case kColLength: {
      if (!track) return false;
      const LONG blocks = TimeTextBlocks(text);
      // A text that is no time, or has seconds above 59 or blocks above 74, changes nothing.
      if (blocks < 0) return false;
      const DWORD free = FreeBlocks(toc, targets.Settings().capacity);
      bool changed = false;
      if (ref.kind == kRowIndex) {
        // The row the add-index command made splits the index before it;
        // either way the rows follow the track's indexes again.
        const bool added = row == page->NewIndexRow();
        // The mark is removed even if the split is then refused, so a later edit of this row is
        // treated as an ordinary change of length.
        if (added) page->ClearNewIndexRow();
        changed = EndIndexEdit(*track, ref.Index(), static_cast<DWORD>(blocks), added,
                               ref.Session() == 0 && ref.Track() == 0, free);
        if (added) {
          // Posted whether or not the split worked, since the provisional row has to be replaced
          // by the track's real indexes in both cases.
          Post(kCmdEditDone);
          return false;
        }
      } else {
        // Type 3 expects an end position, so the typed length is added to the start: a track
        // starting at 100 with length 300 gets the end 400.
        changed = EditTrackTiming(*track, 3, blocks + static_cast<LONG>(track->m_start), free).result == 1;
        if (changed) {
          // The indexes end where the track now ends; when that changed
          // them the rows are built again (after the reload of the row).
          std::vector<DWORD> before;
          for (DWORD i = 0; i < track->IndexTot(); ++i) before.push_back(track->IndexGet(i));
          FitTrackIndexes(*track);
          std::vector<DWORD> after;
          for (DWORD i = 0; i < track->IndexTot(); ++i) after.push_back(track->IndexGet(i));
          Post(kCmdLengthChanged, reinterpret_cast<LPARAM>(row));
          if (after != before) Post(kCmdEditDone);
        }
      }
      if (changed) {
        // The edited row, its track row and its target row show the new
        // times.
        CString name, kind, address, length;
        // Reads a row's address and length from the TOC again instead of using the typed time,
        // since the edit may have been capped. A value of -1 for the index describes the whole
        // track, and for the session the whole target.
        auto show = [&](HTREEITEM r, DWORD s, DWORD t, DWORD i) {
          if (!r) return;
          toc.Description(name, kind, address, length, s, t, i, FALSE);
          SetItemText(r, address, kColStart);
          SetItemText(r, length, kColLength);
        };
        const DWORD all = static_cast<DWORD>(-1);
        if (ref.kind == kRowIndex) {
          show(row, ref.Session(), ref.Track(), ref.Index());
          show(GetParentItem(row), ref.Session(), ref.Track(), all);
        } else {
          show(row, ref.Session(), ref.Track(), all);
        }
        HTREEITEM top = row;
        while (GetParentItem(top)) top = GetParentItem(top);
        // A file row is its own top row and has already been updated as a track.
        if (top != row) show(top, all, 0, 0);
      }
      return false;
    }
    case kColName: {
      if (fileRow) {
        const NameCommit c = CommitFileName(targets, ref.Target(), ref.subKind, text);
        if (!c.taken) {
          // The old label goes back before the page is told of the refusal.
          restore();
          postAll(c);
          return false;
        }
        // The flags are stored together with the name, because a typed extension may have changed
        // the file type.
        TargetFlags(toc) = c.flags;
        toc.m_text2 = CString(c.name.c_str());
        SetItemText(row, c.name.c_str(), kColName);
        SelectItem(row);
        postAll(c);
        return false;
      }
      if (ref.kind == kRowTarget) {
        std::string name = text;
        if (fromEditor && m_name) {
          if (!m_name->Changed()) return false;
          const NameFields& f = m_name->Fields();
          // Once the panel has been unfolded the CD-Text fields are written to the first album,
          // which is created if needed, and the target's name comes from f.label. If it stayed
          // folded, the edited text is the name and the album is left alone.
          if (m_name->Unfolded()) {
            if (!toc.m_albums.GetSize()) toc.m_albums.Add(CCdxTextAlbum());
            CCdxTextAlbum& a = toc.m_albums[0];
            a.m_texts[CCdxTextAlbum::kTitle] = CString(f.albumTitle.c_str());
            a.m_texts[CCdxTextAlbum::kPerformer] = CString(f.performer.c_str());
            a.m_texts[CCdxTextAlbum::kSongwriter] = CString(f.songwriter.c_str());
            a.m_texts[CCdxTextAlbum::kComposer] = CString(f.composer.c_str());
            a.m_texts[CCdxTextAlbum::kArranger] = CString(f.arranger.c_str());
            name = f.label;
          }
        } else if (name.size() > 69) {
          // The length limit applies to the list's own edit, used when the target has no CD-Text.
          name.resize(69);
        }
        // By now the album texts are already stored, so a refused name puts back the label but
        // keeps the CD-Text.
        const NameCommit c = CommitTargetName(targets, ref.Target(), name);
        if (!c.taken) {
          restore();
          postAll(c);
          return false;
        }
        toc.m_text2 = CString(c.name.c_str());
        SetItemText(row, c.name.c_str(), kColName);
        SelectItem(row);
        postAll(c);
        return false;
      }
      // Track names exist only as CD-Text, so an edit is taken only from the name editor, with
      // CD-Text on and something changed.
      if (ref.kind == kRowTrack && track && (TargetFlags(toc) & kFlagCdText) && fromEditor && m_name &&
          m_name->Changed()) {
        const NameFields& f = m_name->Fields();
        if (!track->m_cdText.GetSize()) track->m_cdText.Add(CCdxTextTrack());
        CCdxTextTrack& e = track->m_cdText[0];
        e.m_texts[CCdxTextTrack::kTitle] = CString(text.c_str());
        e.m_texts[CCdxTextTrack::kPerformer] = CString(f.performer.c_str());
        e.m_texts[CCdxTextTrack::kSongwriter] = CString(f.songwriter.c_str());
        e.m_texts[CCdxTextTrack::kComposer] = CString(f.composer.c_str());
        e.m_texts[CCdxTextTrack::kArranger] = CString(f.arranger.c_str());
        char number[16];
        // The number belongs to the row's text alone and is not stored in the title: the first
        // track with title "Intro" shows "01 Intro".
        std::snprintf(number, sizeof number, "%02u ", static_cast<unsigned>(ref.Track() + 1));
        SetItemText(row, (number + text).c_str(), kColName);
        SelectItem(row);
        Post(kCmdEditDone);
      }
      return false;
    }
    default: return false;  // columns 1 and 2: nothing is committed
  }
}

// Posted, so the editor object is not destroyed while one of its own methods is still running. The
// flag travels in wp and decides whether the tree takes the focus.
void CPTree::EditorClosed(bool keyboard) { PostMessage(kWmEditorClosed, keyboard ? 1 : 0, 0); }

// ---------------------------------------------------------------------------
// The source tree

BOOL CPTreeSource::PreTranslateMessage(MSG* msg) {
  // Works as in CPTree, but without any editor to consider.
  if (msg && msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) return OnKey(static_cast<UINT>(msg->wParam));
  return FALSE;
}

bool CPTreeSource::OnKey(UINT vk) {
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: TreeLeftRight(*this, vk == VK_RIGHT); return true;
    case VK_APPS:
      m_keyMenu = true;
      SendKeyboardMenu(*this);
      m_keyMenu = false;
      return false;
    case VK_ADD:
      // The + key opens the row with what it holds.
      if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, kCmdExpandSource, 0);
      return true;
    case 'C': {
      // Ctrl+C keeps the selected rows for a paste into the target tree.
      bool shift = false, control = false, alt = false;
      qelui::CurrentKeyModifiers(&shift, &control, &alt);
      // Other combinations with C stay with the list, such as its search for a row by typed
      // letter.
      if (!control || shift || alt) return false;
      if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, kCmdCopySources, 0);
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// The page's side

void CDoc6SD::ResetPreviewSelection() {
  // A preview or a write under way keeps its state (its end sets the next
  // one) and the track it shows.
  if (m_run && m_run->Busy()) return;
  m_previewMode = 2;
  if (m_run) m_run->SetState(kStateIdleAfterWrite);
  if (CWave* wave = Wave()) wave->SetTrack(FALSE, 0, 0, 0, 0);
}

const LayoutItemRef* CDoc6SD::RowRef(HTREEITEM row) const {
  if (!row || !m_targetTree.GetSafeHwnd()) return nullptr;
  const DWORD_PTR data = m_targetTree.GetItemData(row);
  // The item data is a position counted from 1, so that 0 can mean a row without a reference: data
  // 1 gives m_refs[0]. The upper bound rejects numbers beyond the list. The pointer is valid only
  // until m_refs changes.
  return data > 0 && data <= m_refs.size() ? &m_refs[data - 1] : nullptr;
}

}  // namespace compilation
