// The erase project (CDoc5View with the form CDoc5Dlg) and the autoloader
// cycle project (CDoc9View with CDoc9Dlg): a status pane under a form that
// chooses the writers (or the autoloader), the number of media and the
// project's own options, and writes them into the document.
#pragma once

#include "jobs/bitmap_button_ex.h"
#include "shell/base_view.h"
#include "ui/afxwin.h"

class CJobDevices;
class CCdxDeviceInfo;
class COptions;

// The devices the project views list and check. By default the running
// application's device manager; a test may put its own in place (null
// restores the default).
CJobDevices* ViewDevices();
void SetViewDevices(CJobDevices* devices);

// What the erase and autoloader-cycle forms share: the check list of
// writers with its selection rules, the count edit with its spin, and the
// tray button.
class CWriterFormDlg : public CDialog {
 public:
  CWriterFormDlg(UINT templateId, CBaseView* view);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;

  // Fills the list, restores the document's choice and evaluates it.
  BOOL Init(CJobDevices* devices, CMivoDoc* doc);
  // Rebuilds the document's writers from the checked entries and sets the
  // enable states and the form's values.
  void EvaluateSelection();
  // The count typed: text 322, an empty or non-digit text, or 32768 and
  // more mean until stopped (0).
  DWORD ReadCount() const;
  // The count shown into the project.
  void StoreCount();
  void SetCount(DWORD n, BOOL moveSpin);

  CCheckListBox m_list;
  CSpinButtonCtrl m_spin;
  COXBitmapButtonEx m_tray;
  CString m_source;        // text 311
  CString m_countText;     // the last "%lu" shown
  CString m_untilStopped;  // text 322
  CBaseView* m_view = nullptr;
  CJobDevices* m_devices = nullptr;
  CMivoDoc* m_doc = nullptr;
  CString m_summary;
  CString m_targetText;  // the media check's last description of the target

 protected:
  // Whether a device of the main list belongs in the list.
  virtual BOOL Lists(DWORD index, const CCdxDeviceInfo& info) = 0;
  // The form's values with writers chosen (true) or none.
  virtual void ShowChoice(bool writers) = 0;
  virtual void EnableOwn(BOOL enable) = 0;
  // The names of the checked entries to the document; true when they
  // changed (the selection was evaluated again).
  bool StoreNames();
  void Log(DWORD type, DWORD id);
  int WriterCount() const;
  bool m_initialised = false;
  bool m_setting = false;
};

class CDoc5Dlg : public CWriterFormDlg {
 public:
  enum { IDD = 354 };
  explicit CDoc5Dlg(CBaseView* view) : CWriterFormDlg(IDD, view) {}
  // Moves the form's values into the document; the media check's result.
  BOOL Apply();
  void EnableControls(BOOL enable);
  // Erase word <-> radio index: 0 <-> 1, 1 <-> 0, 2 <-> 2.
  static int RadioOfEraseWord(DWORD word);
  static DWORD EraseWordOfRadio(int radio);
  int m_radio = -1;

 protected:
  BOOL Lists(DWORD index, const CCdxDeviceInfo& info) override;
  void ShowChoice(bool writers) override;
  void EnableOwn(BOOL enable) override;
};

class CDoc9Dlg : public CWriterFormDlg {
 public:
  enum { IDD = 356 };
  explicit CDoc9Dlg(CBaseView* view) : CWriterFormDlg(IDD, view) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();
  void EnableControls(BOOL enable);
  // The settings store read for "SimplifyLabel" and "WorkFolder"; by
  // default the running application's.
  void SetOptions(COptions* options) { m_options = options; }
  BOOL m_simplify = TRUE;  // "SimplifyLabel" at initialisation
  COXBitmapButtonEx m_browseProgram, m_browseCommand;

 protected:
  BOOL Lists(DWORD index, const CCdxDeviceInfo& info) override;
  void ShowChoice(bool writers) override;
  void EnableOwn(BOOL enable) override;

 private:
  COptions* Options() const;
  void Browse(int edit, UINT filter);
  COptions* m_options = nullptr;
};

// The view of both: the form at (7, 7), the status pane under it.
class CFormProjectView : public CBaseView {
 public:
  explicit CFormProjectView(DWORD paneFlags) : CBaseView(paneFlags) {}
  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return TRUE; }
  void ExcludeChildAreas(CDC* dc) override;
  virtual CWriterFormDlg& Form() = 0;
};

class CDoc5View : public CFormProjectView {
  DECLARE_DYNCREATE(CDoc5View)
 public:
  CDoc5View() : CFormProjectView(0x5), m_form(this) {}
  BOOL UpdateControls() override { return m_form.Apply(); }
  void SetJobRunning(BOOL running) override { m_form.EnableControls(!running); }
  CWriterFormDlg& Form() override { return m_form; }
  CDoc5Dlg m_form;
};

class CDoc9View : public CFormProjectView {
  DECLARE_DYNCREATE(CDoc9View)
 public:
  CDoc9View() : CFormProjectView(0x5), m_form(this) {}
  BOOL UpdateControls() override { return m_form.Apply(); }
  void SetJobRunning(BOOL running) override { m_form.EnableControls(!running); }
  CWriterFormDlg& Form() override { return m_form; }
  CDoc9Dlg m_form;
};

// Puts the erase (159) and autoloader-cycle (160) views into the project
// type table; call before the application starts.
void RegisterFormProjectViews();
