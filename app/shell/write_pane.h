// The write-settings pane of the projects that write to recorders: number
// of copies, write mode, write speed and up to three writer-specific
// options, with the speed lists that the chosen writer allows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/event.h"
#include "ui/afxwin.h"

// Speed list entries are factor x 2 for the first variant of a speed and
// factor x 2 + 1 for the second. Type 2 keeps the second variant only, type 3
// the first only, any other type both. Returns the entry count.
int BuildSpeedList(std::vector<DWORD>& list, BOOL dvd, DWORD mask, int type);
// Index of the first entry at least the speed (held to the list's range) in
// the variant; the last index when none; 0 for an empty list.
int FindSpeedIndex(const std::vector<DWORD>& list, int speed, int variant);
// An adjustment value -31..31 split into an offset -4..4 and a media brand
// 0..6, and back.
void AdjustValueToOffset(int value, int& offset, int& brand);
int OffsetToAdjustValue(int offset, int brand);
// "", "/Mitsubishi", ... for brands 0..6 ("" for any other).
const char* MediaBrandSuffix(int brand);
// The write modes' names by mode number 0..15 (0: no such mode).
extern const UINT WriteModeTable[16];

class CWritePane : public CDialog {
 public:
  enum { IDD = 150 };
  // Receives the pane's validation events (the project's status pane).
  using EventSink = std::function<void(const SCdxEvent&)>;

  CWritePane(CWnd* parent, EventSink statusPane);

  BOOL SetWriterCapabilities(BOOL dvd, DWORD mask, DWORD flags, int listType);
  BOOL SetWriteModes(DWORD mask, BOOL copiesEnabled, BOOL showMode2, BOOL unused = FALSE);
  BOOL SetChoices(DWORD count, DWORD mode, DWORD value, DWORD variant, BOOL o7521, BOOL o7523, BOOL o7571,
                  DWORD choice);
  BOOL GetChoices(DWORD* count, DWORD* mode, DWORD* value, DWORD* variant, BOOL* o7521, BOOL* o7523, BOOL* o7571,
                  DWORD* choice);
  BOOL Validate();
  void EnableControls(BOOL enable);
  void SelectOption(int kind);

  // The speed list shown by the slider (0 A, 1 B, 2 C, 3 D), its entries
  // and the index on it; the adjustment value.
  int CurrentList() const { return m_current; }
  const std::vector<DWORD>& List(int i) const { return m_lists[i]; }
  int Index(int i) const { return m_index[i]; }
  int AdjustValue() const { return m_adjust; }
  // Reads the copy count field: 0 for empty, non-digits, above 32767 or the
  // none text.
  DWORD ParseCopyCount(BOOL* isNone = nullptr) const;
  void SetCopyCount(DWORD n, BOOL updateSpin);
  CString SpeedText() const;
  CString AdjustCaption() const;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnHScroll(UINT code, UINT pos, CWnd* bar) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void UpdateSpeedText();
  void UpdateAdjustCaption();
  void OnSize(int cx, int cy);
  void OptionClicked();

  std::vector<DWORD> m_lists[4];
  int m_index[4] = {0, 0, 0, 0};
  BOOL m_initialised = FALSE;
  int m_minWidth = 0, m_minHeight = 0, m_margin = 0, m_lastWidth = 0;
  BOOL m_copiesEnabled = TRUE;
  DWORD m_flags = 0;
  BOOL m_dvd = FALSE;
  DWORD m_stored[6] = {0, 0, 0, 0, 0, 0};
  int m_adjust = 0;
  DWORD m_choice = 0;
  int m_current = 0;
  std::string m_optionCaption;
  std::string m_noneText;
  std::string m_source;
  EventSink m_statusPane;
  bool m_settingCount = false;
};
