/*
 * Runs the pages of a compilation row's properties over the dialog's own TOC copy and flag words.
 * Each page fills its controls from that data when it is first shown, and its Apply reads them
 * back through the rule functions of the properties module. A page that was never shown has
 * m_initialised FALSE and leaves the data as it is. Some choices act at once: the disc page flips
 * flag bits and the compression page changes the file type on the click, then both update sibling
 * pages. OnOK picks the pages to apply by row kind and sub kind and sets the dialog's result.
 */
#include "masteringviews/properties/compilation_dialogs.h"

#include <algorithm>

#include "core/value_helpers.h"
#include "ui/gdi.h"

namespace {

CString Text(const CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return s;
}
BOOL Checked(const CWnd* w, int id) { return w->IsDlgButtonChecked(id) == BST_CHECKED; }
void Check(CWnd* w, int id, BOOL on) { w->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(CWnd* w, int id, BOOL on) {
  if (CWnd* c = w->GetDlgItem(id)) c->EnableWindow(on);
}
// A control missing from the template counts as disabled. The pages rely on this state in Apply to
// tell whether a field takes part, so disabling a control also keeps its content from being
// stored.
BOOL IsEnabled(const CWnd* w, int id) {
  CWnd* c = w->GetDlgItem(id);
  return c != nullptr && c->IsWindowEnabled();
}
// Icon 0 sends a null handle, which clears the picture.
void SetIcon(CWnd* w, int id, UINT icon) {
  w->SendDlgItemMessage(id, STM_SETICON,
                        reinterpret_cast<WPARAM>(icon != 0 ? qelui::LoadIconResource(static_cast<int>(icon))
                                                           : nullptr));
}
CString Str(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}
// The control must exist on the page, as the pointer is dereferenced without a check.
CComboBox& Combo(CWnd* w, int id) { return *static_cast<CComboBox*>(w->GetDlgItem(id)); }

// A block count as a time: total minutes, seconds, frames and the blocks.
CString TimeText(DWORD blocks) {
  DWORD h = 0, m = 0, s = 0, f = 0;
  CdxBlocksToHMSF(blocks, h, m, s, f);
  CString text;
  // Hours are folded into the minutes: 1 h 2 min 3 s is passed as 62 and 3. String 6512 must take
  // four values in this order.
  text.Format(Str(6512), h * 60 + m, s, f, blocks);
  return text;
}
// The "mm:ss:ff" text of a time edit.
CString EditTime(DWORD blocks) {
  DWORD m = 0, s = 0, f = 0;
  CdxBlocksToMSF(blocks, m, s, f);
  CString text;
  text.Format("%02lu:%02lu:%02lu", static_cast<unsigned long>(m), static_cast<unsigned long>(s),
              static_cast<unsigned long>(f));
  return text;
}

// The order matches the slots array in CPropTCdText::OnInitDialog: title, performer, songwriter,
// composer, arranger, message.
constexpr int kTitleIds[6] = {7013, 7014, 7175, 7176, 7177, 7046};
// The position in this array is the text slot in the album and in SDiscCdTextPage. Slot 0 is the
// exception when showing, as it is filled from the dialog's disc title.
constexpr int kDiscTextIds[10] = {6792, 6793, 6797, 6794, 6795, 6796, 6804, 6805, 6806, 6803};
constexpr int kCharCode = 6786, kLanguage = 6787, kGenre = 6827;

}  // namespace

BOOL CCompPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Derived pages that need more setup set this back to FALSE and raise it again once their
  // controls are ready.
  m_initialised = TRUE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// The disc page
// ---------------------------------------------------------------------------

namespace {
constexpr int kDiscIcon = 6808, kKind = 6788, kSessions = 6789, kDescription = 6791, kTracks = 6790, kCatalog = 6807,
              kCdText = 6810, kMode1 = 6820, kMode2 = 6821, kClosed = 7017, kMulti = 6826;
}  // namespace

// Fills the page from the TOC copy and the target's flag word. The flag stays FALSE until the end,
// so Apply cannot store half-filled controls.
BOOL CPropDisc::OnInitDialog() {
  CCompPage::OnInitDialog();
  m_initialised = FALSE;
  const int sub = m_dialog.m_subKind;
  struct KindRow {
    int sub;
    UINT icon, text;
  };
  // Several sub kinds share an icon or a text. One that is not listed here keeps what the template
  // shows.
  static const KindRow kinds[] = {{5, 6736, 6051}, {6, 6737, 6051},  {7, 6735, 6052}, {8, 6736, 6570}, {11, 6736, 6570},
                                  {9, 6737, 6571}, {12, 6737, 6571}, {4, 6735, 6050}, {10, 6735, 6050}};
  for (const KindRow& k : kinds) {
    if (k.sub != sub) continue;
    SetIcon(this, kDiscIcon, k.icon);
    SetDlgItemText(kKind, Str(k.text));
  }
  m_catalog.SubclassDlgItem(kCatalog, this);
  m_catalog.SetKind(CAttribEdit::kDigits, 0);
  m_catalog.SetMaxChars(13);
  CString catalog;
  // The catalog bytes end at the first zero or at the end of the array, so a full field needs no
  // terminator.
  for (BYTE b : m_dialog.m_toc.m_catalog) {
    if (b == 0) break;
    catalog += static_cast<char>(b);
  }
  m_catalog.UpdateText(catalog.ToStdString());
  // The same two sub kinds are the ones for which OnOK applies the disc CD-Text page.
  if (sub != 4 && sub != 7) {
    Enable(this, kMulti, FALSE);
    Enable(this, kCdText, FALSE);
  }
  CString n;
  n.Format("%lu", static_cast<unsigned long>(m_dialog.m_toc.SessionTot()));
  SetDlgItemText(kSessions, n);
  n.Format("%lu", static_cast<unsigned long>(m_dialog.m_toc.TrackTot()));
  SetDlgItemText(kTracks, n);
  if (m_dialog.m_toc.SessionTot() > 0) {
    CString name, kind, address, length;
    m_dialog.m_toc.Description(name, kind, address, length, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
    SetDlgItemText(kDescription, name + " " + kind + " " + length);
  }
  const DWORD flags = m_dialog.m_flags;
  Check(this, kCdText, (flags & targetflag::kCdText) != 0);
  Check(this, kMode1, (flags & targetflag::kMode1) != 0);
  // The two mode boxes exclude each other by disabling: while one is checked the other cannot be
  // clicked, and unchecking it frees the other.
  if (flags & targetflag::kMode1) Enable(this, kMode2, FALSE);
  Check(this, kMode2, (flags & targetflag::kMode2) != 0);
  if (flags & targetflag::kMode2) Enable(this, kMode1, FALSE);
  Check(this, kClosed, (flags & targetflag::kNoNextSession) != 0);
  Check(this, kMulti, (flags & targetflag::kMultiSession) != 0);
  m_initialised = TRUE;
  return TRUE;
}

// Keeps the CD-Text and mode bits in step with their boxes at each click. Flipping the bit is
// enough because the boxes were loaded from the same flag word. The closed and multisession boxes
// are not handled here; Apply reads them from the controls.
BOOL CPropDisc::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED) {
    DWORD& flags = m_dialog.m_flags;
    switch (LOWORD(wp)) {
      case kCdText:
        flags ^= targetflag::kCdText;
        // Show does nothing if the CD-Text page has not been opened yet; that page then reads the
        // changed bit in its own OnInitDialog.
        m_dialog.m_propSheet.m_moreDisc.Show((flags & targetflag::kCdText) != 0);
        return TRUE;
      case kMode2:
        flags ^= targetflag::kMode2;
        Enable(this, kMode1, !(flags & targetflag::kMode2));
        return TRUE;
      case kMode1:
        flags ^= targetflag::kMode1;
        Enable(this, kMode2, !(flags & targetflag::kMode1));
        return TRUE;
      default: break;
    }
  }
  return CCompPage::OnCommand(wp, lp);
}

// The CD-Text and mode choices are already in m_flags by now, so only the catalog number and two
// boxes are collected.
BOOL CPropDisc::Apply() {
  if (!m_initialised) return TRUE;
  SCompDiscPage page;
  page.catalog = m_catalog.GetText();
  page.multiSession = Checked(this, kMulti);
  page.noNextSession = Checked(this, kClosed);
  ApplyCompilationDisc(m_dialog.m_toc, m_dialog.m_flags, page);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The disc CD-Text page
// ---------------------------------------------------------------------------

BOOL CMorePropDisc::OnInitDialog() {
  CCompPage::OnInitDialog();
  // Genres and languages are added in list order, and Apply uses the combo position as an index
  // into the same vectors. The combos must therefore not sort their entries.
  m_genres = LoadStringPairs(6402, Str(6458));
  for (const auto& [name, value] : m_genres) Combo(this, kGenre).AddString(name);
  m_languages = LoadStringPairs(6122, Str(6134));
  for (const auto& [name, value] : m_languages) Combo(this, kLanguage).AddString(name);
  // The position of these two entries is the character code itself, 0 or 1, which Show and Apply
  // depend on.
  Combo(this, kCharCode).AddString(Str(6576));
  Combo(this, kCharCode).AddString(Str(6577));
  SendDlgItemMessage(kDiscTextIds[7], EM_LIMITTEXT, 21);
  const BOOL on = (m_dialog.m_flags & targetflag::kCdText) != 0;
  // With CD-Text on but no album in the TOC, the controls keep the state the template gives them.
  if (m_dialog.m_toc.m_albums.GetSize() > 0 || !on) Show(on);
  return TRUE;
}

// Called when the page opens and again each time the disc page's CD-Text box is clicked. Turning
// CD-Text off clears the controls but not the album, so turning it on again brings the stored
// texts back and drops edits made in between.
void CMorePropDisc::Show(BOOL on) {
  if (!m_initialised) return;
  const CCdxTOC& toc = m_dialog.m_toc;
  if (on) {
    SetDlgItemText(kDiscTextIds[0], m_dialog.m_discTitle);
    // Defaults for a TOC without an album. Language 9 is also what Apply stores when no language
    // is selected.
    DWORD language = 9, charCode = 1, genre = 0;
    if (toc.m_albums.GetSize() > 0) {
      const CCdxTextAlbum& album = toc.m_albums[0];
      for (size_t i = 1; i < 10; ++i) SetDlgItemText(kDiscTextIds[i], album.m_texts[i]);
      // A language code of 0 counts as not set, and the character code is then left at its default
      // too.
      if (album.m_languageCode != 0) {
        language = album.m_languageCode;
        charCode = album.m_characterCode;
      }
      genre = album.m_genreCode;
    }
    Combo(this, kLanguage).SetCurSel(PairPosition(m_languages, language));
    // The combo has just two entries, so a larger code leaves the selection alone.
    if (charCode <= 1) Combo(this, kCharCode).SetCurSel(static_cast<int>(charCode));
    // Genre codes start at 1 and combo positions at 0, so code 5 selects position 4. Code 0
    // selects nothing.
    if (genre != 0) Combo(this, kGenre).SetCurSel(static_cast<int>(genre) - 1);
  } else {
    for (int id : kDiscTextIds) SetDlgItemText(id, "");
    for (int id : {kLanguage, kCharCode, kGenre}) Combo(this, id).SetCurSel(-1);
  }
  for (int id : kDiscTextIds) Enable(this, id, on);
  for (int id : {kLanguage, kCharCode, kGenre}) Enable(this, id, on);
}

// A new language also presets the character code. The language whose value equals the number in
// string 6133 gets entry 0 and the others get entry 1; the user can still change it afterwards.
BOOL CMorePropDisc::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kLanguage && HIWORD(wp) == CBN_SELCHANGE) {
    const int at = Combo(this, kLanguage).GetCurSel();
    if (at >= 0 && at < static_cast<int>(m_languages.size())) {
      const DWORD switching = static_cast<DWORD>(std::strtoul(Str(6133).GetString(), nullptr, 10));
      Combo(this, kCharCode).SetCurSel(m_languages[static_cast<size_t>(at)].second == switching ? 0 : 1);
    }
    return TRUE;
  }
  return CCompPage::OnCommand(wp, lp);
}

// Stores nothing while the CD-Text bit is off, even if the page was opened. The bit is the live
// one that the disc page flips.
BOOL CMorePropDisc::Apply() {
  if (!m_initialised || !(m_dialog.m_flags & targetflag::kCdText)) return TRUE;
  SDiscCdTextPage page;
  for (size_t i = 0; i < 10; ++i) page.texts[i] = Text(this, kDiscTextIds[i]);
  // No selection is -1 and becomes character code 0.
  page.charCode = std::max(Combo(this, kCharCode).GetCurSel(), 0);
  const int language = Combo(this, kLanguage).GetCurSel();
  page.language = language >= 0 && language < static_cast<int>(m_languages.size())
                      ? static_cast<LONG>(m_languages[static_cast<size_t>(language)].second)
                      : 9;
  // Without a selected genre, -1 is passed on as the mark for none.
  const int genre = Combo(this, kGenre).GetCurSel();
  page.genre = genre >= 0 && genre < static_cast<int>(m_genres.size())
                   ? static_cast<LONG>(m_genres[static_cast<size_t>(genre)].second)
                   : -1;
  ApplyCompilationDiscCdText(m_dialog.m_toc, m_dialog.m_discTitle, page);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The title page
// ---------------------------------------------------------------------------

namespace {
constexpr int kPosition = 6770, kSourceNumber = 6771, kLength = 6772, kExtent = 6773, kColumn1 = 6774, kStart = 6776,
              kEnd = 7004, kIsrc = 7174, kCopy = 7012, kEmphasis = 7015, kMultiBit = 6826, kIcon = 6775;
constexpr int kIndexList = 6785, kPause = 6778, kPreGap = 6842;
}  // namespace

BOOL CPropTitle::OnInitDialog() {
  CCompPage::OnInitDialog();
  m_initialised = FALSE;
  const int sub = m_dialog.m_subKind;
  m_start.SubclassDlgItem(kStart, this);
  m_end.SubclassDlgItem(kEnd, this);
  m_isrc.SubclassDlgItem(kIsrc, this);
  // Disabling the ISRC edit also makes Fill leave it empty and Apply pass an empty code.
  if (sub == 10 || sub == 11 || sub == 12) {
    Enable(this, kIsrc, FALSE);
  } else {
    m_isrc.SetKind(CAttribEdit::kCode, 0);
    m_isrc.SetMaxChars(12);
  }
  SetIcon(this, kIcon, SubKindIcon(sub, m_dialog.m_targetFlags, TRUE));
  if (sub != 4) Enable(this, kCopy, FALSE);
  if (sub != 10) {
    Enable(this, kEmphasis, FALSE);
    Enable(this, kMultiBit, FALSE);
  }
  m_initialised = TRUE;
  Fill();
  return TRUE;
}

// Loads the page from the row's track. RowTrack returns only tracks with an index entry, which is
// why m_indexes[0] can be read below without a check.
void CPropTitle::Fill() {
  const CCdxTrack* track = m_dialog.RowTrack();
  if (track == nullptr) {
    // No such track: nothing to show or store.
    for (int id : {kStart, kEnd, kIsrc, kCopy, kEmphasis, kMultiBit}) Enable(this, id, FALSE);
    return;
  }
  CString n;
  n.Format(Str(6511), m_dialog.m_track + 1);
  SetDlgItemText(kPosition, n);
  n.Format(Str(6511), track->m_sourcePosition + 1);
  SetDlgItemText(kSourceNumber, n);
  SetDlgItemText(kLength, TimeText(comptrack::Length(*track)));
  SetDlgItemText(kExtent, TimeText(comptrack::Extent(*track)));
  SetDlgItemText(kColumn1, m_dialog.m_column1);
  // The limit is one hour at 75 blocks a second, 270000 blocks. From there on the edits need the
  // long mask, and it must be set before the text is written.
  const BOOL longMask = comptrack::Extent(*track) >= 60u * 60u * 75u;
  m_start.ResetFormat(longMask);
  m_end.ResetFormat(longMask);
  // The start shown is that of the first index, so the track's start plus its leading gap. The end
  // is counted from the track's start without that offset.
  const DWORD start = static_cast<DWORD>(comptrack::Start(*track)) + track->m_indexes[0];
  m_start.SetWindowText(EditTime(start));
  m_end.SetWindowText(EditTime(static_cast<DWORD>(comptrack::Start(*track)) + comptrack::Length(*track)));
  if (IsEnabled(this, kIsrc)) {
    // The field may hold twelve characters with no terminator, so the length is given explicitly
    // and a shorter code is cut afterwards.
    CString isrc(reinterpret_cast<const char*>(track->m_isrc), 12);
    isrc = CString(isrc.GetString());  // up to the first zero byte
    m_isrc.UpdateText(isrc.ToStdString());
  }
  // Copy and emphasis come from the track's flag word, the multisession box from the target's.
  Check(this, kCopy, (m_dialog.m_flags & comptrack::kCopyPermitted) != 0);
  Check(this, kEmphasis, (m_dialog.m_flags & comptrack::kPreEmphasis) != 0);
  Check(this, kMultiBit, (m_dialog.m_targetFlags & targetflag::kMultiSession) != 0);
}

BOOL CPropTitle::Apply() {
  if (!m_initialised) return TRUE;
  CCdxTrack* track = m_dialog.RowTrack();
  if (track == nullptr) return TRUE;
  STitlePage page;
  page.isrc = IsEnabled(this, kIsrc) ? m_isrc.GetText() : CString();
  page.copyPermitted = Checked(this, kCopy);
  page.preEmphasis = Checked(this, kEmphasis);
  page.multiSession = Checked(this, kMultiBit);
  page.start = Text(this, kStart);
  page.end = Text(this, kEnd);
  // The checks run on a copy of the track and of both flag words. If ApplyTitlePage refuses the
  // input, the dialog's data is unchanged and the user can correct it and press OK again.
  CCdxTrack copy = *track;
  copy.m_cdText.Copy(track->m_cdText);
  DWORD flags = m_dialog.m_flags, target = m_dialog.m_targetFlags;
  if (!ApplyTitlePage(copy, flags, target, m_dialog.m_freeBlocks, page)) {
    m_dialog.Show(4409, MB_ICONERROR);
    return FALSE;
  }
  *track = copy;
  m_dialog.m_flags = flags;
  m_dialog.m_targetFlags = target;
  return TRUE;
}

// Called by the compression page after a change of file type. It shows the codec of the first
// track of the first session, not that of the row, with WMA standing in when there is no track.
void CPropTitle::RefreshIcon() {
  if (!m_initialised) return;
  const CCdxTrack* first = m_dialog.FirstTrack();
  SetIcon(this, kIcon, FileTypeIcon(first != nullptr ? first->m_codec : kFileWma));
}

// ---------------------------------------------------------------------------
// The index page
// ---------------------------------------------------------------------------

BOOL CPropIndex::OnInitDialog() {
  CCompPage::OnInitDialog();
  m_initialised = FALSE;
  m_list.SubclassDlgItem(kIndexList, this);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  SetIcon(this, kIcon, SubKindIcon(m_dialog.m_subKind, m_dialog.m_targetFlags, TRUE));
  const int sub = m_dialog.m_subKind;
  m_pause.SubclassDlgItem(kPause, this);
  m_preGap.SubclassDlgItem(kPreGap, this);
  // The state of the pause edit decides in Apply whether the times are stored, so these sub kinds
  // keep theirs.
  if (sub == 10 || sub == 11 || sub == 12) {
    Enable(this, kPause, FALSE);
    Enable(this, kPreGap, FALSE);
  }
  RECT r;
  m_list.GetClientRect(&r);
  // Each column gets a third, the last two 5 pixels less: a width of 300 gives 100, 95 and 95.
  const int w = r.right - r.left;
  m_list.InsertColumn(0, Str(6038), LVCFMT_LEFT, w / 3);
  m_list.InsertColumn(1, Str(6039), LVCFMT_RIGHT, w / 3 - 5);
  m_list.InsertColumn(2, Str(6041), LVCFMT_RIGHT, w / 3 - 5);
  m_pause.ResetFormat(FALSE);
  m_preGap.ResetFormat(FALSE);
  // This must come before Fill, which returns at once while the flag is FALSE.
  m_initialised = TRUE;
  Fill();
  return TRUE;
}

// Rebuilds the list and both edits from the track, replacing what was typed. The list is emptied
// before the track is looked up, so a missing track leaves no old rows behind.
void CPropIndex::Fill() {
  if (!m_initialised) return;
  CCdxTrack* track = m_dialog.RowTrack();
  m_list.DeleteAllItems();
  if (track == nullptr) {
    Enable(this, kPause, FALSE);
    Enable(this, kPreGap, FALSE);
    return;
  }
  const DWORD G = comptrack::Pause(*track);
  m_pause.SetWindowText(EditTime(G));
  // Index 0 holds pause and pre-gap together. With an index of 225 blocks and a pause of 150, the
  // edits show 00:02:00 and 00:01:00.
  m_preGap.SetWindowText(EditTime(track->IndexGet(0) - G));
  // Index 0 is covered by the edits, so the list starts at index 1 in row 0.
  for (DWORD i = 1; i < track->IndexTot(); ++i) {
    CString name;
    name.Format(Str(6042), i);
    const int row = m_list.InsertItem(static_cast<int>(i - 1), name);
    CString label, kind, position, length;
    m_dialog.m_toc.Description(label, kind, position, length, m_dialog.m_session, m_dialog.m_track, i, FALSE);
    m_list.SetItemText(row, 1, position);
    m_list.SetItemText(row, 2, length);
  }
}

BOOL CPropIndex::Apply() {
  if (!m_initialised) return TRUE;
  CCdxTrack* track = m_dialog.RowTrack();
  if (track == nullptr || !IsEnabled(this, kPause)) return TRUE;
  // The second argument tells whether the row is the first track of its session.
  ApplyIndexTimes(*track, m_dialog.m_track == 0, MSFTextToBlocks(Text(this, kPause)),
                  MSFTextToBlocks(Text(this, kPreGap)), m_dialog.m_freeBlocks);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Track CD-Text and audio-file tags
// ---------------------------------------------------------------------------

namespace {
// The title a page shows for an empty CD-Text title: the disc title less
// its first four characters.
CString FallbackTitle(const CString& discTitle) { return discTitle.GetLength() > 4 ? discTitle.Mid(4) : CString(); }
}  // namespace

BOOL CPropTCdText::OnInitDialog() {
  CCompPage::OnInitDialog();
  SetIcon(this, 6780, SubKindIcon(m_dialog.m_subKind, m_dialog.m_targetFlags, FALSE));
  const CCdxTrack* track = m_dialog.RowTrack();
  // Both conditions are needed: the target must carry CD-Text and the row must name a track.
  // Otherwise the fields stay empty and disabled.
  const BOOL on = (m_dialog.m_targetFlags & targetflag::kCdText) != 0 && track != nullptr;
  for (int id : kTitleIds) Enable(this, id, on);
  if (on && track->m_cdText.GetSize() > 0) {
    const CCdxTextTrack& t = track->m_cdText[0];
    const int slots[6] = {CCdxTextTrack::kTitle,    CCdxTextTrack::kPerformer, CCdxTextTrack::kSongwriter,
                          CCdxTextTrack::kComposer, CCdxTextTrack::kArranger,  CCdxTextTrack::kMessage};
    for (int i = 0; i < 6; ++i) SetDlgItemText(kTitleIds[i], t.m_texts[slots[i]]);
    // The substitute title is ordinary edit text, so Apply stores it like a typed one.
    if (t.m_texts[CCdxTextTrack::kTitle].IsEmpty()) SetDlgItemText(7013, FallbackTitle(m_dialog.m_discTitle));
  }
  return TRUE;
}

BOOL CPropTCdText::Apply() {
  if (!m_initialised) return TRUE;
  CCdxTrack* track = m_dialog.RowTrack();
  // The six edits are enabled together, so the title edit speaks for the whole page.
  if (track == nullptr || !IsEnabled(this, 7013)) return TRUE;
  ApplyCompilationTrackCdText(*track, {Text(this, 7013), Text(this, 7014), Text(this, 7175), Text(this, 7176),
                                       Text(this, 7177), Text(this, 7046)});
  return TRUE;
}

namespace {
constexpr int kTagIds[4] = {7013, 7014, 1264, 7015};
}

BOOL CATrackProp4::OnInitDialog() {
  CCompPage::OnInitDialog();
  const DWORD flags = m_dialog.m_targetFlags;
  // The first matching bit wins, in the order WAV, MP3, WMA. With none set the icon is cleared.
  UINT icon = 0;
  if (flags & targetflag::kWav) icon = 6735;
  else if (flags & targetflag::kMp3) icon = 6766;
  else if (flags & targetflag::kWma) icon = 6765;
  SetIcon(this, 6780, icon);
  const CCdxTrack* track = m_dialog.RowTrack();
  const BOOL on = (flags & (targetflag::kMp3 | targetflag::kWma)) != 0 && track != nullptr;
  if (on && track->m_cdText.GetSize() > 0) {
    const CCdxTextTrack& t = track->m_cdText[0];
    CString title = t.m_texts[CCdxTextTrack::kTitle];
    if (title.IsEmpty()) title = FallbackTitle(m_dialog.m_discTitle);
    SetDlgItemText(7013, title);
    SetDlgItemText(7014, t.m_texts[CCdxTextTrack::kPerformer]);
    SetDlgItemText(1264, t.m_texts[CCdxTextTrack::kMessage]);
  }
  // The album title comes from the disc's texts and is shown even if the track has no CD-Text.
  if (on && m_dialog.m_toc.m_albums.GetSize() > 0) {
    SetDlgItemText(7015, m_dialog.m_toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
  }
  for (int id : kTagIds) Enable(this, id, on);
  return TRUE;
}

// Texts are left in place when the type changes. Switching to an uncompressed type and back only
// disables and enables them, and Apply skips the page while they are disabled.
void CATrackProp4::Refresh(DWORD fileType) {
  if (!m_initialised) return;
  SetIcon(this, 6780, FileTypeIcon(fileType));
  const BOOL on = (fileType == kFileWma || fileType == kFileMp3) && m_dialog.RowTrack() != nullptr;
  for (int id : kTagIds) Enable(this, id, on);
}

BOOL CATrackProp4::Apply() {
  if (!m_initialised) return TRUE;
  CCdxTrack* track = m_dialog.RowTrack();
  if (track == nullptr || !IsEnabled(this, 7013)) return TRUE;
  ApplyTagPage(m_dialog.m_toc, *track, {Text(this, 7013), Text(this, 7014), Text(this, 1264), Text(this, 7015)});
  return TRUE;
}

// ---------------------------------------------------------------------------
// The compression page
// ---------------------------------------------------------------------------

namespace {
constexpr int kFileType = 7001, kMode = 7028, kBitRate = 1247;
}

// Each entry carries its rate as item data, so later lookups do not depend on text or position.
// Refilling drops the selection, so callers that want one call SelectRate afterwards.
void CCompProp::FillRates(DWORD fileType) {
  CComboBox& rates = Combo(this, kBitRate);
  rates.ResetContent();
  for (DWORD rate : BitRatesFor(fileType)) {
    CString text;
    text.Format("%d", static_cast<int>(rate));
    const int at = rates.AddString(text);
    rates.SetItemData(at, rate);
  }
}

void CCompProp::SelectRate(DWORD rate) {
  CComboBox& rates = Combo(this, kBitRate);
  // Cleared first, so a rate that the list does not offer ends with no selection, which Apply
  // passes on as -1.
  rates.SetCurSel(-1);
  for (int i = 0; i < rates.GetCount(); ++i) {
    if (rates.GetItemData(i) == rate) rates.SetCurSel(i);
  }
}

BOOL CCompProp::OnInitDialog() {
  CCompPage::OnInitDialog();
  CCdxTrack* first = m_dialog.FirstTrack();
  // The position of a name is the mode number, as the track's quality value is used directly as
  // the selection.
  for (UINT id = 7495; id <= 7502; ++id) Combo(this, kMode).AddString(Str(id));
  if (first == nullptr) {
    for (int id : {kFileType, kMode, kBitRate}) Enable(this, id, FALSE);
    return TRUE;
  }
  const DWORD type = first->m_codec;
  FillRates(type);
  CComboBox& types = Combo(this, kFileType);
  for (const auto& [text, value] : FileTypeChoices(m_dialog.m_wmaAvailable, m_dialog.m_mp3Available)) {
    const int at = types.AddString(Str(text));
    types.SetItemData(at, static_cast<DWORD_PTR>(value));
  }
  // These are the item data values of the type combo: 0 for WMA, 1 for MP3, 2 for the rest. The
  // list varies with the available encoders, so the entry is found by value and not by position.
  const int wanted = type == kFileWma ? 0 : type == kFileMp3 ? 1 : 2;
  for (int i = 0; i < types.GetCount(); ++i) {
    if (static_cast<int>(types.GetItemData(i)) == wanted) types.SetCurSel(i);
  }
  const int mode = static_cast<int>(first->m_avInfo.GetQuality());
  if (type == kFileWma) {
    Enable(this, kMode, FALSE);
    SetIcon(this, kIcon, 6765);
  } else if (type == kFileMp3) {
    SetIcon(this, kIcon, 6766);
    Combo(this, kMode).SetCurSel(mode);
    if (!ModeTakesBitRate(mode)) Enable(this, kBitRate, FALSE);
  } else {
    Enable(this, kBitRate, FALSE);
    Enable(this, kMode, FALSE);
    SetIcon(this, kIcon, 6735);
  }
  SelectRate(first->m_avInfo.GetAudioBitRate());
  return TRUE;
}

// Applies a new file type at once to the TOC copy's first track and the target flags, then brings
// the controls in line. Cancelling still discards it, as the caller takes the copies back only
// after IDOK.
void CCompProp::TypeChosen() {
  CCdxTrack* first = m_dialog.FirstTrack();
  CComboBox& types = Combo(this, kFileType);
  const int at = types.GetCurSel();
  if (first == nullptr || at < 0) return;
  // The type returned here, not the entry picked, drives everything below. Quality and bit rate
  // are read from the track after this call.
  const DWORD type = ChooseFileType(*first, m_dialog.m_targetFlags, static_cast<int>(types.GetItemData(at)),
                                    m_dialog.m_mp3Available);
  SetIcon(this, kIcon, FileTypeIcon(type));
  const int mode = static_cast<int>(first->m_avInfo.GetQuality());
  if (type == kFileWma) {
    Enable(this, kBitRate, TRUE);
    FillRates(type);
    SelectRate(first->m_avInfo.GetAudioBitRate());
    Combo(this, kMode).SetCurSel(-1);
    Enable(this, kMode, FALSE);
  } else if (type == kFileMp3) {
    Enable(this, kMode, TRUE);
    Combo(this, kMode).SetCurSel(mode);
    // The rate list belongs to the file type, so it is refilled before a rate is looked up in it.
    FillRates(type);
    if (ModeTakesBitRate(mode)) {
      Enable(this, kBitRate, TRUE);
      SelectRate(first->m_avInfo.GetAudioBitRate());
    } else {
      Combo(this, kBitRate).SetCurSel(-1);
      Enable(this, kBitRate, FALSE);
    }
  } else {
    Combo(this, kBitRate).SetCurSel(-1);
    Enable(this, kBitRate, FALSE);
    Combo(this, kMode).SetCurSel(-1);
    Enable(this, kMode, FALSE);
  }
  // Both calls return at once if their page has not been opened.
  m_dialog.m_propSheet.m_title.RefreshIcon();
  m_dialog.m_propSheet.m_tags.Refresh(type);
}

// Going back to a mode with a bit rate selects the track's stored rate, not the one last picked in
// the combo, because picking a rate changes nothing until Apply.
void CCompProp::ModeChosen() {
  const int mode = Combo(this, kMode).GetCurSel();
  if (ModeTakesBitRate(mode)) {
    Enable(this, kBitRate, TRUE);
    const CCdxTrack* first = m_dialog.FirstTrack();
    if (first != nullptr) SelectRate(first->m_avInfo.GetAudioBitRate());
  } else {
    Combo(this, kBitRate).SetCurSel(-1);
    Enable(this, kBitRate, FALSE);
  }
}

BOOL CCompProp::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == CBN_SELCHANGE && LOWORD(wp) == kFileType) {
    TypeChosen();
    return TRUE;
  }
  if (HIWORD(wp) == CBN_SELCHANGE && LOWORD(wp) == kMode) {
    ModeChosen();
    return TRUE;
  }
  return CCompPage::OnCommand(wp, lp);
}

BOOL CCompProp::Apply() {
  if (!m_initialised) return TRUE;
  CCdxTrack* first = m_dialog.FirstTrack();
  if (first == nullptr) return TRUE;
  SCompressionPage page;
  // The enabled states go along with the values, so that the rule can tell a field that does not
  // apply from one without a selection.
  page.bitRateEnabled = IsEnabled(this, kBitRate);
  const int at = Combo(this, kBitRate).GetCurSel();
  page.bitRate = at >= 0 ? static_cast<LONG>(Combo(this, kBitRate).GetItemData(at)) : -1;
  page.modeEnabled = IsEnabled(this, kMode);
  page.mode = std::max(Combo(this, kMode).GetCurSel(), 0);
  ApplyCompressionPage(*first, page);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

CPropSheet::CPropSheet(CPropAudio& d)
    : CPropertySheet(128U),
      m_index(d),
      m_title(d),
      m_disc(d),
      m_moreDisc(d),
      m_trackText(d),
      m_compression(d),
      m_tags(d) {}

// The base receives a reference to m_propSheet before that member is constructed, so it may only
// keep it at this point. All pages exist as members of the sheet; only those chosen for the row
// are added.
CPropAudio::CPropAudio(CWnd* parent, int rowKind, int subKind)
    : CPropertyHost(m_propSheet, parent), m_rowKind(rowKind), m_subKind(subKind), m_propSheet(*this) {
  for (ECompPage page : CompilationPages(rowKind, subKind)) {
    CCompPage* p = nullptr;
    switch (page) {
      case ECompPage::kDisc: p = &m_propSheet.m_disc; break;
      case ECompPage::kMoreDisc: p = &m_propSheet.m_moreDisc; break;
      case ECompPage::kTitle: p = &m_propSheet.m_title; break;
      case ECompPage::kTrackCdText: p = &m_propSheet.m_trackText; break;
      case ECompPage::kIndex: p = &m_propSheet.m_index; break;
      case ECompPage::kFileTags: p = &m_propSheet.m_tags; break;
      case ECompPage::kCompression: p = &m_propSheet.m_compression; break;
    }
    m_propSheet.AddPage(p);
    // OnOK asks this flag to tell pages that belong to the row from those that merely exist.
    p->m_added = TRUE;
  }
}

BOOL CPropAudio::OnInitDialog() { return CPropertyHost::OnInitDialog(); }

// The pointer leads into m_toc, so changes through it reach the dialog's copy directly. It must
// not be kept across changes to the TOC's sessions or tracks.
CCdxTrack* CPropAudio::RowTrack() {
  if (m_session >= m_toc.SessionTot()) return nullptr;
  CCdxSession& session = m_toc.SessionGet(m_session);
  if (m_track >= session.TrackTot()) return nullptr;
  CCdxTrack& track = session.TrackGet(m_track);
  return track.IndexTot() > 0 ? &track : nullptr;
}

CCdxTrack* CPropAudio::FirstTrack() {
  if (m_toc.SessionTot() == 0 || m_toc.SessionGet(0).TrackTot() == 0) return nullptr;
  return &m_toc.SessionGet(0).TrackGet(0);
}

void CPropAudio::Show(UINT id, UINT flags) const {
  // A message callback replaces the message box and gets no flags, only the id.
  if (message) message(id, CString(), 0);
  else AfxMessageBox(id, flags);
}

// Applies the pages and ends with IDOK when the caller should take the copies back, or with 0 when
// it should not. The CD-Text and tag pages come before the title page, whose refusal leaves the
// dialog open; what they stored is written again at the next OK.
void CPropAudio::OnOK() {
  CPropSheet& s = m_propSheet;
  if (m_rowKind == kTargetRow) {
    if (!s.m_disc.Apply()) {
      EndDialog(0);
      return;
    }
    if (m_subKind == 4 || m_subKind == 7) EndDialog(s.m_moreDisc.Apply() ? IDOK : 0);
    else EndDialog(IDOK);
    return;
  }
  BOOL text = FALSE;
  if (m_subKind == 4) {
    text = s.m_trackText.Apply();
  } else {
    text = s.m_tags.m_added ? s.m_tags.Apply() : FALSE;
    // Either page is enough for success, and the compression page is applied whatever the tag page
    // returned.
    if (m_subKind == 10 && s.m_compression.m_added && s.m_compression.Apply()) text = TRUE;
  }
  if (m_subKind != 4 && m_subKind != 10) {
    if (!s.m_title.Apply()) return;  // the dialog stays open
    EndDialog(IDOK);
    return;
  }
  // The text, tag and compression pages return TRUE even when they store nothing, so this is
  // reached only for sub kind 10 with neither of its two pages added.
  if (!text) {
    EndDialog(0);
    return;
  }
  if (!s.m_title.Apply()) return;
  if (s.m_index.m_added) {
    s.m_index.Fill();
    EndDialog(s.m_index.Apply() ? IDOK : 0);
    return;
  }
  EndDialog(IDOK);
}
