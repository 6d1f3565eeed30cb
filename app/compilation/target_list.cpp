/*
 * Keeps the list of target TOCs of a compilation and edits it through drops, moves and deletions.
 * DropFromSource and MoveRows first test the request with DropAllowed or MoveAllowed and with
 * CapacityRefuses. Then NewDiscTarget or NewFileTarget makes a target, or InsertTrack places
 * tracks one by one, and RefreshTargetRows settles the names at the end. The kinds of targets and
 * sessions are worked out from the TOCs at each use and not stored. The list never becomes empty:
 * a single TOC without sessions stands for no targets. Messages are collected in m_events.
 */
#include "compilation/target_list.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace compilation {

namespace {

// A kind outside the two lists gives type 0, which SessionKind reads as an audio session.
DWORD SessionTypeOfKind(DWORD kind) {
  switch (kind) {
    case 1:
    case 5:
    case 8: return 1;
    case 2:
    case 6:
    case 9: return 2;
    default: return 0;
  }
}

// Modes other than 1 and 2 count as audio, so a single track never yields a mixed or file kind.
DWORD TrackKind(DWORD mode) { return mode == 1 ? kSubDataMode1 : mode == 2 ? kSubDataMode2 : kSubAudioDisc; }

bool IsData(DWORD k) { return k == kSubDataMode1 || k == kSubDataMode2; }

std::string Num(DWORD v) { return std::to_string(v); }

std::string TrackTitle(const CCdxTrack& t) {
  return t.m_cdText.GetSize() ? std::string(static_cast<LPCTSTR>(t.m_cdText[0].m_texts[CCdxTextTrack::kTitle])) : "";
}

std::string AlbumTitle(const CCdxTOC* disc) {
  if (disc == nullptr || disc->m_albums.GetSize() == 0) return "";
  return static_cast<LPCTSTR>(disc->m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
}

// The name of a target lives in m_text2. NewDiscTarget and NewFileTarget may leave it empty, and
// RefreshTargetRows then fills it.
std::string Display(const CCdxTOC& toc) { return static_cast<LPCTSTR>(toc.m_text2); }

}  // namespace

TargetArrangement::TargetArrangement(std::vector<CCdxTOC>& tocs, ArrangeSettings settings)
    : m_tocs(tocs), m_settings(std::move(settings)) {
  // From here on the list has at least one entry. DeleteTarget and RemoveTrackAt restore this
  // after an erase, and the methods that make targets rely on it when they write to entry 0.
  if (m_tocs.empty()) m_tocs.emplace_back();
}

// A lone TOC without sessions counts as no target. Loops therefore run to this count and not to
// the size of the vector, which would be 1 for an empty arrangement.
DWORD TargetArrangement::TargetCount() const {
  if (m_tocs.size() == 1 && m_tocs[0].SessionTot() == 0) return 0;
  return static_cast<DWORD>(m_tocs.size());
}

// The result is also the place where NewDiscTarget inserts. File targets are appended at the end,
// so discs stay in front of files.
DWORD TargetArrangement::DiscTargetCount() const {
  DWORD n = 0;
  for (DWORD i = 0; i < TargetCount(); ++i)
    if (TargetKind(m_tocs[i]) < kSubAudioFile) ++n;
  return n;
}

// An invalid target number throws std::out_of_range here, so callers check the number first.
DWORD TargetArrangement::TrackCount(DWORD target) const { return m_tocs.at(target).TrackTot(); }

bool TargetArrangement::IsPlaceholder(const CCdxSession& s) { return s.m_type == 4 && s.TrackTot() == 0; }

// The session type gives the mode, and the tracks tell whether the session is mixed. A type 1
// session with track modes 1, 0, 0 is kSubMixedMode1, and with mode 1 alone it is kSubDataMode1.
// Type 0 is audio whatever the tracks are.
DWORD TargetArrangement::SessionKind(const CCdxSession& s) {
  if (IsPlaceholder(s)) return kSubPlaceholder;
  bool audio = false;
  for (DWORD t = 0; t < s.TrackTot(); ++t) audio = audio || s.TrackGet(t).m_mode == 0;
  if (s.m_type == 1) return audio ? kSubMixedMode1 : kSubDataMode1;
  if (s.m_type == 2) return audio ? kSubMixedMode2 : kSubDataMode2;
  return kSubAudioDisc;
}

// A format bit makes the target a file, whose kind comes from its first track or, without tracks,
// from its session type. Otherwise the sessions other than placeholders decide: none gives an
// audio disc, one gives its own kind, more give kSubTwoSessions. An audio session followed by a
// placeholder is therefore still an audio disc.
DWORD TargetArrangement::TargetKind(const CCdxTOC& toc) {
  if (TargetFlags(toc) & kFormatBits) {
    DWORD mode = 0;
    if (toc.SessionTot() && toc.SessionGet(0).TrackTot()) mode = toc.SessionGet(0).TrackGet(0).m_mode;
    else if (toc.SessionTot()) mode = toc.SessionGet(0).m_type;
    return mode == 1 ? kSubTrackFileMode1 : mode == 2 ? kSubTrackFileMode2 : kSubAudioFile;
  }
  std::vector<DWORD> kinds;
  for (DWORD s = 0; s < toc.SessionTot(); ++s)
    if (!IsPlaceholder(toc.SessionGet(s))) kinds.push_back(SessionKind(toc.SessionGet(s)));
  if (kinds.empty()) return kSubAudioDisc;
  if (kinds.size() > 1) return kSubTwoSessions;
  return kinds[0];
}

std::vector<TargetRow> TargetArrangement::Rows() const {
  std::vector<TargetRow> rows;
  for (DWORD n = 0; n < TargetCount(); ++n) {
    const CCdxTOC& toc = m_tocs[n];
    DWORD kind = TargetKind(toc);
    TargetRow row;
    row.text = Display(toc);
    row.ref.kind = kind >= kSubAudioFile ? kRowTrack : kRowTarget;
    row.ref.SetTarget(n);
    row.ref.subKind = kind;
    row.ref.mark = (TargetFlags(toc) & kFlagMarked) ? 1 : 2;
    // A file target is shown as one track row without children, and its identity is taken from its
    // first track.
    if (kind >= kSubAudioFile) {
      if (toc.SessionTot() && toc.SessionGet(0).TrackTot())
        row.ref.identity = static_cast<DWORD>(toc.SessionGet(0).TrackGet(0).m_medium.GetState());
      rows.push_back(row);
      continue;
    }
    // On a target row the session field holds the number of sessions, and on a session row the
    // track field holds the number of tracks. On the rows below them the same fields hold
    // positions.
    row.ref.SetSession(toc.SessionTot());
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      const CCdxSession& session = toc.SessionGet(s);
      TargetRow srow;
      srow.ref.kind = kRowSession;
      srow.ref.SetTarget(n);
      srow.ref.SetSession(s);
      srow.ref.SetTrack(session.TrackTot());
      srow.ref.subKind = SessionKind(session);
      srow.text = m_settings.texts.sessionText;
      for (DWORD t = 0; t < session.TrackTot(); ++t) {
        const CCdxTrack& track = session.TrackGet(t);
        TargetRow trow;
        trow.ref.kind = kRowTrack;
        trow.ref.SetTarget(n);
        trow.ref.SetSession(s);
        trow.ref.SetTrack(t);
        trow.ref.subKind = TrackKind(track.m_mode);
        trow.ref.identity = static_cast<DWORD>(track.m_medium.GetState());
        std::string title = TrackTitle(track);
        // The text falls back in steps: the CD-Text title, then the fixed text for audio tracks,
        // then the kind text of the TOC's description for other tracks.
        if (title.empty() && track.m_mode == 0) title = m_settings.texts.audioTrackText;
        if (title.empty()) {
          CString name, kind, address, length;
          toc.Description(name, kind, address, length, s, t, static_cast<DWORD>(-1), FALSE);
          title = static_cast<LPCTSTR>(kind);
        }
        char buf[32];
        // Track numbers are shown from 1 with at least two digits, so position 6 gives "07 ".
        std::snprintf(buf, sizeof buf, "%02u ", t + 1);
        trow.text = buf + title;
        for (DWORD i = 0; i < track.IndexTot(); ++i) {
          TargetRow irow;
          irow.ref.kind = kRowIndex;
          irow.ref.SetTarget(n);
          irow.ref.SetSession(s);
          irow.ref.SetTrack(t);
          irow.ref.SetIndex(i);
          irow.ref.subKind = trow.ref.subKind;
          trow.children.push_back(irow);
        }
        srow.children.push_back(std::move(trow));
      }
      row.children.push_back(std::move(srow));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows that create targets are decided by the drag and the settings alone. For a row of an
// existing target, the kind of the target, the kind of the session hit and the kind of the drag
// decide together. InsertTrack depends on these rules and does not repeat them.
bool TargetArrangement::DropAllowed(const DropPlace& place, const SourceDrag& drag) const {
  DWORD k = drag.kind;
  switch (place.kind) {
    case PlaceKind::None: return false;
    case PlaceKind::NewDisc: return true;
    case PlaceKind::FilesGroup: return true;
    case PlaceKind::WavFiles: return k == kSubAudioDisc;
    case PlaceKind::Mp3Files: return k == kSubAudioDisc && m_settings.mp3Available;
    case PlaceKind::WmaFiles: return k == kSubAudioDisc && m_settings.wmaAvailable;
    case PlaceKind::DataFiles: return k != kSubAudioDisc;
    case PlaceKind::MpegFiles: return k == kSubDataMode2 && drag.mpeg;
    default: break;
  }
  if (place.target >= TargetCount()) return false;
  const CCdxTOC& toc = m_tocs[place.target];
  DWORD h = TargetKind(toc);
  if (h >= kSubAudioFile) return false;
  // A placeholder row stands for its target, a target row for its first session.
  bool targetRow = place.kind == PlaceKind::Target ||
                   (place.kind == PlaceKind::Session && place.session < toc.SessionTot() &&
                    IsPlaceholder(toc.SessionGet(place.session)));
  DWORD session = targetRow ? 0 : place.session;
  if (session >= toc.SessionTot()) return false;
  DWORD s = SessionKind(toc.SessionGet(session));
  DWORD tracks = toc.SessionGet(session).TrackTot();
  // With two sessions present a drag has to match the kind of the session it hits. A drop on the
  // target row is compared with the first session.
  if (h == kSubTwoSessions) return k == s;
  if (h == kSubMixedMode1 || h == kSubMixedMode2) return k == kSubAudioDisc;
  if (h != kSubAudioDisc && (k == kSubMixedMode1 || k == kSubMixedMode2)) return false;
  // On the target row the audio goes into a session of its own. On the session itself it would
  // make a mixed session, which is allowed only while that session holds exactly one track.
  if (IsData(h) && k == kSubAudioDisc) return targetRow || tracks == 1;
  // The reverse case: on the target row data can open a second session, but inside the audio
  // session only a single track is taken, because it becomes the leading data track of a mixed
  // session.
  if (h == kSubAudioDisc && IsData(k)) return targetRow || drag.singleTrack;
  return true;
}

void TargetArrangement::Log(UINT id, int type, std::vector<std::string> args) {
  m_events.push_back({id, type, std::move(args)});
}

// Builds a disc target with one empty session typed after the drag, copies album texts and catalog
// from the first track's disc, and returns the new target's position. The tracks are added
// afterwards by InsertTrack.
DWORD TargetArrangement::NewDiscTarget(DWORD dragKind, const DroppedTrack* first) {
  CCdxTOC toc;
  TargetFlags(toc) = kFlagMarked | NewTargetFlags(m_settings.newTarget);
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = SessionTypeOfKind(dragKind);
  toc.m_sessions.Add(session);
  const CCdxTOC* source = first ? first->disc : nullptr;
  if (source && ((TargetFlags(toc) & kFlagCdText) || source->m_albums.GetSize())) {
    toc.m_albums.Copy(source->m_albums);
    for (INT_PTR i = 0; i < toc.m_albums.GetSize(); ++i) {
      if (toc.m_albums[i].m_languageCode == 0) {
        toc.m_albums[i].m_languageCode = 9;
        toc.m_albums[i].m_characterCode = 1;
      }
    }
    std::string title = AlbumTitle(source);
    if (!title.empty()) {
      std::string name = DerivedTargetName(title, m_settings.texts.discBase);
      // The new target is not in the list yet, so passing the count as the target number excludes
      // no row from the comparison. A clash is only logged here, and RefreshTargetRows settles the
      // final name.
      if (!IsNameUnique(name, TargetCount())) Log(6605, 1, {name});
      toc.m_text2 = CString(name.c_str());
    }
  }
  if (source && source->m_catalogValid) {
    std::copy(std::begin(source->m_catalog), std::end(source->m_catalog), toc.m_catalog);
    TargetFlags(toc) |= kFlagCatalog;
  }
  // An empty name stays empty without an extension. RefreshTargetRows recognises a target without
  // a name by that and gives it a numbered one.
  if (!toc.m_text2.IsEmpty()) toc.m_text2 += m_settings.texts.imageExt.c_str();
  if (!(TargetFlags(toc) & kFlagNoPlaceholder)) {
    CCdxSession placeholder;
    placeholder.m_type = 4;
    toc.m_sessions.Add(placeholder);
  }
  // Discs stay ahead of file targets: with two discs and three files the new disc gets position 2,
  // and the files move up by one.
  DWORD at = DiscTargetCount();
  if (TargetCount() == 0) {
    m_tocs[0] = toc;
    return 0;
  }
  m_tocs.insert(m_tocs.begin() + at, toc);
  return at;
}

// Makes one file target for one track. The row dropped on picks the format. The group row has no
// format of its own, so there audio gets the default format and data gets MPEG or the WAV bit.
DWORD TargetArrangement::NewFileTarget(const DropPlace& place, const SourceDrag& drag, const DroppedTrack& dropped) {
  CCdxTOC toc;
  DWORD flags = kFlagMarked | NewTargetFlags(m_settings.newTarget);
  DWORD mode = dropped.track.m_mode;
  bool mpeg = drag.mpeg && IsMpegTrack(dropped.track);
  DWORD defaultBit = m_settings.defaultAudioKind == 1   ? kFlagMp3
                     : m_settings.defaultAudioKind == 0 ? kFlagWma
                                                        : kFlagWav;
  switch (place.kind) {
    case PlaceKind::WavFiles:
    case PlaceKind::DataFiles: flags |= kFlagWav; break;
    case PlaceKind::Mp3Files: flags |= kFlagMp3; break;
    case PlaceKind::WmaFiles: flags |= kFlagWma; break;
    // A track that is not MPEG still becomes a target on the MPEG row, with the WAV bit in place
    // of the MPEG bit.
    case PlaceKind::MpegFiles: flags |= mpeg ? kFlagMpeg : kFlagWav; break;
    default: flags |= mode == 0 ? defaultBit : mpeg ? kFlagMpeg : kFlagWav; break;
  }
  TargetFlags(toc) = flags;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = mode <= 2 ? mode : 0;
  session.m_tracks.Add(dropped.track);
  toc.m_sessions.Add(session);
  if (dropped.disc) {
    toc.m_albums.Copy(dropped.disc->m_albums);
    if (dropped.disc->m_catalogValid) {
      std::copy(std::begin(dropped.disc->m_catalog), std::end(dropped.disc->m_catalog), toc.m_catalog);
      TargetFlags(toc) |= kFlagCatalog;
    }
  }
  if (dropped.track.m_cdText.GetSize()) {
    const CCdxTextTrack& text = dropped.track.m_cdText[0];
    std::string joined = std::string(static_cast<LPCTSTR>(text.m_texts[CCdxTextTrack::kPerformer])) + " - " +
                         static_cast<LPCTSTR>(text.m_texts[CCdxTextTrack::kTitle]);
    // TargetKind reads the flags and the first track, so both have to be in the TOC before the
    // base name is worked out.
    std::string name = DerivedTargetName(joined, TargetBaseName(flags, TargetKind(toc), m_settings.texts));
    if (!IsNameUnique(name, TargetCount())) Log(6605, 1, {name});
    toc.m_text2 = CString(name.c_str());
  }
  if (TargetCount() == 0) {
    m_tocs[0] = toc;
    return 0;
  }
  m_tocs.push_back(toc);
  return static_cast<DWORD>(m_tocs.size() - 1);
}

// Places one track and moves the cursor behind it; the result tells whether the track was cut to
// fit. The target's kind is worked out anew on each call because the track before may have changed
// it, for example from audio to two sessions.
bool TargetArrangement::InsertTrack(DWORD n, const DropPlace& place, Cursor& cursor, CCdxTrack track) {
  CCdxTOC& toc = m_tocs[n];
  DWORD w = TargetKind(toc);
  DWORD k = TrackKind(track.m_mode);
  bool targetRow = place.kind == PlaceKind::Target ||
                   (place.kind == PlaceKind::Session && place.session < toc.SessionTot() &&
                    IsPlaceholder(toc.SessionGet(place.session)));
  DWORD placeholder = toc.SessionTot() && IsPlaceholder(toc.SessionGet(toc.SessionTot() - 1)) ? 1 : 0;
  DWORD real = toc.SessionTot() - placeholder;
  // The placeholder is left out of the range, so the cursor cannot point at it. Without a real
  // session the index is 0.
  DWORD session = std::min(cursor.session, real ? real - 1 : 0);
  DWORD position = cursor.position;

  if (w == kSubAudioDisc && IsData(k) && (targetRow || real == 0)) {
    // Data on the target row of an audio disc reuses a first session that is empty or missing.
    // Only an audio session that already has tracks leads to a second session.
    if (real == 0 || SessionKind(toc.SessionGet(0)) != kSubAudioDisc || toc.SessionGet(0).TrackTot() == 0) {
      // An empty first session takes the data as it is.
      if (real == 0) {
        CCdxSession s;
        toc.m_sessions.InsertAt(0, s);
      }
      toc.SessionGet(0).m_type = SessionTypeOfKind(k);
      session = 0;
    } else {
      CCdxSession s;
      s.m_type = SessionTypeOfKind(k);
      // Position 1 is behind the audio and ahead of a placeholder: audio, placeholder becomes
      // audio, data, placeholder.
      toc.m_sessions.InsertAt(1, s);
      Log(6078, 0, {Num(n + 1)});
      session = 1;
      position = 0;
    }
  } else if (IsData(w) && k == kSubAudioDisc && targetRow && toc.SessionGet(0).TrackTot() != 0) {
    CCdxSession s;
    s.m_type = 0;
    // The audio session goes in front of the data session, so the disc has the same order as when
    // data joins audio.
    toc.m_sessions.InsertAt(0, s);
    Log(6078, 0, {Num(n + 1)});
    session = 0;
    position = 0;
  } else if (w == kSubTwoSessions) {
    // The kind of the track picks the session: audio goes to the one that holds audio, normally
    // the first, and data to the other. When that is not the cursor's session, the track is
    // appended to it. With three audio and two data tracks and the cursor in the audio session, a
    // data track goes to session 1, position 2.
    DWORD wanted = k == kSubAudioDisc ? 0 : 1;
    if (SessionKind(toc.SessionGet(0)) != kSubAudioDisc) wanted = 1 - wanted;
    if (session != wanted) position = toc.SessionGet(wanted).TrackTot();
    session = wanted;
  } else if (w == kSubAudioDisc && IsData(k)) {
    // Changing the session type turns the audio session into a mixed one as soon as the data track
    // is in it, and that track has to come first.
    toc.SessionGet(session).m_type = SessionTypeOfKind(k);
    position = 0;
    Log(6081, 0, {Num(n + 1)});
  } else if ((w == kSubMixedMode1 || w == kSubMixedMode2 || IsData(w)) && k == kSubAudioDisc) {
    // Audio must not go ahead of the data track. If the session is still empty, the limit below
    // brings the position back to 0.
    position = std::max<DWORD>(position, 1);
  } else if ((w == kSubMixedMode1 || w == kSubMixedMode2) && IsData(k)) {
    position = 0;  // a mixed session holds its data track first
  }
  // The reference is taken after the session insertions above, since those can move the sessions
  // in memory.
  CCdxSession& target = toc.SessionGet(session);
  position = std::min(position, target.TrackTot());

  // The pause and the cut change the local copy of the track, so both have to happen before
  // InsertAt copies it into the session.
  if (position == 0 && session == 0 && (TargetFlags(toc) & kFormatBits) == 0) ApplyFirstPause(track);
  bool cut = false;
  if (TargetFlags(toc) & kFlagCutToCapacity) {
    DWORD used = toc.TOCSize(nullptr);
    // The sum is formed in 64 bits so that it cannot wrap. With a capacity of 1000 and 900 in use,
    // a track of 150 is cut, and one of 100 fits as it is.
    if (m_settings.capacity < static_cast<unsigned long long>(used) + track.m_size) {
      CutTrackToCapacity(track, used, m_settings.capacity);
      cut = true;
    }
  }
  target.m_tracks.InsertAt(position, track);
  TargetFlags(toc) |= kFlagMarked;
  cursor.session = session;
  cursor.position = position + 1;
  return cut;
}

// Expects a place that DropAllowed or MoveAllowed has accepted, because the target and session are
// used without a range check. File rows have no capacity limit.
bool TargetArrangement::CapacityRefuses(const DropPlace& place, DWORD dragKind, DWORD size) const {
  if (place.IsFilesRow()) return false;
  DWORD flags = 0, base = 0;
  if (place.IsUserRow()) {
    const CCdxTOC& toc = m_tocs[place.target];
    flags = TargetFlags(toc);
    base = toc.TOCSize(nullptr);
    DWORD w = TargetKind(toc);
    bool targetRow = place.kind == PlaceKind::Target ||
                     (place.kind == PlaceKind::Session && IsPlaceholder(toc.SessionGet(place.session)));
    // Data joining audio, or audio joining data, on the target row opens another session, so its
    // gap counts as used space.
    if (targetRow && ((w == kSubAudioDisc && IsData(dragKind)) || (IsData(w) && dragKind == kSubAudioDisc)))
      base += kFurtherSessionGap;
  } else {
    flags = NewTargetFlags(m_settings.newTarget);
  }
  DWORD capacity = m_settings.capacity;
  unsigned long long total = static_cast<unsigned long long>(base) + size;
  // A target that cuts tracks refuses only when it is already full; others must hold the whole
  // drag. With a capacity of 1000, 900 in use and a drag of 200, the first accepts and the second,
  // at 1100, refuses.
  if (flags & kFlagCutToCapacity) return base >= capacity;
  if (flags & kFlagCdMaximum) return total > kMaxCapacity;
  return total > capacity;
}

// Returns the number of tracks inserted, where a cut track counts too, and 0 when the drop is
// refused. Both tests come before the first change, so a refused drop leaves the targets as they
// are.
int TargetArrangement::DropFromSource(const DropPlace& place, const SourceDrag& drag,
                                      const std::vector<DroppedTrack>& tracks) {
  if (!DropAllowed(place, drag) || tracks.empty()) return 0;
  if (CapacityRefuses(place, drag.kind, drag.size)) {
    Log(6077, 1, {});
    return 0;
  }

  int inserted = 0;
  if (place.IsFilesRow()) {
    // On a file row each track becomes a target of its own, so neither the cursor nor the track
    // limit is needed.
    for (const DroppedTrack& d : tracks) {
      DWORD n = NewFileTarget(place, drag, d);
      std::string title = TrackTitle(d.track), album = AlbumTitle(d.disc);
      if (!title.empty() && !album.empty()) Log(7557, 0, {title, album});
      else Log(6079, 0, {Num(d.track.m_sourcePosition + 1), Num(d.sourceDisc + 1)});
      (void)n;
      ++inserted;
    }
    RefreshTargetRows();
    return inserted;
  }

  DWORD n;
  DropPlace into = place;
  Cursor cursor;
  if (place.kind == PlaceKind::NewDisc) {
    n = NewDiscTarget(drag.kind, &tracks.front());
    // A two-session drag builds its second session by the rules of a drop on
    // the target row; any other kind fills the one new session.
    into.kind = drag.kind == kSubTwoSessions ? PlaceKind::Target : PlaceKind::Session;
    into.target = n;
    into.session = 0;
  } else {
    n = place.target;
    if (TrackCount(n) >= kMaxTracks) {
      Log(4404, 1, {});
      return 0;
    }
    if (place.kind == PlaceKind::Track) {
      cursor.session = place.session;
      // A drop on a track inserts behind it: on position 2 the first new track gets position 3,
      // and the cursor carries the rest on from there.
      cursor.position = place.track + 1;
    } else if (place.kind == PlaceKind::Session && !IsPlaceholder(m_tocs[n].SessionGet(place.session))) {
      cursor.session = place.session;
    }
  }
  for (const DroppedTrack& d : tracks) {
    bool cut = InsertTrack(n, into, cursor, d.track);
    ++inserted;
    std::string title = TrackTitle(d.track), album = AlbumTitle(d.disc);
    bool texts = !title.empty() && !album.empty();
    if (cut) {
      if (texts) Log(7558, 0, {title, album});
      else Log(6080, 1, {Num(d.track.m_sourcePosition + 1), Num(d.sourceDisc + 1)});
      // A cut track has used up the capacity, so the remaining tracks are left out.
      break;
    }
    if (texts) Log(7557, 0, {title, album});
    else Log(6079, 0, {Num(d.track.m_sourcePosition + 1), Num(d.sourceDisc + 1)});
    // The limit is checked after each insertion, so the loop ends when the target reaches
    // kMaxTracks and cannot exceed it.
    if (TrackCount(n) >= kMaxTracks) {
      Log(4404, 1, {});
      break;
    }
  }
  RefreshTargetRows();
  return inserted;
}

// Translates the moved rows into selection rows for AnalyseTargetSelection. A negative track
// number means a whole session, and rows that no longer exist are skipped. Tracks of file targets
// report the target's kind, not the one of their mode.
DragAnalysis TargetArrangement::MoveKind(const std::vector<MovedRow>& rows) const {
  std::vector<TargetSelectionRow> sel;
  for (const MovedRow& r : rows) {
    if (r.target >= TargetCount() || r.session >= m_tocs[r.target].SessionTot()) continue;
    const CCdxTOC& toc = m_tocs[r.target];
    const CCdxSession& session = toc.SessionGet(r.session);
    DWORD kind = TargetKind(toc);
    if (r.track < 0) {
      sel.push_back({kRowSession, SessionKind(session), session.SessionSize(), false});
    } else if (static_cast<DWORD>(r.track) < session.TrackTot()) {
      const CCdxTrack& t = session.TrackGet(r.track);
      DWORD sub = kind >= kSubAudioFile ? kind : TrackKind(t.m_mode);
      sel.push_back({kRowTrack, sub, t.m_size, IsMpegTrack(t)});
    }
  }
  return AnalyseTargetSelection(sel);
}

// Refuses the moves that would lead back to where the rows are, then describes the rest as a
// source drag and leaves the decision to DropAllowed. MoveRows applies the same test to a copy.
bool TargetArrangement::MoveAllowed(const DropPlace& place, const std::vector<MovedRow>& rows) const {
  if (rows.empty()) return false;
  DragAnalysis a = MoveKind(rows);
  if (a.kind == kSubNothing) return false;
  bool files = false, sameTarget = false;
  for (const MovedRow& r : rows) {
    if (r.target < TargetCount() && TargetKind(m_tocs[r.target]) >= kSubAudioFile) files = true;
    if (place.IsUserRow() && r.target == place.target) sameTarget = true;
  }
  if (place.kind == PlaceKind::FilesGroup && files) return false;
  if (place.IsUserRow()) {
    if (place.target >= TargetCount()) return false;
    const CCdxTOC& toc = m_tocs[place.target];
    // The dragged row itself, the target that holds a dragged session or
    // track, and a track's own session of at most one track take nothing.
    const MovedRow& first = rows.front();
    if (first.target == place.target) {
      if (place.kind == PlaceKind::Target) return false;
      if (first.track < 0 && place.kind == PlaceKind::Session && place.session == first.session) return false;
      if (first.track >= 0 && place.kind == PlaceKind::Track && place.session == first.session &&
          place.track == static_cast<DWORD>(first.track))
        return false;
      if (first.track >= 0 && place.kind == PlaceKind::Session && place.session == first.session &&
          toc.SessionGet(first.session).TrackTot() <= 1)
        return false;
    }
    bool targetRow = place.kind == PlaceKind::Target;
    DWORD session = targetRow ? 0 : place.session;
    // This looks at all rows, not just the first: when one of them comes from the receiving
    // target, a session there with a single track does not accept the drop.
    if (session < toc.SessionTot() && sameTarget && (targetRow || place.kind == PlaceKind::Session) &&
        toc.SessionGet(session).TrackTot() == 1)
      return false;
  }
  SourceDrag drag{a.kind, a.size, a.mpeg, false};
  // A session with exactly one track counts as a single track, so it may go where DropAllowed
  // takes only one data track.
  if (rows.size() == 1) {
    const MovedRow& r = rows.front();
    drag.singleTrack = r.track >= 0 || (r.target < TargetCount() && r.session < m_tocs[r.target].SessionTot() &&
                                        m_tocs[r.target].SessionGet(r.session).TrackTot() == 1);
  }
  return DropAllowed(place, drag);
}

// Removes a track and whatever it leaves empty: first its session, then a placeholder left alone,
// then the target. An erase moves later positions down, so the caller has to work from the back.
// Names are not refreshed here.
void TargetArrangement::RemoveTrackAt(DWORD n, DWORD s, DWORD t) {
  CCdxTOC& toc = m_tocs[n];
  CCdxSession& session = toc.SessionGet(s);
  session.m_tracks.RemoveAt(t);
  bool data = false;
  for (DWORD i = 0; i < session.TrackTot(); ++i) data = data || session.TrackGet(i).m_mode != 0;
  if (session.TrackTot() && !data) session.m_type = 0;
  if (session.TrackTot() == 0) {
    toc.m_sessions.RemoveAt(s);
    // A placeholder comes after the real sessions, so finding one in front means that none of them
    // is left.
    if (toc.SessionTot() && IsPlaceholder(toc.SessionGet(0))) toc.m_sessions.RemoveAt(0);
    if (toc.SessionTot() == 0) {
      m_tocs.erase(m_tocs.begin() + n);
      if (m_tocs.empty()) m_tocs.emplace_back();
    }
  }
}

// Works in three stages: it collects the tracks and tests the limits, then, for a move, takes them
// out and finds the receiving place again, and finally inserts them as a drop would. Limits are
// tested before the removal, so a refused move changes nothing.
int TargetArrangement::MoveRows(const DropPlace& place, const std::vector<MovedRow>& rows, bool copy) {
  if (!MoveAllowed(place, rows)) return 0;
  DragAnalysis kind = MoveKind(rows);
  // The tracks in the order of the selection; a track whose session is
  // selected too comes with its session.
  struct Source {
    DWORD target, session, track;
  };
  std::vector<Source> sources;
  for (const MovedRow& r : rows) {
    if (r.target >= TargetCount() || r.session >= m_tocs[r.target].SessionTot()) continue;
    const CCdxSession& session = m_tocs[r.target].SessionGet(r.session);
    if (r.track < 0) {
      for (DWORD t = 0; t < session.TrackTot(); ++t) sources.push_back({r.target, r.session, t});
      continue;
    }
    bool withSession = std::any_of(rows.begin(), rows.end(), [&](const MovedRow& o) {
      return o.track < 0 && o.target == r.target && o.session == r.session;
    });
    if (!withSession && static_cast<DWORD>(r.track) < session.TrackTot())
      sources.push_back({r.target, r.session, static_cast<DWORD>(r.track)});
  }
  if (sources.empty()) return 0;

  if (place.IsUserRow()) {
    DWORD n = place.target;
    DWORD incoming = 0;
    bool fromOther = false;
    for (const Source& src : sources) {
      if (src.target != n) fromOther = true;
      // Only tracks that raise the target's count are added. With 98 tracks present, moving two of
      // them within the target adds 0 and passes, while copying two gives 100 and is refused.
      if (copy || src.target != n) ++incoming;
    }
    // A target never passes 99 tracks; a move within one target keeps its
    // count and stays possible.
    if (TrackCount(n) + incoming > kMaxTracks) {
      Log(4404, 1, {});
      return 0;
    }
    if (fromOther && CapacityRefuses(place, kind.kind, kind.size)) {
      Log(6077, 1, {});
      return 0;
    }
  } else if (CapacityRefuses(place, kind.kind, kind.size)) {
    Log(6077, 1, {});
    return 0;
  }

  // The tracks are copied before the removal makes their positions invalid, and before the marks
  // are set, so that no copy carries a mark.
  std::vector<CCdxTrack> tracks;
  for (const Source& src : sources) tracks.push_back(m_tocs[src.target].SessionGet(src.session).TrackGet(src.track));

  DropPlace into = place;
  if (!copy) {
    // Marks of the receiving target, session and track in words the
    // arrangement does not otherwise use, so that they are found again after
    // the removal shifted positions; restored afterwards.
    constexpr DWORD kMark = 0xFEEDF00D;
    DWORD savedToc = 0, savedSession = 0, savedTrack = 0;
    bool user = place.IsUserRow();
    if (user) {
      CCdxTOC& toc = m_tocs[place.target];
      savedToc = toc.m_nextWritable;
      toc.m_nextWritable = kMark;
      if (place.kind != PlaceKind::Target) {
        CCdxSession& s = toc.SessionGet(place.session);
        savedSession = s.m_word1;
        s.m_word1 = kMark;
        if (place.kind == PlaceKind::Track && place.track < s.TrackTot()) {
          savedTrack = s.TrackGet(place.track).m_word2;
          s.TrackGet(place.track).m_word2 = kMark;
        }
      }
    }
    std::vector<Source> order = sources;
    // Removing from the back keeps the positions still to come valid. With tracks 1 and 3 of a
    // session, taking 3 first leaves 1 where it was.
    std::sort(order.begin(), order.end(), [](const Source& a, const Source& b) {
      return a.target != b.target     ? a.target > b.target
             : a.session != b.session ? a.session > b.session
                                      : a.track > b.track;
    });
    for (const Source& src : order) RemoveTrackAt(src.target, src.session, src.track);
    if (user) {
      into.kind = PlaceKind::NewDisc;  // the receiving target went with its tracks
      for (DWORD n = 0; n < TargetCount(); ++n) {
        CCdxTOC& toc = m_tocs[n];
        if (toc.m_nextWritable != kMark) continue;
        toc.m_nextWritable = savedToc;
        // The place is narrowed as marks are found: first the target, then the session, then the
        // track. A track that was itself moved away leaves its session as the place, and a session
        // that is gone leaves the target.
        into = {PlaceKind::Target, n, 0, 0};
        for (DWORD s = 0; s < toc.SessionTot() && place.kind != PlaceKind::Target; ++s) {
          CCdxSession& session = toc.SessionGet(s);
          if (session.m_word1 != kMark) continue;
          session.m_word1 = savedSession;
          into = {place.kind == PlaceKind::Track ? PlaceKind::Session : place.kind, n, s, 0};
          for (DWORD t = 0; t < session.TrackTot(); ++t) {
            if (session.TrackGet(t).m_word2 != kMark) continue;
            session.TrackGet(t).m_word2 = savedTrack;
            into = {PlaceKind::Track, n, s, t};
          }
        }
      }
    }
  }

  int inserted = 0;
  if (into.IsFilesRow()) {
    SourceDrag drag{kind.kind, kind.size, kind.mpeg, false};
    for (const CCdxTrack& t : tracks) {
      // No source disc is passed, so the new target gets no album texts and no catalog, but the
      // track keeps its own CD-Text, which still supplies a name.
      NewFileTarget(into, drag, {t, 0, nullptr});
      // The new file target is the last in the list, so the count is also its number from 1.
      Log(copy ? 6083 : 6082, 0, {Num(t.m_sourcePosition + 1), Num(TargetCount())});
      ++inserted;
    }
    RefreshTargetRows();
    return inserted;
  }
  DWORD n;
  Cursor cursor;
  if (into.kind == PlaceKind::NewDisc) {
    // Without a source track the name stays empty, and RefreshTargetRows supplies a numbered one.
    n = NewDiscTarget(kind.kind, nullptr);
    into = {kind.kind == kSubTwoSessions ? PlaceKind::Target : PlaceKind::Session, n, 0, 0};
  } else {
    n = into.target;
    if (into.kind == PlaceKind::Track) {
      cursor.session = into.session;
      cursor.position = into.track + 1;
    } else if (into.kind == PlaceKind::Session && !IsPlaceholder(m_tocs[n].SessionGet(into.session))) {
      cursor.session = into.session;
    }
  }
  for (const CCdxTrack& t : tracks) {
    bool cut = InsertTrack(n, into, cursor, t);
    ++inserted;
    std::string title = TrackTitle(t);
    if (cut) {
      Log(6080, 1, {Num(t.m_sourcePosition + 1), Num(n + 1)});
      break;
    }
    if (!title.empty()) Log(copy ? 7560 : 7559, 0, {title, Num(n + 1)});
    else Log(copy ? 6083 : 6082, 0, {Num(t.m_sourcePosition + 1), Num(n + 1)});
  }
  RefreshTargetRows();
  return inserted;
}

// A number out of range is ignored. Names are refreshed after the erase because numbers can be
// part of them.
void TargetArrangement::DeleteTarget(DWORD n) {
  if (n >= TargetCount()) return;
  m_tocs.erase(m_tocs.begin() + n);
  if (m_tocs.empty()) m_tocs.emplace_back();
  RefreshTargetRows();
}

void TargetArrangement::DeleteSession(DWORD n, DWORD s) {
  if (n >= TargetCount() || s >= m_tocs[n].SessionTot()) return;
  CCdxTOC& toc = m_tocs[n];
  if (IsPlaceholder(toc.SessionGet(s))) {
    // The flag records in the target that its placeholder was taken away, apart from the session
    // list itself.
    TargetFlags(toc) |= kFlagNoPlaceholder;
    toc.m_sessions.RemoveAt(s);
  } else if (TargetKind(toc) == kSubTwoSessions) {
    toc.m_sessions.RemoveAt(s);
  } else {
    // Removing the only real session takes the whole target with it. DeleteTarget refreshes the
    // names itself, and the toc reference must not be used after it.
    DeleteTarget(n);
    return;
  }
  RefreshTargetRows();
}

// Follows the same steps as RemoveTrackAt, but checks its arguments, removes a file target as a
// whole and refreshes the names.
void TargetArrangement::DeleteTrack(DWORD n, DWORD s, DWORD t) {
  if (n >= TargetCount() || s >= m_tocs[n].SessionTot() || t >= m_tocs[n].SessionGet(s).TrackTot()) return;
  CCdxTOC& toc = m_tocs[n];
  if (TargetKind(toc) >= kSubAudioFile) {
    DeleteTarget(n);
    return;
  }
  CCdxSession& session = toc.SessionGet(s);
  session.m_tracks.RemoveAt(t);
  bool data = false;
  for (DWORD i = 0; i < session.TrackTot(); ++i) data = data || session.TrackGet(i).m_mode != 0;
  // A mixed session that lost its data track is an audio session again.
  if (session.TrackTot() && !data) session.m_type = 0;
  if (session.TrackTot() == 0) {
    toc.m_sessions.RemoveAt(s);
    if (toc.SessionTot() && IsPlaceholder(toc.SessionGet(0))) toc.m_sessions.RemoveAt(0);
    if (toc.SessionTot() == 0) {
      DeleteTarget(n);
      return;
    }
  }
  RefreshTargetRows();
}

// Upper and lower case are treated as equal. The target's own row is left out, and a number past
// the end compares the name with every target.
bool TargetArrangement::IsNameUnique(const std::string& name, DWORD target) const {
  for (DWORD i = 0; i < TargetCount(); ++i)
    if (i != target && strcasecmp(Display(m_tocs[i]).c_str(), name.c_str()) == 0) return false;
  return true;
}

// Goes through the targets in order, gives a name to those without one and passes each name
// through MakeUniqueTargetName. It has to run after a change of the list, since generated names
// contain the target's number.
void TargetArrangement::RefreshTargetRows() {
  std::vector<std::string> names;
  for (DWORD n = 0; n < TargetCount(); ++n) names.push_back(Display(m_tocs[n]));
  const TargetTexts& t = m_settings.texts;
  for (DWORD n = 0; n < TargetCount(); ++n) {
    CCdxTOC& toc = m_tocs[n];
    DWORD kind = TargetKind(toc);
    DWORD number = n + 1;
    std::string name = names[n];
    std::string ext = TargetExtension(TargetFlags(toc), kind, t);
    if (name.empty()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %02lu", static_cast<unsigned long>(number));
      // An unnamed second target gets its base name followed by " 02" and the extension.
      name = TargetBaseName(TargetFlags(toc), kind, t) + buf + ext;
    } else if (kind >= kSubAudioFile && !IsNameUnique(name, n)) {
      // A file target gets its extension added only when its name clashes with that of another
      // target.
      name += ext;
    }
    name = MakeUniqueTargetName(name, names, static_cast<int>(number), m_settings.existingFiles, t);
    // The new name goes into the list at once, so the targets after this one are compared with it
    // and not with the old name.
    names[n] = name;
    toc.m_text2 = CString(name.c_str());
  }
}

// Hands out the whole flag word even when the target is not marked. For a number out of range it
// returns FALSE and leaves flags untouched.
BOOL TargetArrangement::IsTargetMarked(DWORD n, DWORD& flags) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (n >= TargetCount()) return FALSE;
  flags = TargetFlags(m_tocs[n]);
  return (flags & kFlagMarked) != 0;
}

// State 1 sets the mark and state 2 clears it, the same values that Rows puts into the mark field;
// any other state changes nothing. The flag is changed under m_lock, which IsTargetMarked holds
// while reading it.
void TargetArrangement::MarkTarget(DWORD n, DWORD state) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (n >= TargetCount()) return;
  if (state == 1) TargetFlags(m_tocs[n]) |= kFlagMarked;
  else if (state == 2) TargetFlags(m_tocs[n]) &= ~kFlagMarked;
}

}  // namespace compilation
