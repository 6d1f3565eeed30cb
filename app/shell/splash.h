// The splash picture shown over the main frame at start-up, and the tip of
// the day that may follow it (also shown on request).
#pragma once

#include <string>

#include "ui/afxwin.h"

class CSplashWnd : public CWnd {
 public:
  static void EnableSplashScreen(BOOL enable);
  static BOOL IsEnabled();
  // Shows the picture centred over `owner` once the display shows the
  // owner painted (called when the main frame has been placed and shown).
  static void ShowSplashScreen(CWnd* owner);
  // TRUE (and the splash screen goes) for a key or mouse-button press
  // while it shows: the press then has no other effect.
  static BOOL PreTranslateAppMessage(MSG* msg);
  // The splash window while it shows, else null.
  static CSplashWnd* Current();
  void HideSplashScreen();

  void OnPaint() override;
  void OnTimer(UINT_PTR id) override;
  void PostNcDestroy() override;

  UINT_PTR m_timer = 1;
  int m_width = 0, m_height = 0;  // of the picture
  HBITMAP m_picture = nullptr;

 private:
  CSplashWnd() = default;
  ~CSplashWnd() override;
};

class CTipDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 145;
  static constexpr int kShowAtStartup = 1001;
  static constexpr int kNextTip = 1002;
  static constexpr int kTipText = 1004;
  static constexpr int kFrame = 1013;
  static constexpr UINT kFirstTip = 600;

  explicit CTipDlg(CWnd* parent = nullptr);
  ~CTipDlg() override;

  BOOL OnInitDialog() override;
  // Centred on the main window and whole on its screen.
  void PlaceOverFrame();
  // The tip's text lies on white (WM_CTLCOLORSTATIC).
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnOK() override;
  void GetNextTipString(CString& text);

  int m_bStartup = TRUE;
  CString m_strTip;
  int m_counter = 0;

 private:
  CWnd* m_header = nullptr;
};

// The program file's creation time as the 24-character ctime text without
// its line end; empty when the file's status cannot be read. The birth time
// is used where the file system keeps one, else the change time.
std::string ProgramTimeStamp(const std::string& programPath);
