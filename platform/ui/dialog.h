// Dialogs from resource templates and data exchange between a dialog's
// controls and its members (DDX) with validation (DDV).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "ui/wnd.h"

namespace qelui {
struct RcDialog;

// Called once each time a modal dialog or property sheet is shown, from
// inside its modal loop. Tests answer dialogs with it; a hook that returns
// without ending the dialog cancels it, so a test never hangs.
using DialogHook = std::function<void(CWnd* dialog)>;
DialogHook SetDialogHook(DialogHook hook);
void RunDialogHook(CWnd* dialog);
bool HasDialogHook();

// Saves a picture of a window as a PNG file.
bool SaveSnapshot(HWND hwnd, const std::string& path);
// When the environment variable QEL_UI_SNAPSHOT_DIR names a folder, saves
// the window as "<name>.png" there; returns the path written or "".
std::string SnapshotIfAsked(HWND hwnd, const std::string& name);

// Makes the window and controls of a template under the owner CWnd.
// `child` makes a child dialog (a page or a pane) instead of a popup.
HWND BuildDialog(CWnd* owner, const RcDialog& tmpl, HWND parent, bool child);

// Thrown by CDataExchange::Fail; caught by UpdateData.
struct DataExchangeFailure : std::runtime_error {
  DataExchangeFailure() : std::runtime_error("data exchange failed") {}
};

// The texts of the range messages.
std::string RangeMessageInt(long long lo, long long hi);
std::string ParseIntMessage();
}  // namespace qelui

// The keyboard interface of a dialog (ui/dlgkeys.cpp): TRUE when the key
// was the dialog's (Tab, Enter, the arrows in a radio group, a mnemonic).
// A property page's keys belong to its sheet.
BOOL IsDialogMessage(HWND dialog, MSG* msg);
// The next (or previous) WS_TABSTOP control after `control` in tab order.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The next (or previous) control of the group that holds `control`.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  HWND m_hWndLastControl = nullptr;
  bool m_bEditLastControl = false;

  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Shows nothing itself: puts the focus back on the last control (with its
  // text selected for an edit) and ends the exchange.
  [[noreturn]] void Fail();
};

class CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual INT_PTR DoModal();
  // A modeless dialog, or a child dialog when the template has WS_CHILD.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The dialog's keyboard interface (IsDialogMessage).
  BOOL PreTranslateMessage(MSG* msg) override;

  UINT m_nIDHelp = 0;
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

  bool IsModalRunning() const { return m_loop != nullptr; }
  int ModalResult() const { return m_result; }

 protected:
  // Runs the modal loop of an already built window; used by DoModal and the
  // property sheet.
  INT_PTR RunModalLoop(const std::string& snapshotName);
  // Notes where the dialog's window was made, before its initialisation:
  // a modal dialog that its initialisation left there opens centred over
  // its owner.
  void NoteBuiltPlace();
  POINT m_builtAt{0, 0};
  bool m_builtAtKnown = false;
  void* m_loop = nullptr;  // the nested event loop while modal
  int m_result = -1;
  bool m_ended = false;
  // WM_INITDIALOG answered TRUE: the first tab stop takes the focus when
  // the dialog shows.
  bool m_focusFirst = true;
};

// Data exchange. Each moves one value between a control and a member: into
// the control when the exchange loads, out of it (and checked) when it saves.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, unsigned long& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button of the radio group that starts at id
// (-1 when none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Attaches the control of that id to the CWnd the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

void DDV_MinMaxInt(CDataExchange* dx, int value, int lo, int hi);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT lo, UINT hi);
void DDV_MinMaxLong(CDataExchange* dx, long value, long lo, long hi);
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD lo, DWORD hi);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
