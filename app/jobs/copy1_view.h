// The disc to image project: CDoc1View with the status pane and the sheet
// CDoc1Sheet, whose main page CDoc1Def chooses the reader and the image
// file and whose option page CDoc1Adv holds the copy options, the read
// speed and the image capacity. The image recorder (device 0) is the writer.
#pragma once

#include "core/medium.h"
#include "jobs/bitmap_button_ex.h"
#include "shell/base_view.h"
#include <vector>

#include "ui/afxwin.h"

class CCdxDeviceInfo;
class CCdxLog;
class CJobDevices;
class CMivoDoc;
class COptions;

// The copy option flag of the document that stands for a page bit (0x1 ...
// 0x20000); null for a bit without a flag.
BOOL* CopyOptionFlag(CMivoDoc* doc, DWORD bit);
// Whether that flag is set (a bit without a flag never is).
bool CopyOptionSet(CMivoDoc* doc, DWORD bit);

// The option boxes the disc copy and reader-to-writer advanced pages share,
// from the option word `value` and the bits the source and writer offer
// (`mask`): "whole disc" forces four boxes on, overburning and cutting to
// the capacity exclude each other.
void ShowSharedCopyOptions(CWnd* page, DWORD value, DWORD mask);

// An image file chosen in the file dialog (open: an existing one, else a
// new name in an existing folder) with the filter of text `filterId`,
// starting in the work folder of the options; empty when cancelled.
CString ChooseImageFile(CWnd* parent, BOOL open, UINT filterId, COptions* options);

// Fills a reader list with the devices that read discs (neither the image
// recorder nor a network recorder; a changer once) and selects the
// document's reader by name, else the first free one. Logs 236 and 238
// under `source`.
void FillReaderList(CJobDevices* devices, CMivoDoc* doc, CComboBox& list, const CString& source);
// The display name of a device: a changer's description, else the name with
// alias and address.
CString DeviceDisplayName(CJobDevices* devices, const CCdxDeviceInfo& info, CCdxLog* log);

// The image file a typed destination names: "." and text 586 appended
// unless the extension (after the last "\" or "/") is that or ".iso" in
// any case; empty for an empty text.
CString ImageTargetName(const CString& typed);

class CDoc1Sheet;

class CDoc1Def : public CPropertyPage {
 public:
  enum { IDD = 160 };
  explicit CDoc1Def(CDoc1Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL CollectNames(CString& reader, std::vector<CString>& targets) const;
  void Resize(int dx);
  void SetSummary(const CString* source, const CString* target);

  CDoc1Sheet* m_owner;
  COXHistoryCombo m_destination;
  CComboBox m_readers;
  COXBitmapButtonEx m_tray, m_browse;
  CString m_sourceSummary, m_targetSummary;
};

// The option clicks the disc copy and disc-to-image option pages share: the
// two exclusive boxes 1162/1163 and "all" (1164) over the error-handling
// boxes; FALSE for any other control.
BOOL CopyOptionClick(CWnd* page, int id, DWORD mask, DWORD value);

class CDoc1Adv : public CPropertyPage {
 public:
  enum { IDD = 159 };
  static constexpr DWORD kCdLimit = CDX_CD_CAPACITY_MAX, kDvdLimit = CDX_DVD_CAPACITY_MAX;
  explicit CDoc1Adv(CDoc1Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD capacity, DWORD value, DWORD mask, int readSpeed);
  BOOL GetValues(DWORD& capacity, DWORD& value, int& readSpeed);
  void EnableControls(BOOL enable);
  void Resize(int dx);
  // 0 becomes 1, more than the kind's limit becomes the limit.
  static DWORD ClampCapacity(DWORD capacity, BOOL dvd);

  CDoc1Sheet* m_owner;
  DWORD m_value = 0, m_mask = 0;
  BOOL m_created = FALSE, m_sourceDVD = FALSE, m_targetDVD = FALSE;
  int m_pendingWidth = 0;
  DWORD m_capacity = 360000;
  int m_readIndex = -1;  // the maximum until set
  int m_modeIndex = 0;

 private:
  void FillReadList(BOOL dvd);
  void Show();
  BOOL m_shownDVD = FALSE;
};

class CDoc1Sheet : public CPropertySheet {
 public:
  CDoc1Sheet(CWnd* parent, CStatPane* pane);
  BOOL OnInitDialog() override;
  BOOL Init(CJobDevices* devices, CMivoDoc* doc);
  void EvaluateSelection();
  BOOL Apply();
  BOOL CheckCapacity();
  void EnablePages(BOOL enable);
  void Resize(int dx);
  void Browse();
  // The settings store read for "WorkFolder"; by default the application's.
  COptions* Options() const;
  void SetOptions(COptions* options) { m_options = options; }

  CString m_source;  // text 311
  CDoc1Def m_def;
  CDoc1Adv m_adv;
  CStatPane* m_pane;
  CMivoDoc* m_doc = nullptr;
  CJobDevices* m_devices = nullptr;
  CBaseView* m_view = nullptr;

 private:
  COptions* m_options = nullptr;
};

class CDoc1View : public CBaseView {
  DECLARE_DYNCREATE(CDoc1View)
 public:
  CDoc1View();
  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return m_sheet.CheckCapacity(); }
  BOOL UpdateControls() override { return m_sheet.Apply(); }
  void SetJobRunning(BOOL running) override { m_sheet.EnablePages(!running); }
  void ExcludeChildAreas(CDC* dc) override;
  CDoc1Sheet m_sheet;
};

// Puts the disc to image view (157) into the project type table.
void RegisterImageProjectViews();
