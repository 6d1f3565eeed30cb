// The compilation sheet's second page: the working folder, the capacity of
// a target in minutes, what a source scan reads besides the TOC, the read
// speed and mode, and the preview's waveform capture. Loaded from the
// document; it writes nothing back.
#pragma once

#include <string>

#include "compilation/target_rules.h"
#include "ui/propsheet.h"

class CMivoDoc;

namespace compilation {

// The document's values the page starts from.
struct AdvancedDefaults {
  bool indexes = false, isrc = false, cdText = false, pause = false, capture = false;
  std::string workFolder;  // empty: the system's temporary folder
  DWORD readSpeed = 0xFFFF;
  DWORD cdCapacityBlocks = 0;
  DWORD jitter = 0x100;  // the setting "JitterCorrection"
};
AdvancedDefaults DefaultsOfDocument(const CMivoDoc& doc, const std::string& workFolder);

class CDoc6Ad : public CPropertyPage {
 public:
  CDoc6Ad() : CPropertyPage(7271) {}

  void LoadFromDocument(const AdvancedDefaults& d);
  void SetReadSettings(DWORD options, DWORD jitter, DWORD modeMask, DWORD speedFactor);
  // The option word, and the speed factor into the high word of `speed`;
  // the result of the data exchange (1 before the page was shown).
  BOOL GetReadOptions(DWORD& options, DWORD& speed);
  DWORD GetCapacity();
  void EnableControls(BOOL enable);
  void Resize();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

  // Values of the page.
  DWORD m_passedThrough = 0;
  DWORD m_modeMask = 0;
  BOOL m_initialised = FALSE;
  int m_readMode = 0;
  BOOL m_capture = FALSE;
  CString m_workFolder;
  BOOL m_cdText = FALSE, m_indexes = FALSE, m_isrc = FALSE, m_pause = FALSE;
  UINT m_minutes = 0;
  int m_speedIndex = 4;
  BOOL m_docPause = FALSE;
  DWORD m_jitter = 0x100;

 private:
  void OnIndexOption();
  void OnBrowse();
};

}  // namespace compilation
