// The pages of the device explorer's sheet: system (0), changer (1), device
// (2, with a sheet of its own: general, reading, writing), disc (3), session
// (4), track (5) and index (6). Every field is shown, none is edited, except
// the alias of a device or changer.
#pragma once

#include "core/toc.h"
#include "devices/device_info.h"
#include "shell/shared_controls.h"
#include "ui/afxwin.h"

class CCdxExplorer;

// Texts shared by the pages (each a message of the resource module).
namespace exptext {
// The interface text of a record: 418 + its kind, then 427 with the two
// host adapter texts when both are set.
CString Interface(const CCdxDeviceInfo& info);
// The drive's revision against the database's "Firmware" value.
CString Firmware(const CCdxDeviceInfo& info);
// A speed factor as printf format `message` gives it: "%lu" (or "2.4" for
// DVD factor 3) and the rate in KB/s.
CString Speed(UINT message, DWORD factor, BOOL dvd);
// 430 (yes) or 431 (no).
CString YesNo(bool yes);
}  // namespace exptext

class CExpPageBase : public CPropertyPage {
 public:
  using CPropertyPage::CPropertyPage;
  CCdxExplorer* m_pExplorer = nullptr;
  LONG m_index = -1;  // table index of the record shown
  CString m_name;

 protected:
  // Moves the fields into the controls when the page window exists.
  void Refresh() {
    if (m_hWnd) UpdateData(FALSE);
  }
  // Stores the alias typed into the page for the record shown (a changer's
  // or a device's) and renames its tree row; a refusal logs 452.
  void StoreAlias(const CString& alias, BOOL changer);
};

// Page 0: the system lines and the drive throughput test.
class CExpPage0 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 343;
  static constexpr int kText = 1224;
  static constexpr int kSpeedTest = 1106;
  CExpPage0() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void ShowSystem();
  void OnSpeedTest();
  CString m_text;
};

// Page 1: a changer.
class CExpPage1 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 344;
  static constexpr int kSetAlias = 1226;
  CExpPage1() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void ShowChanger(const CCdxDeviceInfo& info);
  void OnSetAlias();
  CString m_alias, m_interface, m_mailSlot, m_drives, m_slots, m_reject, m_printer, m_random, m_firmware;
};

class CExpDevice0 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 350;
  static constexpr int kSetAlias = 1226;
  CExpDevice0() : CExpPageBase(kTemplate) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void ShowDevice(const CCdxDeviceInfo& info);
  void OnSetAlias();
  COXStatic m_nameStatic, m_capaStatic;
  CString m_capability, m_alias, m_interface, m_letter, m_loader, m_firmware;
};

class CExpDevice1 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 351;
  CExpDevice1() : CExpPageBase(kTemplate) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void ShowDevice(const CCdxDeviceInfo& info);
  COXStatic m_speed, m_audioSpeed;
  CString m_speedText, m_audioSpeedText;
  CString m_r1214, m_r1212, m_r1217, m_r1033, m_r1213, m_r1038, m_cache;
};

class CExpDevice2 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 352;
  CExpDevice2() : CExpPageBase(kTemplate) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void ShowDevice(const CCdxDeviceInfo& info);
  COXStatic m_modes, m_onceSpeeds, m_reSpeeds;
  CString m_modesText, m_onceText, m_reText;
  CString m_cache, m_r1212, m_r1217, m_r1033, m_r1036, m_r1213, m_r1038, m_r1100, m_r7521, m_r7571;
};

// The explorer's sheets: their tabs are enabled through the sheet's own tab
// control when it could be taken, else through the sheet's tab row.
class CExpTabSheet : public CPropertySheet {
 public:
  static constexpr UINT kCaption = 128;
  CExpTabSheet() : CPropertySheet(kCaption) {}
  BOOL OnInitDialog() override;
  void EnablePage(int page, BOOL enable);
  BOOL IsPageEnabled(int page) const;
  CTabCtrlEx m_tabs;
};

class CExpDeviceSheet : public CExpTabSheet {
 public:
  CExpDeviceSheet();
  BOOL OnInitDialog() override;
  void ShowDevice(const CCdxDeviceInfo& info);
  CExpDevice0 m_general;
  CExpDevice1 m_reading;
  CExpDevice2 m_writing;
};

// Page 2: a device, on a sheet of its own.
class CExpPage2 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 345;
  CExpPage2() : CExpPageBase(kTemplate) {}
  BOOL OnInitDialog() override;
  void SetExplorer(CCdxExplorer* explorer);
  CExpDeviceSheet m_sheet;
};

// Page 3: the whole disc.
class CExpPage3 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 346;
  CExpPage3() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  void ShowDisc(const CCdxTOC& toc);
  CString m_firstTrack, m_firstSession, m_protection, m_free, m_end, m_sessions, m_tracks, m_kind, m_catalog, m_used,
      m_leadIn, m_writeSpeed;
};

// Page 4: one session.
class CExpPage4 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 347;
  CExpPage4() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  void ShowSession(const CCdxTOC& toc, DWORD session);
  CString m_length, m_start, m_end, m_kind, m_firstTrack, m_tracks, m_protection;
};

// Page 5: one track.
class CExpPage5 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 348;
  CExpPage5() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  void ShowTrack(const CCdxTOC& toc, DWORD session, DWORD track);
  CString m_control, m_protection, m_isrc, m_kind, m_length, m_start, m_kind2, m_end, m_indexes;
};

// Page 6: one index of a track.
class CExpPage6 : public CExpPageBase {
 public:
  static constexpr UINT kTemplate = 349;
  CExpPage6() : CExpPageBase(kTemplate) {}
  void DoDataExchange(CDataExchange* dx) override;
  void ShowIndex(const CCdxTOC& toc, DWORD session, DWORD track, DWORD index);
  CString m_protection, m_control, m_kind, m_length, m_start, m_end;
};
