// The properties dialog of a compilation row (a target disc, image or
// audio-file set, or one of its tracks). It works on copies: the target's
// TOC, its flag word and the track's flag word; the caller takes them back
// only when the dialog ends with IDOK. Pages: the disc page and the disc
// CD-Text page of a target; the title, index and CD-Text pages of an audio
// CD track; the tag and compression pages of an audio-file track.
#pragma once

#include <vector>

#include "masteringviews/properties/property_rules.h"
#include "masteringviews/properties/property_dialogs.h"
#include "shell/edits.h"

class CPropAudio;

// A page of the compilation dialog.
class CCompPage : public CPropertyPage {
 public:
  CCompPage(UINT templateId, CPropAudio& dialog) : CPropertyPage(templateId), m_dialog(dialog) {}
  BOOL OnInitDialog() override;
  BOOL m_added = FALSE;
  BOOL m_initialised = FALSE;

 protected:
  CPropAudio& m_dialog;
};

class CPropDisc : public CCompPage {
 public:
  static constexpr UINT kTemplate = 6738;
  explicit CPropDisc(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();

 private:
  CAttribEdit m_catalog;
};

class CMorePropDisc : public CCompPage {
 public:
  static constexpr UINT kTemplate = 7310;
  explicit CMorePropDisc(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // Shows the first album's texts (on) or empties and disables the page.
  void Show(BOOL on);
  BOOL Apply();

 private:
  std::vector<std::pair<CString, DWORD>> m_languages, m_genres;
};

class CPropTitle : public CCompPage {
 public:
  static constexpr UINT kTemplate = 7307;
  explicit CPropTitle(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  void Fill();
  // FALSE (message 4409, the dialog stays open) for an ISRC of the wrong
  // shape.
  BOOL Apply();
  void RefreshIcon();
  const CPEdit& StartEdit() const { return m_start; }
  const CPEdit& EndEdit() const { return m_end; }

 private:
  CPEdit m_start, m_end;
  CAttribEdit m_isrc;
};

class CPropIndex : public CCompPage {
 public:
  static constexpr UINT kTemplate = 7308;
  explicit CPropIndex(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  void Fill();
  BOOL Apply();

 private:
  CListCtrl m_list;
  CPEdit m_pause, m_preGap;
};

class CPropTCdText : public CCompPage {
 public:
  static constexpr UINT kTemplate = 6739;
  explicit CPropTCdText(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  BOOL Apply();
};

class CATrackProp4 : public CCompPage {
 public:
  static constexpr UINT kTemplate = 7322;
  explicit CATrackProp4(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  BOOL Apply();
  // Icon and enable state for a file type.
  void Refresh(DWORD fileType);
};

class CCompProp : public CCompPage {
 public:
  static constexpr UINT kTemplate = 7321;
  explicit CCompProp(CPropAudio& d) : CCompPage(kTemplate, d) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();

 private:
  void FillRates(DWORD fileType);
  void SelectRate(DWORD rate);
  void TypeChosen();
  void ModeChosen();
};

class CPropSheet : public CPropertySheet {
 public:
  explicit CPropSheet(CPropAudio& d);
  CPropIndex m_index;
  CPropTitle m_title;
  CPropDisc m_disc;
  CMorePropDisc m_moreDisc;
  CPropTCdText m_trackText;
  CCompProp m_compression;
  CATrackProp4 m_tags;
};

class CPropAudio : public CPropertyHost {
 public:
  static constexpr int kTargetRow = 2, kTrackRow = 5;
  CPropAudio(CWnd* parent, int rowKind, int subKind);
  BOOL OnInitDialog() override;
  void OnOK() override;

  // The row's track in the TOC copy; null when the indexes name none or it
  // has no index entry.
  CCdxTrack* RowTrack();
  // The first track of session 0 of the TOC copy (null when none).
  CCdxTrack* FirstTrack();

  CCdxTOC m_toc;
  DWORD m_session = 0, m_track = 0;
  int m_rowKind, m_subKind;
  BOOL m_mp3Available = FALSE, m_wmaAvailable = FALSE;
  CString m_discTitle;
  CString m_column1;
  DWORD m_flags = 0;        // the target's (target row) or the track's flag word
  DWORD m_targetFlags = 0;  // the target flag word of a track row
  DWORD m_freeBlocks = 0;
  PropertyMessage message;  // none: the framework's message box
  void Show(UINT id, UINT flags) const;

  CPropSheet m_propSheet;
};
