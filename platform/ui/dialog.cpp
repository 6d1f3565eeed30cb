/*
 * Builds dialogs from resource templates, runs them modally in a nested Qt event loop and moves
 * values between controls and program variables. DoModal builds the window, sends WM_INITDIALOG
 * and enters RunModalLoop, which waits until EndDialog stores a result and quits the loop.
 * UpdateData passes a CDataExchange through DoDataExchange, and its direction flag tells the DDX_
 * functions to load or read their controls. A failed check throws DataExchangeFailure, which
 * UpdateData turns into FALSE, so OnOK leaves the dialog open. A program-wide hook can drive a
 * modal dialog once it is shown.
 */
#include "ui/dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "ui/rcscript.h"
#include "ui/winapp.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {
// Guards g_hook; hold it for every read or write of the hook.
std::mutex g_hookLock;
DialogHook g_hook;
}  // namespace

// Hands back the hook it replaces so a caller can restore it later; an empty one removes the hook.
DialogHook SetDialogHook(DialogHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  DialogHook old = std::move(g_hook);
  g_hook = std::move(hook);
  return old;
}

bool HasDialogHook() {
  std::lock_guard<std::mutex> lock(g_hookLock);
  return static_cast<bool>(g_hook);
}

void RunDialogHook(CWnd* dialog) {
  DialogHook h;
  {
    // The hook is copied under the lock and called after it is released. It may then open another
    // dialog or call SetDialogHook, which would deadlock on this non-recursive mutex otherwise.
    std::lock_guard<std::mutex> lock(g_hookLock);
    h = g_hook;
  }
  if (h) h(dialog);
}

bool SaveSnapshot(HWND hwnd, const std::string& path) {
  QWidget* w = Widget(hwnd);
  if (!w) return false;
  QPixmap pm = w->grab();
  return !pm.isNull() && pm.save(QString::fromStdString(path), "PNG");
}

// Gives the path written, or an empty string when the variable is unset or empty or the save
// fails. Characters other than letters, digits, '-' and '_' become '_', so "a/b c" is saved as
// "a_b_c.png"; a repeated name overwrites the earlier picture.
std::string SnapshotIfAsked(HWND hwnd, const std::string& name) {
  const char* dir = std::getenv("QEL_UI_SNAPSHOT_DIR");
  if (!dir || !*dir) return std::string();
  QDir().mkpath(QString::fromUtf8(dir));
  std::string safe;
  for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  std::string path = std::string(dir) + "/" + safe + ".png";
  return SaveSnapshot(hwnd, path) ? path : std::string();
}

HWND BuildDialog(CWnd* owner, const RcDialog& tmpl, HWND parent, bool child) {
  // WS_VISIBLE is dropped so the dialog stays hidden until its caller has sent WM_INITDIALOG and
  // shows it. The next lines force either the child or the popup form, whatever the template says.
  DWORD style = tmpl.style & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED);
  if (child) style = (style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION)) | WS_CHILD;
  else style = (style & ~static_cast<DWORD>(WS_CHILD)) | WS_POPUP;
  HWND h = CreateWindowFor(owner, "#32770", tmpl.caption.c_str(), style, tmpl.exStyle, DluToPixelsX(tmpl.x),
                           DluToPixelsY(tmpl.y), DluToPixelsX(tmpl.cx), DluToPixelsY(tmpl.cy), parent, 0);
  if (!h) return nullptr;
  if (!child) Widget(h)->setFixedSize(DluToPixelsX(tmpl.cx), DluToPixelsY(tmpl.cy));
  for (const RcControl& c : tmpl.controls) {
    HWND k = CreateWindowIn(c.cls.c_str(), c.text.c_str(), c.style, c.exStyle, DluToPixelsX(c.x), DluToPixelsY(c.y),
                            DluToPixelsX(c.cx), DluToPixelsY(c.cy), h, c.id);
    if (!k) {
      // All or nothing: one control that cannot be created takes the whole dialog down with it.
      DestroyWindowTree(h);
      return nullptr;
    }
  }
  return h;
}

std::string RangeMessageInt(long long lo, long long hi) {
  return "Enter a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ".";
}
std::string ParseIntMessage() { return "Enter a whole number."; }

}  // namespace qelui

using namespace qelui;

// ---------------------------------------------------------------------------
// CDataExchange

HWND CDataExchange::PrepareCtrl(int id) {
  HWND h = Child(m_pDlgWnd->m_hWnd, id);
  if (!h) {
    std::fprintf(stderr, "data exchange: no control %d in the dialog\n", id);
    throw DataExchangeFailure();
  }
  // Fail and DDV_MaxChars act on the control remembered here, so a check must directly follow the
  // exchange of its own value. The edit flag is reset here and set again by PrepareEditCtrl.
  m_hWndLastControl = h;
  m_bEditLastControl = false;
  return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  m_bEditLastControl = true;
  return h;
}

void CDataExchange::Fail() {
  // Does not return. While loading it only throws; while saving it first focuses the offending
  // control and, for an edit, selects all its text (0 to -1) for retyping.
  if (!m_bSaveAndValidate) throw DataExchangeFailure();
  if (QWidget* w = Widget(m_hWndLastControl)) {
    w->setFocus(Qt::OtherFocusReason);
    if (m_bEditLastControl) Send(m_hWndLastControl, EM_SETSEL, 0, -1);
  }
  throw DataExchangeFailure();
}

// A failure stops the exchange midway: variables read before the failing control keep their new
// values, and later ones stay unchanged.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
    return TRUE;
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
}

namespace {

// Reads a whole number the way the data exchange accepts it: optional
// blanks and sign, digits, optional blanks; false for anything else or a
// value outside [lo, hi] of the target type.
bool ParseWhole(const std::string& s, long long lo, long long hi, long long* out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  size_t start = i;
  long long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + (s[i] - '0');
    // Stopping above 4294967295, the largest limit a caller passes, keeps the next multiplication
    // by ten far from overflowing `v`.
    if (v > 0xFFFFFFFFLL) return false;
    ++i;
  }
  // Rejects text without a digit, such as "" or "-". The test after the trailing blanks rejects
  // leftovers: " -12 " gives -12, while "12a" stops at the 'a' and fails.
  if (i == start) return false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i != s.size()) return false;
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Fail throws, so `value` keeps its old content when the text is not a number or is out of range.
template <class T>
void TextNumber(CDataExchange* dx, int id, T& value, long long lo, long long hi) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    long long v = 0;
    if (!ParseWhole(Text(h), lo, hi, &v)) {
      AfxMessageBox(ParseIntMessage().c_str(), MB_OK | MB_ICONEXCLAMATION);
      dx->Fail();
    }
    value = static_cast<T>(v);
  } else {
    SetText(h, std::to_string(static_cast<long long>(value)));
  }
}

// Checks only while saving; both limits are themselves allowed.
template <class T>
void MinMax(CDataExchange* dx, T value, T lo, T hi) {
  if (!dx->m_bSaveAndValidate) return;
  if (value < lo || value > hi) {
    AfxMessageBox(RangeMessageInt(static_cast<long long>(lo), static_cast<long long>(hi)).c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) value = Text(h).c_str();
  else SetText(h, static_cast<LPCTSTR>(value));
}
void DDX_Text(CDataExchange* dx, int id, int& value) { TextNumber(dx, id, value, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { TextNumber(dx, id, value, 0, UINT32_MAX); }
// Held to 32 bits even where long is wider.
void DDX_Text(CDataExchange* dx, int id, long& value) { TextNumber(dx, id, value, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* dx, int id, unsigned long& value) { TextNumber(dx, id, value, 0, UINT32_MAX); }

// A value outside the three check states 0 to 2 loads as unchecked.
void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = static_cast<int>(Send(h, BM_GETCHECK));
  else Send(h, BM_SETCHECK, static_cast<WPARAM>(value < 0 || value > 2 ? 0 : value));
}

// `id` names the first button of a group, and `value` is the position of the checked one. With
// radio buttons A, B and C and B checked, saving gives 1; with none checked it gives -1, and
// loading -1 unchecks them all.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND first = dx->PrepareCtrl(id);
  std::vector<HWND> sib = Children(Parent(first));
  auto it = std::find(sib.begin(), sib.end(), first);
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (; it != sib.end(); ++it) {
    WindowRec* r = Rec(*it);
    // The next control with WS_GROUP ends the group. The first button is exempt because it may
    // carry that style itself.
    if (*it != first && (r->style & WS_GROUP)) break;
    // Other controls between the radio buttons are passed over without using up an index.
    if (r->cls != "Button") continue;
    DWORD type = r->style & BS_TYPEMASK;
    if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) continue;
    if (dx->m_bSaveAndValidate) {
      if (Send(*it, BM_GETCHECK) == BST_CHECKED) value = index;
    } else {
      Send(*it, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED);
    }
    ++index;
  }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(Send(h, CB_GETCURSEL));
  else Send(h, CB_SETCURSEL, static_cast<WPARAM>(index));
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    // The text is read rather than the selection, so an entry typed by the user is taken too.
    value = Text(h).c_str();
  } else if (Send(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(value))) ==
             CB_ERR) {
    SetText(h, static_cast<LPCTSTR>(value));
  }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) index = static_cast<int>(Send(h, LB_GETCURSEL));
  else Send(h, LB_SETCURSEL, static_cast<WPARAM>(index));
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) value = static_cast<int>(Send(h, TBM_GETPOS));
  else Send(h, TBM_SETPOS, TRUE, value);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // DoDataExchange runs again on each UpdateData, so a control that is already attached is left as
  // it is.
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (!control.SubclassWindow(h)) throw DataExchangeFailure();
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int lo, int hi) { MinMax(dx, value, lo, hi); }
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT lo, UINT hi) { MinMax(dx, value, lo, hi); }
void DDV_MinMaxLong(CDataExchange* dx, long value, long lo, long hi) { MinMax(dx, value, lo, hi); }
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD lo, DWORD hi) { MinMax(dx, value, lo, hi); }
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
  if (!dx->m_bSaveAndValidate) {
    // Loading sets the typing limit on the control exchanged last; saving checks the length of the
    // value itself.
    if (dx->m_hWndLastControl) Send(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars));
    return;
  }
  if (value.GetLength() > maxChars) {
    AfxMessageBox(("Enter no more than " + std::to_string(maxChars) + " characters.").c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
}

// ---------------------------------------------------------------------------
// Centring

void CWnd::CenterWindow(CWnd* alternateOwner) {
  QWidget* w = GetWidget();
  if (!w || !w->isWindow()) return;
  // The owner: the one given, else the window the dialog belongs to, else
  // the program's main window while it shows.
  QWidget* owner = alternateOwner && alternateOwner->GetWidget() ? alternateOwner->GetWidget()->window() : nullptr;
  if (!owner && w->parentWidget()) owner = w->parentWidget()->window();
  if (!owner) {
    CWinApp* app = AfxGetApp();
    QWidget* main = app && app->m_pMainWnd ? app->m_pMainWnd->GetWidget() : nullptr;
    if (main && main != w) owner = main->window();
  }
  // A hidden or minimized owner gives no useful place, so the screen's work area is used instead.
  if (owner && (!owner->isVisible() || owner->isMinimized())) owner = nullptr;
  QScreen* screen = owner ? owner->screen() : w->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect();
  const QRect over = owner ? owner->frameGeometry() : work;
  if (over.isEmpty()) return;
  const QSize size = w->frameGeometry().size().expandedTo(w->size());
  // An owner 800 wide at x = 100 and a dialog 300 wide give 100 + 250 = 350.
  QPoint at(over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2);
  if (!work.isEmpty()) {
    // QRect's right() is the last pixel inside, hence the + 1: on a work area from 0 to 1919, a
    // dialog 300 wide starts at 1620 at most. If it is larger than the area, the outer max wins
    // and its left and top edges stay visible.
    at.setX(std::max(work.left(), std::min(at.x(), work.right() + 1 - size.width())));
    at.setY(std::max(work.top(), std::min(at.y(), work.bottom() + 1 - size.height())));
  }
  MoveWindow(at.x(), at.y(), w->width(), w->height());
}

// ---------------------------------------------------------------------------
// CDialog

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {
  m_nIDHelp = templateId;
}
CDialog::~CDialog() {
  if (m_hWnd) DestroyWindow();
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  EnsureApp();
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  const RcScript* s = RcModule(RcCurrentModule());
  const RcDialog* t = s ? s->Dialog(static_cast<int>(templateId)) : nullptr;
  if (!t) return FALSE;
  bool child = (t->style & WS_CHILD) != 0;
  if (!BuildDialog(this, *t, parent ? parent->m_hWnd : nullptr, child)) return FALSE;
  Send(m_hWnd, WM_INITDIALOG);
  // The handler may have destroyed the window, so the handle is tested again here and for the
  // result.
  if (m_hWnd && (t->style & WS_VISIBLE)) Show(m_hWnd, SW_SHOW);
  return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
  EnsureApp();
  const RcScript* s = RcModule(RcCurrentModule());
  const RcDialog* t = s ? s->Dialog(static_cast<int>(m_nIDTemplate)) : nullptr;
  if (!t) return -1;
  if (!BuildDialog(this, *t, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, false)) return -1;
  // Reset before WM_INITDIALOG, because OnInitDialog may already call EndDialog and its result
  // must survive.
  m_ended = false;
  m_result = -1;
  // Noted before the initialisation runs, so RunModalLoop can tell whether the handler moved the
  // dialog.
  NoteBuiltPlace();
  // TRUE asks for the focus to go to the first tab stop; FALSE leaves it where the handler put it.
  m_focusFirst = Send(m_hWnd, WM_INITDIALOG) != FALSE;
  return RunModalLoop("dialog-" + std::to_string(m_nIDTemplate));
}

void CDialog::NoteBuiltPlace() {
  RECT r{};
  GetWindowRect(&r);
  m_builtAt = POINT{r.left, r.top};
  m_builtAtKnown = m_hWnd != nullptr;
}

INT_PTR CDialog::RunModalLoop(const std::string& snapshotName) {
  if (!m_hWnd) return m_result;
  if (m_ended) {  // ended during its initialisation
    DestroyWindow();
    return m_result;
  }
  QWidget* w = GetWidget();
  // A dialog opens over its owner unless its initialisation placed it.
  if (m_builtAtKnown) {
    RECT r{};
    GetWindowRect(&r);
    if (r.left == m_builtAt.x && r.top == m_builtAt.y) CenterWindow();
    m_builtAtKnown = false;
  }
  // Set before showing, since Qt does not apply a changed modality to a window already visible.
  w->setWindowModality(Qt::ApplicationModal);
  // Shown as every window is shown, so its style says it is visible.
  Show(m_hWnd, SW_SHOW);
  w->activateWindow();
  if (m_focusFirst)
    if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE)) Widget(first)->setFocus(Qt::TabFocusReason);
  QEventLoop loop;
  // From here on EndDialog quits this loop. The loop is a local, so the pointer is cleared as soon
  // as it has finished.
  m_loop = &loop;
  HWND self = m_hWnd;
  // Queued to run when events are handled, after the dialog is shown. The copied handle is tested
  // before any member is read, since the window may be gone by then.
  QTimer::singleShot(0, [this, self, snapshotName] {
    if (!IsWindow(self) || m_ended) return;
    SnapshotIfAsked(self, snapshotName);
    RunDialogHook(this);
    // A hook that returns without ending the dialog would leave the loop waiting, so the dialog is
    // cancelled for it.
    if (IsWindow(self) && !m_ended && HasDialogHook()) EndDialog(IDCANCEL);
  });
  // EndDialog may have run while the dialog was being shown. An exit sent to a loop that has not
  // started is lost, so exec would then wait on.
  if (!m_ended) loop.exec();
  m_loop = nullptr;
  if (m_hWnd) DestroyWindow();
  return m_result;
}

// Only records the result and stops the loop; RunModalLoop destroys the window afterwards. With no
// loop running, a top-level dialog is hidden and a child is left as it is.
void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (m_loop) static_cast<QEventLoop*>(m_loop)->exit(result);
  else if (m_hWnd && !(GetStyle() & WS_CHILD)) Show(m_hWnd, SW_HIDE);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // Failed validation keeps the dialog open, with the focus on the control that was refused.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The handler's answer travels back through Send to DoModal, which uses it to decide the focus.
  if (msg == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(msg, wp, lp);
}

BOOL CDialog::OnCommand(WPARAM wp, LPARAM) {
  // The high word is the notification and the low word the control's id. FALSE reports a command
  // as not handled here.
  if (HIWORD(wp) != BN_CLICKED) return FALSE;
  if (LOWORD(wp) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(wp) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}
