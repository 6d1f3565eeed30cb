// The professional page of the options sheet for audio: a tab control whose
// tabs are child dialogs of their own (audio output, CD database, proxy).
// The page keeps the values it edits; the tabs read and write them there.
#pragma once

#include <array>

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
