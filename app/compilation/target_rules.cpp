/*
 * Works out the kinds, sizes, names and flag words of compilation targets from TOCs, selected rows
 * and settings. The functions share no changing state: results come back as return values or
 * through reference parameters, and the texts they need arrive in a TargetTexts that
 * LoadTargetTexts fills. A selection is folded row by row into one kind and one total size. A name
 * is first cleaned, then given its extension, and can be made unique by a number one above the
 * highest in use. The remaining functions fit track lengths to a capacity and convert reading
 * options between page positions and flag bits.
 */
#include "compilation/target_rules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mfc/cstring.h"

namespace compilation {

// Packs a row into 32 bits: grouped in bit 0, kind in 1-4, device in 5-11, session in 12-17, track
// in 18-24 and high in 25-31. Kind 5, device 1, track 2 give 10 + 32 + 0x80000 = 0x8002A. The
// masks keep a large value from spilling into its neighbour, but it wraps: session 64 is stored as
// 0.
SourceRowCode SourceRowCode::Make(DWORD kind, DWORD device, DWORD session, DWORD track, DWORD high, bool grouped) {
  SourceRowCode c;
  c.code = (grouped ? 1u : 0u) | ((kind & 0xF) << 1) | ((device & 0x7F) << 5) | ((session & 0x3F) << 12) |
           ((track & 0x7F) << 18) | ((high & 0x7F) << 25);
  return c;
}

// One step of a fold: the kind so far and the next session type give the new kind. Starting from
// kSubNothing, type 0 gives kSubAudioDisc and a following type 1 gives kSubMixedMode1; the reverse
// order ends at the same kind. Other types leave the kind alone.
DWORD CombineSessionKind(DWORD kind, DWORD type) {
  switch (type) {
    case 0: return kind == kSubDataMode1 ? kSubMixedMode1 : kind == kSubDataMode2 ? kSubMixedMode2 : kSubAudioDisc;
    case 1: return kind == kSubAudioDisc ? kSubMixedMode1 : kSubDataMode1;
    case 2: return kind == kSubAudioDisc ? kSubMixedMode2 : kSubDataMode2;
    default: return kind;
  }
}

// Modes 0 to 2 fold like session types. Any other mode resets the kind to kSubNothing, where
// CombineSessionKind would have kept it.
DWORD CombineTrackKind(DWORD kind, DWORD mode) { return mode <= 2 ? CombineSessionKind(kind, mode) : kSubNothing; }

DWORD DiscDragKind(const CCdxTOC& disc) {
  DWORD k = kSubNothing;
  for (DWORD s = 0; s < disc.SessionTot(); ++s) {
    const CCdxSession& session = disc.SessionGet(s);
    if (session.m_type == 0) {
      k = (k == kSubDataMode1 || k == kSubDataMode2) ? kSubTwoSessions : kSubAudioDisc;
    } else if (session.m_type == 1 || session.m_type == 2) {
      // Audio followed by a data session settles the kind without a look at the data session's
      // tracks.
      if (k == kSubAudioDisc) {
        k = kSubTwoSessions;
        continue;
      }
      DWORD data = session.m_type == 1 ? kSubDataMode1 : kSubDataMode2;
      DWORD mixed = session.m_type == 1 ? kSubMixedMode1 : kSubMixedMode2;
      for (DWORD t = 0; t < session.TrackTot(); ++t) {
        DWORD mode = session.TrackGet(t).m_mode;
        // A single audio track makes the data session mixed, so the search ends there. Without the
        // break, a later data track would set the plain data kind again.
        if (mode == 0) {
          k = mixed;
          break;
        }
        // The kind is set by a track whose mode matches the session, so a data session without
        // tracks leaves it unchanged.
        if (mode == session.m_type) k = data;
      }
    }
  }
  return k;
}

DragAnalysis AnalyseSourceSelection(const std::vector<SourceSelectionRow>& rows) {
  DragAnalysis a;
  for (const SourceSelectionRow& r : rows) {
    if (r.disc == nullptr) continue;
    // Rows of kind 2 and 3 stand for a whole disc, 4 for a session and 5 for a track. A disc adds
    // its TOC size and folds in each session's type; one without sessions is passed over.
    if (r.kind == 2 || r.kind == 3) {
      if (r.disc->SessionTot() == 0) continue;
      a.size += r.disc->TOCSize(nullptr);
      for (DWORD s = 0; s < r.disc->SessionTot(); ++s)
        a.kind = CombineSessionKind(a.kind, r.disc->SessionGet(s).m_type);
      a.mpeg = false;
    } else if (r.kind == 4) {
      const CCdxSession& session = r.disc->SessionGet(r.session);
      a.size += session.SessionSize();
      a.kind = CombineSessionKind(a.kind, session.m_type);
      a.mpeg = false;
    } else if (r.kind == 5) {
      const CCdxTrack& track = r.disc->SessionGet(r.session).TrackGet(r.track);
      a.size += track.m_size;
      a.kind = CombineTrackKind(a.kind, track.m_mode);
      // Tested after the fold, so the kind already includes this track. A disc or session row
      // clears the mark again.
      if (a.kind == kSubDataMode2 && IsMpegTrack(track)) a.mpeg = true;
    }
  }
  return a;
}

// Folds target rows into one kind and size, as AnalyseSourceSelection does for source rows, but
// from sub-kind numbers instead of TOCs.
DragAnalysis AnalyseTargetSelection(const std::vector<TargetSelectionRow>& rows) {
  DragAnalysis a;
  auto in = [](DWORD v, DWORD x, DWORD y) { return v == x || v == y; };
  for (const TargetSelectionRow& r : rows) {
    DWORD s = r.subKind;
    if (r.kind == kRowSession) {
      if (a.kind == kSubNothing) {
        if (s == 4 || s == 5 || s == 6 || s == 8) a.kind = s;
        if (s == 9) {
          a.kind = 9;
          a.mpeg = true;
        }
      } else if (a.kind == 4 && s == 8) {
        a.kind = 5;
      } else if (a.kind == 4 && s == 9) {
        a.kind = 6;
      } else if (in(a.kind, 5, 6) && in(s, 8, 9)) {
        // A mixed kind can't take a further data session. The kind falls back to kSubNothing, and
        // the continue leaves this row's size out of the total.
        a.kind = kSubNothing;
        continue;
      }
      a.size += r.size;
    } else if (r.kind == kRowTrack) {
      // Track rows come with two numbers for the same content: 10 counts as 4, 11 as 8 and 12 as
      // 9. A row of 4 followed by one of 12 therefore gives kind 6.
      if (a.kind == kSubNothing) {
        if (in(s, 4, 10)) a.kind = 4;
        if (in(s, 8, 11)) a.kind = 8;
        if (in(s, 9, 12)) {
          a.kind = 9;
          a.mpeg = r.mpeg;
        }
      } else if (a.kind == 4 && in(s, 8, 11)) {
        a.kind = 5;
      } else if (a.kind == 4 && in(s, 9, 12)) {
        a.kind = 6;
      } else if (a.kind == 8 && in(s, 4, 10)) {
        a.kind = 5;
      } else if (a.kind == 9 && in(s, 4, 10)) {
        a.kind = 6;
      } else if (in(a.kind, 5, 6) && in(s, 8, 9)) {
        a.kind = kSubNothing;
        continue;
      }
      a.size += r.size;
    }
  }
  return a;
}

TargetTexts LoadTargetTexts() {
  TargetTexts t;
  auto load = [](UINT id, std::string& into) {
    CString s;
    // A missing or empty resource leaves the field's initial value in place.
    if (s.LoadString(id) && !s.IsEmpty()) into = static_cast<LPCTSTR>(s);
  };
  load(6109, t.imageExt);
  load(6107, t.wavExt);
  load(6108, t.trackFileExt);
  load(6603, t.mp3Ext);
  load(6604, t.wmaExt);
  load(4426, t.discBase);
  load(6027, t.wavBase);
  load(6028, t.mode1Base);
  load(6029, t.mode2Base);
  load(6628, t.mp3Base);
  load(6629, t.wmaBase);
  load(4429, t.sessionText);
  load(4430, t.audioTrackText);
  return t;
}

namespace {

// The part of a name from its last ".", or empty.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Recognises a space and two digits from 00 to 19 after at least one other character: "Mix 07"
// matches, "Mix 23" doesn't.
bool SuffixRecognised(const std::string& s) {
  size_t n = s.size();
  return n > 3 && s[n - 3] == ' ' && (s[n - 2] == '0' || s[n - 2] == '1') &&
         std::isdigit(static_cast<unsigned char>(s[n - 1]));
}

}  // namespace

bool HasKnownExtension(const std::string& name, const TargetTexts& t) {
  // A name without a dot must leave here: its empty extension would equal any extension text that
  // is itself empty.
  if (name.find('.') == std::string::npos) return false;
  std::string e = ExtensionOf(name);
  return e == t.imageExt || e == t.wavExt || e == t.mp3Ext || e == t.wmaExt || e == t.trackFileExt || e == ".mpg";
}

// Raises number to one above the highest number otherName shows to be in use. For base "Mix", the
// name "Mix" gives 1 and "Mix 04" gives 5; a lower result never replaces a higher one. Known
// extensions are taken off first, so "Mix" with different known extensions counts as the same
// name.
void CountNumberedName(const std::string& base, const std::string& otherName, DWORD& number, const TargetTexts& t) {
  std::string o = otherName;
  if (HasKnownExtension(o, t)) o = o.substr(0, o.rfind('.'));
  if (o.empty() || base.empty()) return;
  if (o == base && number == 0) {
    number = 1;
    return;
  }
  // The last three characters are the space and two digits, so what precedes them must be exactly
  // the base.
  bool numbered = o.size() > 2 ? o.compare(0, o.size() - 3, base) == 0 && o.size() - 3 == base.size() : o == base;
  if (!numbered) return;
  std::string digits = o.size() >= 2 ? o.substr(o.size() - 2) : o;
  DWORD v = static_cast<DWORD>(std::atol(digits.c_str())) + 1;
  if (number < v) number = v;
}

// With .wav a known extension, "Mix 03.wav" is reduced to "Mix". If "Mix.wav" and "Mix 01.wav"
// exist, the count goes to 1, then 2, and the result is "Mix 02.wav". A count of 0 means no clash.
std::string MakeUniqueTargetName(const std::string& proposed, const std::vector<std::string>& targetNames, int k,
                                 const std::vector<std::string>& existingFiles, const TargetTexts& t) {
  std::string s = proposed;
  std::string e;
  bool known = HasKnownExtension(s, t);
  if (known) {
    e = ExtensionOf(s);
    s = s.substr(0, s.rfind('.'));
  }
  if (SuffixRecognised(s)) s.resize(s.size() - 3);
  DWORD n = 0;
  if (k == -1) k = static_cast<int>(targetNames.size());
  // k is the target's position counted from 1, so the loop stops before the target itself: k = 3
  // compares with elements 0 and 1. For -1 the last target is the one being named.
  for (int i = 0; i + 1 < k && i < static_cast<int>(targetNames.size()); ++i)
    CountNumberedName(s, targetNames[i], n, t);
  for (const std::string& f : existingFiles) CountNumberedName(s, f, n, t);
  if (n != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02lu", static_cast<unsigned long>(n));
    return s + buf + e;
  }
  return known ? proposed : s + e;
}

std::string TargetExtension(DWORD flags, DWORD subKind, const TargetTexts& t) {
  // If several format flags are set, WAV wins over MP3 and MP3 over WMA; with none set it is WAV.
  // TargetBaseName follows the same order, so base name and extension agree.
  if (subKind == kSubAudioFile) {
    if (flags & kFlagWav) return t.wavExt;
    if (flags & kFlagMp3) return t.mp3Ext;
    if (flags & kFlagWma) return t.wmaExt;
    return t.wavExt;
  }
  if (subKind == kSubTrackFileMode1 || subKind == kSubTrackFileMode2)
    return (flags & kFlagMpeg) ? ".mpg" : t.trackFileExt;
  return t.imageExt;
}

std::string TargetBaseName(DWORD flags, DWORD subKind, const TargetTexts& t) {
  if (subKind == kSubAudioFile) {
    if (flags & kFlagWav) return t.wavBase;
    if (flags & kFlagMp3) return t.mp3Base;
    if (flags & kFlagWma) return t.wmaBase;
    return t.wavBase;
  }
  if (subKind == kSubTrackFileMode1) return t.mode1Base;
  if (subKind == kSubTrackFileMode2) return t.mode2Base;
  return t.discBase;
}

std::string CompleteTargetName(const std::string& name, DWORD subKind, DWORD flags, bool firstTrackMpeg, bool pageMpeg,
                               const TargetTexts& t) {
  bool file = subKind >= kSubAudioFile && subKind <= kSubTrackFileMode2;
  // An extension is looked for in the last four characters, which finds a dot and three letters. A
  // file target keeps whatever extension it finds, while a disc target keeps the image extension
  // alone: "Mix.wav" as a disc gets the image extension added after ".wav".
  std::string x = name.size() >= 4 ? name.substr(name.size() - 4) : name;
  if (!x.empty() && x[0] == '.') {
    if (file || x == t.imageExt) return name;
    return name + t.imageExt;
  }
  if (subKind == kSubAudioFile) {
    if (flags & kFlagWav) return name + t.wavExt;
    if (flags & kFlagMp3) return name + t.mp3Ext;
    if (flags & kFlagWma) return name + t.wmaExt;
    // Unlike TargetExtension, no format flag here means that the name stays without an extension.
    return name;
  }
  if (file) return name + ((firstTrackMpeg && pageMpeg) ? std::string(".mpg") : t.trackFileExt);
  return name + t.imageExt;
}

std::vector<std::string> ReadExistingFileNames(const std::string& folder, const TargetTexts& t) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms report a failure in ec instead of throwing; a folder that can't be opened
  // gives an empty list.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate code, so that a failed directory test on one entry doesn't end the loop through
    // ec.
    std::error_code dirEc;
    if (it->is_directory(dirEc)) continue;
    std::string name = it->path().filename().string();
    if (HasKnownExtension(name, t)) names.push_back(name);
  }
  // An error partway drops the names found so far, so the caller gets a full list or none.
  if (ec) names.clear();
  return names;
}

// With repair, forbidden characters become "_" and FALSE means that the text was changed, not that
// it is unusable. Without it the text stays untouched and is judged as a name or path. Backslash
// and colon are forbidden just in the repair set, as a path may contain them.
BOOL CheckFileName(std::string& text, BOOL repair) {
  if (repair) {
    BOOL clean = TRUE;
    for (char& c : text) {
      if (std::string_view("/|*?\"<>\\:").find(c) != std::string_view::npos) {
        c = '_';
        clean = FALSE;
      }
    }
    return clean;
  }
  if (text.find_first_of("/|*?\"<>") != std::string::npos) return FALSE;
  size_t slash = text.find('\\');
  // No backslash, or one at the very start: the text passes if it has no colon.
  if (slash == std::string::npos || slash == 0) return text.find(':') == std::string::npos;
  // Otherwise the first backslash must follow a drive letter and colon, so "C:\a\b" goes on to the
  // part check and "ab\c" is refused there.
  if (slash != 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':') return FALSE;
  std::string rest = text.substr(slash + 1);
  if (rest.empty()) return FALSE;
  size_t start = 0;
  while (start < rest.size()) {
    size_t next = rest.find('\\', start);
    std::string part = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (part.empty() || part.find(':') != std::string::npos) return FALSE;
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return TRUE;
}

// "A/B" becomes "A_B". A text that is empty or begins with a dot has no stem to name a file by, so
// the base name replaces it.
std::string DerivedTargetName(const std::string& text, const std::string& base) {
  std::string s = text;
  CheckFileName(s, TRUE);
  if (s.empty() || s[0] == '.') return base;
  return s;
}

DWORD CapacityBlocks(DWORD minutes) {
  // Multiplied in 64 bits, so that a large minute count is capped instead of wrapping round to a
  // small capacity.
  unsigned long long blocks = static_cast<unsigned long long>(minutes) * kBlocksPerMinute;
  return blocks > kMaxCapacity ? kMaxCapacity : static_cast<DWORD>(blocks);
}

DWORD FreeBlocks(const CCdxTOC& toc, DWORD capacity) {
  DWORD used = toc.SessionTot() ? toc.TOCSize(nullptr) : 0;
  DWORD flags = TargetFlags(toc);
  DWORD limit = capacity;
  // This case is tested first and so takes precedence over kFlagCdMaximum: the limit is then the
  // first track's own length, not a disc capacity.
  if ((flags & kFlagWav) && toc.SessionTot() && toc.SessionGet(0).TrackTot() &&
      (toc.SessionGet(0).TrackGet(0).m_mode == 1 || toc.SessionGet(0).TrackGet(0).m_mode == 2)) {
    limit = toc.SessionGet(0).TrackGet(0).m_length;
  } else if (flags & kFlagCdMaximum) {
    limit = kFixedCapacityFree;
  }
  // The values are unsigned, so a full or overfull target must return 0 before the subtraction can
  // wrap.
  return used >= limit ? 0 : limit - used;
}

DWORD NewTargetFlags(const NewTargetInputs& in) {
  // Bit 0x8000 wins over 0x4000: defaults of 0xC000 set kFlagCdMaximum without kFlagCutToCapacity.
  DWORD f = (in.defaults & 0x8000) ? kFlagCdMaximum : (in.defaults & 0x4000) ? kFlagCutToCapacity : 0;
  if (in.cdText) f |= kFlagCdText;
  if (in.jobOption) f |= kFlagJobOption;
  if (in.closeDisc) f |= kFlagNoPlaceholder;
  return f;
}

// Lengthens index 0 to kFirstTrackPause and never shortens it. A pause 50 blocks short adds 50 to
// the size and takes 50 from the start, so the track's end stays where it was.
void ApplyFirstPause(CCdxTrack& track) {
  if (track.IndexTot() == 0) return;
  DWORD& pause = track.IndexGet(0);
  if (pause >= kFirstTrackPause) return;
  // The track grows by what its pause grows, so that its size stays the sum
  // of its index lengths.
  DWORD growth = kFirstTrackPause - pause;
  if (pause == track.m_preGap) track.m_preGap = kFirstTrackPause;
  else track.m_preGap = kFirstTrackPause - pause;
  // Set after the pre-gap, because pause refers to the index itself and the comparison above needs
  // its old length.
  pause = kFirstTrackPause;
  track.m_size += growth;
  track.m_start -= growth;
}

// Takes the overflow off the last indexes first. With size 1000, before 500 and capacity 1200, 300
// blocks are too many and the size becomes 700. Indexes of 100, 700 and 200 become 100, 600 and 0.
void CutTrackToCapacity(CCdxTrack& track, DWORD before, DWORD capacity) {
  unsigned long long end = static_cast<unsigned long long>(track.m_size) + before;
  if (end <= capacity) return;
  DWORD overflow = static_cast<DWORD>(end - capacity);
  track.m_size = before >= capacity ? 0 : capacity - before;
  // The condition ends the loop ahead of index 0, so the pause is never cut.
  for (DWORD i = track.IndexTot(); i-- > 1 && overflow != 0;) {
    DWORD& len = track.IndexGet(i);
    if (len >= overflow) {
      len -= overflow;
      overflow = 0;
    } else {
      overflow -= len;
      len = 0;
    }
  }
}

// Makes the index lengths add up to m_size. For size 500, lengths 100, 450, 50 become 100, 400 and
// the third index is dropped, while 100, 300 become 100, 400. A size of 0 leaves one index of
// length 0.
void FitTrackIndexes(CCdxTrack& track) {
  DWORD total = track.IndexTot();
  if (total == 0) return;
  DWORD length = track.m_size;
  DWORD sum = 0;
  for (DWORD i = 0; i < total; ++i) {
    DWORD& len = track.IndexGet(i);
    // Up to here sum is never above length, so the subtraction can't wrap.
    if (sum + len >= length) {
      len = length - sum;
      track.m_indexes.SetSize(i + 1);
      return;
    }
    sum += len;
  }
  track.IndexGet(total - 1) += length - sum;
}

// Rounds up to the next speed that IndexToSpeed knows: 3 gives index 2, which reads back as 4, and
// 5 to 8 give index 3. Factors above 8 share index 4, which reads back as 0xFFFF.
DWORD SpeedToIndex(DWORD factor) {
  static const DWORD table[] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
  return factor > 8 ? 4 : table[factor];
}

DWORD IndexToSpeed(DWORD index) {
  static const DWORD table[] = {1, 2, 4, 8, 0xFFFF};
  return index > 4 ? 0xFFFF : table[index];
}

// Looks at bits 0x300 alone. Both 0 and 0x100 mean mode 0, and SpeedModeToFlags writes 0x100 for
// it, so a word of 0 doesn't come back as 0.
DWORD SpeedModeFromFlags(DWORD flags) {
  switch (flags & 0x300) {
    case 0x200: return 1;
    case 0x300: return 2;
    default: return 0;
  }
}

DWORD SpeedModeToFlags(DWORD index) { return index == 1 ? 0x200 : index == 2 ? 0x300 : 0x100; }

DWORD ReadOptions(const ReadOptionInputs& in, DWORD& speed) {
  DWORD w = in.passedThrough;
  // Before the options are initialised, the word passed through is returned unchanged; the speed
  // below is updated in either case.
  if (in.initialised) {
    w = (in.indexes ? 1u : 0u) | (in.cdText ? 0x1000u : 0u) | (in.isrc ? 8u : 0u) | SpeedModeToFlags(in.readMode);
  }
  // Replaces the high word and keeps the low one: 0x00080004 with speed index 2 becomes
  // 0x00040004.
  speed = (speed & 0xFFFF) | (IndexToSpeed(in.speedIndex) << 16);
  return w;
}

}  // namespace compilation
