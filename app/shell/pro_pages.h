// The professional pages of the options sheet: audio (output, CD database,
// proxy) and the layout defaults of mastering projects (medium, file
// system, volume texts, drives, file date, filter). Each page hosts a tab
// control whose tabs are child dialogs of their own; the page keeps the
// values it edits and the tabs read and write them there.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ui/afxwin.h"

class COptions;
class COptionsPagePro0;

// One tab: a child dialog that works on its page's values.
class CProTab : public CDialog {
 public:
  CProTab(UINT templateId, COptionsPagePro0* page) : CDialog(templateId, nullptr), m_page(page) {}
  // Takes the controls' values into the page.
  virtual void Apply() {}
  void OnOK() override {}      // Enter belongs to the sheet
  void OnCancel() override {}  // so does Escape

 protected:
  COptionsPagePro0* m_page;
};

// Audio output: file kind, bit rate, MP3 quality, two check boxes.
class CAudioPage0 : public CProTab {
 public:
  static constexpr UINT kTemplate = 7502;
  enum { kKind = 7001, kBitRate = 1024, kQuality = 7028, kTwoSecIndex = 7504, kCloseDisc = 7505 };
  enum { kWMA = 0, kMP3 = 1, kWAV = 2 };
  explicit CAudioPage0(COptionsPagePro0* page) : CProTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;

  // The bit rates (kbit/s) offered for a file kind; none for WAV.
  static std::vector<int> BitRates(int kind);

 private:
  void FillBitRates(int kind);
  void ApplyQuality(int quality);
  CComboBox& Combo(int id) { return *static_cast<CComboBox*>(GetDlgItem(id)); }
};

// CD database: local folder, remote sites (a history kept in the profile),
// update of the local database.
class CAudioPage1 : public CProTab {
 public:
  static constexpr UINT kTemplate = 7503;
  enum { kLocal = 7519, kLocalPath = 7520, kBrowse = 7522, kRemote = 7521, kRemotePath = 1019, kUpdate = 7535 };
  static constexpr const char* kHistory = "CddbRemoteHistory";
  explicit CAudioPage1(COptionsPagePro0* page) : CProTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;
  COXHistoryCombo m_remote;

 private:
  void SetComboText(LPCTSTR text);
};

// Proxy: on or off, address, user and password (shown as dots).
class CAudioPage2 : public CProTab {
 public:
  static constexpr UINT kTemplate = 7504;
  enum { kUse = 7528, kNone = 7535, kAddress = 7529, kUser = 7530, kPassword = 7531 };
  // Shown greyed in the empty address edit while no proxy is used.
  static constexpr const char* kExample = "http://proxy.example.net:80";
  explicit CAudioPage2(COptionsPagePro0* page) : CProTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;

 private:
  void ShowExample(bool on);
};

class COptionsPagePro0 : public CPropertyPage {
 public:
  static constexpr UINT kTemplate = 7320;
  enum { kTabs = 7526, kPlaceholder = 7527 };
  COptionsPagePro0() : CPropertyPage(kTemplate) {}
  ~COptionsPagePro0() override;

  // Direction TRUE copies the store's values into the page, FALSE back
  // (the work folder only goes in).
  void Exchange(BOOL in, COptions& o);

  BOOL OnInitDialog() override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnOK() override;
  void ShowTab(int index);
  CProTab* Tab(int index) const { return m_tabs[static_cast<size_t>(index)]; }

  int FileType = 0, BitRate = 128, SampleRate = 44100, SampleSize = 16, Channels = 2, EncQuality = 1,
      CloseAudioDisc = 1, AddTwoSecIndex0 = 0, LocalDatabase = 0, Proxy = 0, RemoteDatabase = 0, UpdateLocaldb = 0;
  CString LocalDbPath, RemoteDbPath, ProxyPath, ProxyUser, ProxyPassword;
  CString m_workFolder;

 private:
  void DeleteTabs();
  std::array<CProTab*, 3> m_tabs{};
};

// ---------------------------------------------------------------------------
// Page 11: layout defaults of mastering projects, on six tabs.

class COptionsPagePro1;

// One tab of page 11.
class CPreTab : public CDialog {
 public:
  CPreTab(UINT templateId, COptionsPagePro1* page) : CDialog(templateId, nullptr), m_page(page) {}
  virtual void Apply() {}
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  COptionsPagePro1* m_page;
};

// Medium and data type.
class CPrePage0 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7323;
  enum { kCDR = 6839, kCDRW = 6840, kMode1 = 7148, kMode2 = 7149 };
  explicit CPrePage0(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;
};

// File system: the flag word "ISO9660" and the UDF, boot and hybrid flags.
class CPrePage2 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7325;
  enum {
    kLevel = 7035,
    kUdfVersion = 7036,
    kJolietKind = 7037,
    kNames = 7038,
    kIsoUdf = 6764,
    kUdf = 6763,
    kBoot = 6841,
    kHybrid = 6765,
    kJolietOnly = 6766,
    kJoliet = 6767,
    kDvdBoot = 6842,
    kWarning = 7517
  };
  explicit CPrePage2(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  // The warning's text is red (WM_CTLCOLORSTATIC).
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;
  // The flag word the controls stand for.
  DWORD Word();

 private:
  void UdfClicked();
  void UpdateWarning();
  int m_rememberUdf = 0, m_rememberJoliet = 1;
};

// Volume texts with the lengths of the ISO 9660 volume descriptor.
class CPrePage5 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7328;
  explicit CPrePage5(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  void Apply() override;
  struct Field {
    int id;
    int volumeIndex;  // in COptionsPagePro1::m_volume
    int limit;
  };
  static const Field kFields[7];
};

// Drives and writing options.
class CPrePage1 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7324;
  enum {
    kPostGap = 7041,
    kCloseCD = 7018,
    kCloseDVD = 7019,
    kCAV = 7042,
    kFixVideo = 7545,
    kAutoImp = 7481,
    kDoNotAppend = 7544,
    kDrives = 1274,
    kAccess = 1019,
    kCount = 6832,
    kCountText = 6833
  };
  explicit CPrePage1(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnHScroll(UINT code, UINT pos, CWnd* bar) override;
  void Apply() override;
  // The access text of a drive word: the access kind's entry, for kind 6
  // followed by the count text.
  static std::string AccessText(DWORD prop);
  static std::string CountText(int count);

 private:
  void ApplyCAV(bool init);
  void ItemClicked(int item);
  void SetSelected();
  CListCtrl m_list;
  BOOL m_savedCloseCD = FALSE, m_savedCloseDVD = FALSE;
};

// The date given to the files.
class CPrePage4 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7327;
  enum { kSet = 7030, kDate = 6815, kTime = 7033 };
  explicit CPrePage4(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void Apply() override;
};

// Extensions and dates of the file filter.
class CPrePage3 : public CPreTab {
 public:
  static constexpr UINT kTemplate = 7326;
  enum { kList = 7048, kAdd = 7004, kRemove = 7006, kDates = 7029, kFrom = 6813, kTo = 6814 };
  explicit CPrePage3(COptionsPagePro1* page) : CPreTab(kTemplate, page) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void Apply() override;
  // "ExtensionList" cut into its three-character pieces (a shorter
  // extension is stored padded with blanks and read back trimmed), and the
  // pieces joined again.
  static std::vector<std::string> SplitExtensions(const std::string& list);
  static std::string JoinExtensions(const std::vector<std::string>& extensions);
  // Whether a label may become an extension of the list.
  bool Acceptable(const std::string& label, HTREEITEM editing) const;
  COXTreeCtrl m_list;

 private:
  HTREEITEM Insert(const std::string& ext);
  void UpdateButtons();
  bool m_adding = false;
  CImageList m_icons;
  COXBitmapButton m_addButton, m_removeButton;
};

class COptionsPagePro1 : public CPropertyPage {
 public:
  static constexpr UINT kTemplate = 7268;
  enum { kTabs = 1266, kPlaceholder = 6920 };
  COptionsPagePro1() : CPropertyPage(kTemplate) {}
  ~COptionsPagePro1() override;

  void Exchange(BOOL in, COptions& o);
  BOOL OnInitDialog() override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnOK() override;
  void OnCancel() override;
  void ShowTab(int index);
  CPreTab* Tab(int index) const { return m_tabs[static_cast<size_t>(index)]; }

  int DataType = 0, MediaType = 7, CloseCD = 0, CloseDVD = 1, PostGap = 1, CAV = 0, FixVideoTS = 1, DoNotAppend = 0,
      AutoImp = 1, UDF = 0, Boot = 0, Hybrid = 0, ISO9660 = 0x2320400;
  CString ExtensionList;
  LONGLONG DateFrom = 0, DateTo = 0, DateSet = 0, TimeSet = 0;
  // Volume name, publisher, preparer, application, copyright, bibliographic,
  // abstract.
  std::array<CString, 7> m_volume;
  std::vector<DWORD> m_drives;

 private:
  void DeleteTabs();
  std::array<CPreTab*, 6> m_tabs{};
};
