/*
 * Holds the decisions behind the property pages, apart from their windows: the read functions fill
 * plain page structs and the apply functions check such a struct and store it. Layout edits take
 * the model's write lock and keep the record and the visible columns in step, while disc and track
 * edits often write the same value to the layout settings and to the target table of contents.
 * Most refusals are return values, and ApplyFilePage also reports through a message callback.
 * Block arithmetic for compilation tracks is done in 64 bits and written back after its range
 * checks.
 */
#include "masteringviews/properties/property_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/utilities.h"
#include "shell/mivo_doc.h"

namespace {

// Tells the root, session and track rows from ordinary files and folders. The record must not be
// null, so callers test that first.
BOOL IsStructural(const FSItemInfo* rec) {
  return rec->IsTag(FSNodeTag::kRoot) || rec->IsTag(FSNodeTag::kSession) || rec->IsTag(FSNodeTag::kTrackData) ||
         rec->IsTag(FSNodeTag::kTrackAudio);
}

// Same operation as SetKindBit below, which exists because the record's Kind is a signed LONG and
// the flag words are DWORDs.
void SetBit(DWORD& word, DWORD bit, BOOL on) { word = on ? (word | bit) : (word & ~bit); }
void SetKindBit(LONG& word, LONG bit, BOOL on) { word = on ? (word | bit) : (word & ~bit); }

CString Decimal(LONGLONG value) {
  CString s;
  s.Format("%lld", value);
  return s;
}

// A local time made of the date of one value and the time of day of another.
CTime JoinDateAndTime(const CTime& date, const CTime& time) {
  return CTime(date.GetYear(), date.GetMonth(), date.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout rows
// ---------------------------------------------------------------------------

// The alias with its number raised until no other row of the folder has it
// as its 8.3 name.
static CString NextFreeAlias(const CLayoutModel& model, LayoutRowId row, const CString& alias) {
  // The row itself is left out of each search, so a row that already owns the alias keeps it.
  const LayoutRowId parent = model.Parent(row);
  if (model.FindSiblingByName(parent, alias, row) == 0) return alias;
  const int tilde = alias.Find('~');
  const int dot = alias.ReverseFind('.');
  // A dot counts as the start of the extension only when it stands after the tilde; otherwise
  // there is no extension to carry over.
  const CString ext = dot > tilde ? alias.Mid(dot) : CString();
  const CString stem = alias.Left(tilde);
  for (int number = 2; number < 1000000; ++number) {
    CString digits;
    digits.Format("%d", number);
    // The stem shrinks as the number grows, so stem, tilde and digits stay within 8 characters:
    // LONGFI~1.TXT goes on to LONGFI~2.TXT and, at ten, to LONGF~10.TXT. Six digits still leave
    // one letter of the stem, which is why the loop ends below 1000000.
    const CString candidate = stem.Left(std::max(1, 7 - digits.GetLength())) + "~" + digits + ext;
    if (model.FindSiblingByName(parent, candidate, row) == 0) return candidate;
  }
  // With each number taken the alias comes back unchanged, so the result is not a guarantee of
  // uniqueness.
  return alias;
}

// Builds a short name from a typed long one; an empty result means that no alias is needed. For
// example "My Holiday Photos.jpeg" gives MYHOLI~1.JPE when that name is free: six characters
// without spaces, the number, then the dot and three characters of the extension.
CString MakeAliasName(const CLayoutModel& model, LayoutRowId row, const CString& typed, BOOL sanitize) {
  if (typed.IsEmpty()) return CString();
  const int dot = typed.ReverseFind('.');
  // Only the part before the last dot is measured, against 8 characters. A long extension alone
  // does not lead to an alias.
  if (dot < 0 ? typed.GetLength() <= 8 : dot <= 8) return CString();
  CString alias;
  for (char c : typed.View()) {
    if (alias.GetLength() == 6) break;
    if (c != ' ') alias += c;
  }
  alias += "~1";
  if (dot >= 0) alias += typed.Mid(dot).Left(4);
  alias = NextFreeAlias(model, row, alias);
  alias.MakeUpper();
  if (sanitize) alias = SanitizeIsoName(alias);
  return alias;
}

// Reads a priority from 0 to 65535, with empty text meaning 0. Reading stops at the first
// character that is not a digit, so "12abc" gives 12 and "abc" gives 0, both accepted. When the
// text is refused the value stays 0.
BOOL ParsePriority(const CString& text, DWORD& value) {
  value = 0;
  if (text.IsEmpty()) return TRUE;
  const std::string s = text.ToStdString();
  size_t i = 0;
  BOOL negative = FALSE;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  unsigned long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The cap keeps a long run of digits from overflowing; a capped value is still far above 65535
    // and is refused below.
    v = std::min<unsigned long long>(v * 10 + static_cast<unsigned>(s[i] - '0'), 0xFFFFFFFFull);
  }
  // Minus zero passes, but any other negative number is refused.
  if (negative && v != 0) return FALSE;
  if (v > 65535) return FALSE;
  value = static_cast<DWORD>(v);
  return TRUE;
}

// Fills the page from the row. A row without a record gives a default page, and one without a data
// record gives names and attributes but no priority or times. A folder's priority text stays
// empty, which matches ApplyFilePage ignoring it.
SFilePage ReadFilePage(const CLayoutModel& model, LayoutRowId row) {
  SFilePage page;
  const FSItemInfo* rec = model.Record(row);
  if (rec == nullptr) return page;
  page.name = model.Text(row, 0);
  page.shortName = rec->GetIsoName();
  page.readOnly = (rec->Kind & FSItemKind::kReadOnly) != 0;
  page.archive = (rec->Kind & FSItemKind::kArchive) != 0;
  page.hidden = (rec->Kind & FSItemKind::kHidden) != 0;
  page.system = (rec->Kind & FSItemKind::kSystem) != 0;
  if (rec->Data != nullptr) {
    if (!rec->IsFolder()) page.priority = Decimal(rec->Data->Priority);
    page.creation = CdxFt2CTime(rec->Data->CreationTime);
    page.lastWrite = CdxFt2CTime(rec->Data->LastWriteTime);
    page.lastAccess = CdxFt2CTime(rec->Data->LastAccessTime);
  }
  return page;
}

// Editable rows are ordinary files and folders with a data record that were not rebuilt from the
// source disc.
BOOL FilePageEditable(const CLayoutModel& model, LayoutRowId row) {
  const FSItemInfo* rec = model.Record(row);
  return rec != nullptr && rec->Data != nullptr && !rec->IsGenerated() && !IsStructural(rec);
}

// A fixed date set on the volume page overrides the dates of single files, so these can be edited
// only while it is 0.
BOOL FilePageTimesEditable(const CLayoutModel& model) { return model.fixedFileDate == 0; }

// Stores the page in stages: priority and attributes, long name, short name, times. A refused name
// returns at once, so the stages before it stay stored and those after it are skipped. The write
// lock is held to the end, also while the message callback runs.
EFilePageApply ApplyFilePage(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const SFilePage& page,
                             const PropertyMessage& message) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  // Rows rebuilt from the source disc, and rows without a data record (a
  // session row), store nothing.
  if (rec == nullptr || rec->IsGenerated() || rec->Data == nullptr) return EFilePageApply::kStored;
  FSDataInfo* data = rec->Data;
  DWORD priority = 0;
  // A refused priority is reported and skips the attributes too, but the names and times below are
  // still applied and the result can still be kStored.
  if (!rec->IsFolder() && !ParsePriority(page.priority, priority)) {
    if (message) message(4397, CString(), 0);
  } else {
    if (!rec->IsFolder()) {
      data->Priority = static_cast<LONG>(priority);
      const CString shown = Decimal(priority);
      model.SetText(row, 4, shown);
      // The priority list shows the same file in a row of its own, so its text must follow;
      // PriorityRow 0 means the file has no row there.
      if (list != nullptr && data->PriorityRow != 0) list->Rows().SetText(data->PriorityRow, 1, shown);
    }
    SetKindBit(rec->Kind, FSItemKind::kReadOnly, page.readOnly);
    SetKindBit(rec->Kind, FSItemKind::kArchive, page.archive);
    SetKindBit(rec->Kind, FSItemKind::kHidden, page.hidden);
    SetKindBit(rec->Kind, FSItemKind::kSystem, page.system);
    model.SetText(row, 3, CLayoutModel::FormatAttributes(rec->Kind));
  }

  const LayoutRowId parent = model.Parent(row);
  if (!IsStructural(rec)) {
    // The name in use is the alternative name, or the plain name when there is none. Comparing
    // with it first means that an unchanged name is neither checked nor written again.
    const CString current = rec->GetAltName().IsEmpty() ? rec->GetName() : rec->GetAltName();
    if (page.name != current) {
      for (LayoutRowId c = model.FirstChild(parent); c != 0; c = model.NextSibling(c)) {
        const FSItemInfo* sibling = model.Record(c);
        if (sibling != nullptr && sibling->GetAltName().CompareNoCase(page.name) == 0) {
          if (message) message(4401, page.name, 4391);
          return EFilePageApply::kNameTaken;
        }
      }
      // A folder with kChanged set takes the new name in NameField and column 5. Other rows take
      // it as the alternative name, with the ISO name passed back so that it is kept.
      if (rec->IsFolder() && (data->DataFlags & FSDataInfo::kChanged)) {
        rec->NameField = page.name;
        model.SetText(row, 5, page.name);
      } else {
        rec->SetNames(rec->GetIsoName(), page.name);
      }
      if (!rec->IsFolder() && list != nullptr && data->PriorityRow != 0) {
        list->Rows().SetText(data->PriorityRow, 0, page.name);
      }
      model.SetText(row, 0, page.name);
      model.ReindexRow(row);
    }
  }

  // An empty short name leaves the stored one alone. This runs after the long name, so the
  // alternative name passed back to SetNames is already the new one.
  if (!page.shortName.IsEmpty()) {
    if (model.FindSiblingByName(parent, page.shortName, row) != 0) {
      if (message) message(6601, page.shortName, 4391);
      return EFilePageApply::kShortNameTaken;
    }
    CString upper = page.shortName;
    upper.MakeUpper();
    rec->SetNames(upper, rec->GetAltName());
    model.ReindexRow(row);
  }

  if (FilePageTimesEditable(model)) {
    data->CreationTime = CdxCTime2Ft(page.creation);
    data->LastWriteTime = CdxCTime2Ft(page.lastWrite);
    data->LastAccessTime = CdxCTime2Ft(page.lastAccess);
    // Of the three times only the last write has a column in the layout.
    model.SetText(row, 2, CdxCTime2CString(page.lastWrite, TRUE, TRUE));
  }
  return EFilePageApply::kStored;
}

// Counts the files, folders and file bytes below a data track with an explicit stack instead of
// recursion. The track row itself is not counted, and an invalid row gives zeros.
SDataTrackCounts CountDataTrack(const CLayoutModel& model, LayoutRowId dataTrackRow) {
  SDataTrackCounts counts;
  if (!model.IsRow(dataTrackRow)) return counts;
  std::vector<LayoutRowId> pending;
  for (LayoutRowId c = model.FirstChild(dataTrackRow); c != 0; c = model.NextSibling(c)) pending.push_back(c);
  while (!pending.empty()) {
    const LayoutRowId r = pending.back();
    pending.pop_back();
    // Children are pushed before the row is judged, so files under a row that is itself skipped
    // still count.
    for (LayoutRowId c = model.FirstChild(r); c != 0; c = model.NextSibling(c)) pending.push_back(c);
    const FSItemInfo* rec = model.Record(r);
    if (rec == nullptr || rec->Data == nullptr || IsStructural(rec)) continue;
    if (rec->IsFolder()) {
      ++counts.folders;
    } else {
      ++counts.files;
      counts.bytes += rec->Data->ByteSize;
    }
  }
  return counts;
}

// Lists the string ids of the file systems in display order. On a DVD 6565 comes first and the
// hybrid and udf arguments have no effect; otherwise 6563 comes first. For example a CD with bit
// 0x20000, udf and boot gives 6563, 6566, 6565, 6567.
std::vector<UINT> FileSystemSummary(BOOL dvd, DWORD fileSystem, BOOL hybrid, BOOL udf, BOOL boot) {
  std::vector<UINT> parts;
  if (dvd) {
    parts.push_back(6565);
    if (fileSystem & 0x10000000u) parts.push_back(6566);
    if (fileSystem & 0xF00000u) parts.push_back(6563);
  } else {
    parts.push_back(6563);
    if (fileSystem & 0x20000u) parts.push_back(6566);
    if (hybrid) parts.push_back(6564);
    if (udf) parts.push_back(6565);
  }
  if (boot) parts.push_back(6567);
  return parts;
}

// Finds the last session to be written and tells whether it has a track, so after TRUE the caller
// may take track 0. The session index may already be set when the answer is FALSE.
BOOL WrittenSessionTrack(const CMivoDoc& document, DWORD& session) {
  const CCdxTOC& toc = document.m_targetTOC;
  const DWORD count = toc.SessionTot();
  if (count == 0) return FALSE;
  const BOOL dvd = (toc.m_medium.GetMediumType() & CDX_MEDIUM_DVD) != 0;
  const BOOL closed = dvd ? document.m_closeDVD : document.m_closeCD;
  if (!closed && count < 2) return FALSE;
  // An open disc keeps one more entry after its last written session, which is skipped. With three
  // entries a closed disc gives index 2 and an open one index 1, and an open disc therefore needs
  // at least two.
  session = closed ? count - 1 : count - 2;
  return toc.SessionGet(session).TrackTot() > 0;
}

// Stores the volume page in the model and the document under the write lock. The texts go to slots
// 1 to 5; slot 0 is not touched here.
void ApplyVolumePage(CLayoutModel& model, CMivoDoc& document, const SVolumePage& page) {
  auto guard = model.WriteLock();
  document.m_postGap = page.postGap ? 1 : 0;
  model.volumeTexts[1] = page.publisher;
  model.volumeTexts[2] = page.preparer;
  model.volumeTexts[3] = page.copyrightFile;
  model.volumeTexts[4] = page.abstractFile;
  model.volumeTexts[5] = page.bibliographicFile;
  DWORD session = 0;
  if (WrittenSessionTrack(document, session)) {
    BYTE& control = document.m_targetTOC.SessionGet(session).TrackGet(0).m_control;
    // Bit 2 of the control byte is the copy permission; the other bits keep their values.
    control = static_cast<BYTE>(page.copyPermitted ? (control | 2) : (control & ~2));
  }
  // Zero stands for no fixed date and makes the file times editable again in ApplyFilePage.
  // Otherwise the day comes from one control and the time of day from the other.
  const time_t fixed = page.fixedDate ? static_cast<time_t>(JoinDateAndTime(page.date, page.time).GetTime()) : 0;
  model.fixedFileDate = fixed;
  document.m_dateSet = fixed;
  document.m_timeSet = fixed;
  // The rows show dates that depend on the fixed date, so they are refreshed after it is stored.
  if (LayoutRowId root = model.nodeSlots[0]) model.RefreshDates(root);
}

void ApplyAttributeEdit(CLayoutModel& model, LayoutRowId row, BOOL readOnly, BOOL archive, BOOL hidden, BOOL system) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr) return;
  // A folder's word starts again from kFolder alone, which drops its other bits, while a file
  // keeps the bits outside these four.
  if (rec->IsFolder()) rec->Kind = FSItemKind::kFolder;
  SetKindBit(rec->Kind, FSItemKind::kReadOnly, readOnly);
  SetKindBit(rec->Kind, FSItemKind::kArchive, archive);
  SetKindBit(rec->Kind, FSItemKind::kHidden, hidden);
  SetKindBit(rec->Kind, FSItemKind::kSystem, system);
  model.SetText(row, 3, CLayoutModel::FormatAttributes(rec->Kind));
}

// ---------------------------------------------------------------------------
// The disc
// ---------------------------------------------------------------------------

CString CatalogDigits(const CString& typed) {
  // Anything but a digit is dropped and digits after the thirteenth are ignored, so "12-34 5"
  // becomes 12345. The result may be shorter than 13, and callers check the length.
  CString digits;
  for (char c : typed.View()) {
    if (c >= '0' && c <= '9' && digits.GetLength() < 13) digits += c;
  }
  return digits;
}

void ApplyLayoutCatalog(SLayoutDiscSettings& settings, CCdxTOC& target, const CString& typed) {
  settings.catalog = CatalogDigits(typed);
  // The settings keep a partly typed number, but the target gets either all 13 digits or zeros.
  // The field is cleared first so that nothing of an earlier number remains.
  std::memset(target.m_catalog, 0, sizeof target.m_catalog);
  if (settings.catalog.GetLength() == 13) std::memcpy(target.m_catalog, settings.catalog.GetString(), 13);
}

std::vector<EDiscPage> DiscPages(BOOL withRow, DWORD layoutMode, BOOL boot) {
  // The boot page is given here whatever the boot argument says, since this call asks for that
  // page alone.
  if (!withRow) return {EDiscPage::kBoot};
  std::vector<EDiscPage> pages{EDiscPage::kUsage};
  if (layoutMode == LayoutMode::kAudio) {
    pages.push_back(EDiscPage::kCdText);
  } else if (layoutMode == LayoutMode::kData) {
    pages.push_back(EDiscPage::kExclude);
    if (boot) pages.push_back(EDiscPage::kBoot);
  } else {
    pages.push_back(EDiscPage::kExclude);
    pages.push_back(EDiscPage::kCdText);
    // Of the remaining layout modes only kNone and kMixed can have a boot page.
    if (boot && (layoutMode == LayoutMode::kNone || layoutMode == LayoutMode::kMixed)) {
      pages.push_back(EDiscPage::kBoot);
    }
  }
  return pages;
}

// Gathers the figures for the usage page. The capacity in bytes comes from blockLimit, while the
// overrun is measured against the target's own m_capacity.
SDiscUsage ComputeDiscUsage(const CCdxTOC& target, const CLayoutModel& model, DWORD blockLimit) {
  SDiscUsage usage;
  DWORD count = target.SessionTot();
  // Without sessions the page shows an empty disc.
  if (count == 0) {
    usage.freeBlocks = blockLimit;
    usage.freeBytes = model.BlocksToBytes(blockLimit);
    usage.freeKB = model.BlocksToKB(blockLimit);
    usage.capacityBytes = static_cast<ULONGLONG>(blockLimit) * 2048;
    return usage;
  }
  // A trailing session of type NONE is only a placeholder and is not counted. The count can become
  // 0 here, which is why the audio test below checks it again.
  if (target.SessionGet(count - 1).m_type == CDX_SESSION_NONE) --count;
  usage.sessions = count;
  for (DWORD i = 0; i < count; ++i) {
    usage.sessionBytes.push_back(static_cast<ULONGLONG>(target.SessionGet(i).SizeKB()) * 1024);
  }
  const BOOL audioLast = count > 0 && target.SessionGet(count - 1).m_type == CDX_SESSION_CDDA;
  // An audio block carries 2352 bytes and a data block 2048; the last real session decides which
  // size applies to the whole disc.
  usage.capacityBytes = static_cast<ULONGLONG>(blockLimit) * (audioLast ? 2352 : 2048);
  DWORD free = 0;
  usage.endBlock = target.TOCSize(&free);
  usage.usedKB = target.SizeKB();
  if (usage.endBlock > target.m_capacity) {
    usage.excess = TRUE;
    // With excess set the free fields hold the overrun instead: an end block of 360000 on a
    // capacity of 359849 gives 151.
    usage.freeBlocks = usage.endBlock - target.m_capacity;
  } else {
    usage.freeBlocks = free;
  }
  usage.freeBytes = model.BlocksToBytes(usage.freeBlocks);
  usage.freeKB = model.BlocksToKB(usage.freeBlocks);
  return usage;
}

UINT LayoutKindString(DWORD layoutMode, DWORD discKind) {
  switch (layoutMode) {
    case LayoutMode::kData: return 4418;
    case LayoutMode::kAudio: return 4419;
    case LayoutMode::kTwoSessions: return 4420;
    case LayoutMode::kMixed: return 4421;
    case LayoutMode::kDataOther: return 6034;
    // A layout without a mode of its own is named after the disc kind, with 4422 for kinds outside
    // 2 to 5.
    case LayoutMode::kNone:
      switch (discKind) {
        case 2: return 4418;
        case 3: return 4419;
        case 4: return 4420;
        case 5: return 4421;
        default: return 4422;
      }
    default: return 4422;
  }
}

// Works out the disc drawing as nested ellipses around the frame's centre. Each session adds its
// share of the capacity to the size reached so far, so a later session encloses the earlier ones
// and must be painted before them. The colours and bounds are set in a second pass from the
// outermost inwards.
SDiscChart ComputeDiscChart(const RECT& frame, const std::vector<ULONGLONG>& sessionBytes, ULONGLONG capacity) {
  SDiscChart chart;
  const int W = frame.right - frame.left, H = frame.bottom - frame.top;
  chart.width = W;
  chart.height = H;
  chart.cx = frame.left + W / 2;
  chart.cy = frame.top + H / 2;
  // The hole has the frame's proportions at a width of 40, so a frame of 240 by 120 gives a height
  // of 20. A frame without width gives 0 instead of a division by zero.
  chart.thickness = W > 0 ? 40.0 * H / W : 0.0;
  const int cx = chart.cx, cy = chart.cy;
  // The same ellipse twice, the first one 5 pixels lower. Both are 20 pixels wider than the frame
  // on each side.
  chart.disc[0] = {cx - W / 2 - 20, cy + 5 - H / 2, cx + W / 2 + 20, cy + 5 + H / 2};
  chart.disc[1] = {cx - W / 2 - 20, cy - H / 2, cx + W / 2 + 20, cy + H / 2};
  const size_t n = sessionBytes.size();
  chart.sessions.resize(n);
  double width = 40.0, height = chart.thickness;
  for (size_t i = 0; i < n; ++i) {
    SChartSession& s = chart.sessions[i];
    // A session as large as the disc, or a capacity of 0, fills the frame and ends the sizing.
    // Sessions after it are not marked sized, and ChartHit passes over them.
    if (capacity == 0 || sessionBytes[i] >= capacity) {
      s.width = W;
      s.height = H;
      s.extra = 40;
      s.sized = TRUE;
      break;
    }
    // In a 240 by 120 frame a session of half the capacity adds 100 to the width and 50 to the
    // height, giving 140 by 70. The lower limit of 0 matters because a negative number would turn
    // huge in the unsigned product.
    width += static_cast<double>(static_cast<ULONGLONG>(std::max(W - 40, 0)) * sessionBytes[i] / capacity);
    height += static_cast<double>(static_cast<ULONGLONG>(std::max(H - static_cast<int>(chart.thickness), 0)) *
                                  sessionBytes[i] / capacity);
    s.width = width;
    s.height = height;
    s.extra = width / 4;
    s.sized = TRUE;
  }
  int red = 90, blue = 150;
  for (size_t k = n; k-- > 0;) {
    SChartSession& s = chart.sessions[k];
    s.color = RGB(red, 70, blue);
    // The colour step grows towards the inner sessions, and the limit of 1 avoids dividing by zero
    // at session 0. With three sessions red runs 90, 130, 250 and blue 150, 170, 230 from the
    // outside in.
    const int step = static_cast<int>(n) / std::max(static_cast<int>(k), 1);
    red = (red + step * 40) % 256;
    blue = (blue + step * 20) % 256;
    s.bounds = {static_cast<LONG>(cx - s.width / 2 - s.extra / 2), static_cast<LONG>(cy - s.height / 2),
                static_cast<LONG>(cx + s.extra / 2 + s.width / 2), static_cast<LONG>(cy + s.height / 2)};
  }
  const int half = static_cast<int>(chart.thickness / 2);
  chart.centre = {cx - 25, cy - half, cx + 25, cy + half};
  return chart;
}

BOOL PointInEllipse(const RECT& b, POINT p) {
  const double rx = (b.right - b.left) / 2.0, ry = (b.bottom - b.top) / 2.0;
  // An ellipse without area contains nothing, and the test also keeps the divisions below from
  // zero.
  if (rx <= 0 || ry <= 0) return FALSE;
  // The half moves the test to the middle of the pixel, and dividing by the radii turns the
  // ellipse into a unit circle. In a 10 by 4 box at the origin, pixel (0,2) gives about 0.87 and
  // is inside, while (0,0) gives about 1.37 and is outside.
  const double dx = (p.x + 0.5 - (b.left + rx)) / rx, dy = (p.y + 0.5 - (b.top + ry)) / ry;
  return dx * dx + dy * dy <= 1.0;
}

int ChartHit(const SDiscChart& chart, POINT point) {
  // The hole lies inside the session ellipses, so it has to be ruled out first. It gives -1, like
  // a point outside the sessions.
  if (PointInEllipse(chart.centre, point)) return -1;
  // The ellipses grow with the index, so the first one that contains the point is the innermost
  // and is the session visible there.
  for (size_t i = 0; i < chart.sessions.size(); ++i) {
    if (chart.sessions[i].sized && PointInEllipse(chart.sessions[i].bounds, point)) return static_cast<int>(i);
  }
  return -1;
}

// Accepts an exclusion text that is short enough, has no character barred from Windows file names
// and is not in the list yet. The others must not include the item being edited, or an unchanged
// text would be refused as a duplicate.
BOOL ExclusionTextAccepted(const CString& text, const std::vector<CString>& others) {
  if (text.IsEmpty() || text == "???" || text.GetLength() > kExclusionChars) return FALSE;
  if (text.FindOneOf("\\/:*?\"<>|") >= 0) return FALSE;
  for (const CString& o : others) {
    if (o == text) return FALSE;
  }
  return TRUE;
}

void ApplyExclusions(SLayoutDiscSettings& settings, BOOL dateRange, time_t from, time_t to,
                     const std::vector<CString>& items) {
  // Both ends are 0 when no date range is wanted. The list of texts replaces the old one as a
  // whole.
  settings.dateFrom = dateRange ? from : 0;
  settings.dateTo = dateRange ? to : 0;
  settings.exclusions = items;
}

std::vector<SBootSource> BootSources(BOOL floppyB) {
  CString drive;
  drive.LoadString(7551);
  std::vector<SBootSource> list;
  // The order matters: BootSourcePosition counts on drive A first, then B when present, and the
  // image last. The second numbers are the source values that the other boot functions test.
  list.push_back({CString("A: ") + drive, 2});
  if (floppyB) list.push_back({CString("B: ") + drive, 1});
  CString image;
  image.LoadString(7485);
  list.push_back({image, 6});
  return list;
}

std::vector<UINT> BootEmulationNames(int sourceValue) {
  // An image has one more choice in front, so the same name stands one position lower in the list
  // for a floppy source.
  if (sourceValue == 6) return {7488, 7489, 7490, 7491};
  return {7489, 7490, 7491};
}

int BootSourcePosition(const BootInfo& boot, size_t sourceCount) {
  if (boot.BootSource == "A:") return 0;
  // A stored B: falls back to the first entry when the list has no second drive.
  if (boot.BootSource == "B:") return sourceCount > 2 ? 1 : 0;
  // Any other source text is the path of an image, which is last: position 2 of three entries or 1
  // of two.
  return sourceCount > 2 ? 2 : static_cast<int>(sourceCount) - 1;
}

int BootEmulationPosition(const BootInfo& boot) {
  // Media types above 3 are shown as the last choice.
  const int emulation = static_cast<int>(std::min<DWORD>(boot.BootMediaType, 3));
  // Floppy lists lack the first choice, so type 2 is position 1 there and position 2 for an image.
  // ReadBootPage adds the 1 back.
  if (boot.BootSource == "A:" || boot.BootSource == "B:") return std::max(emulation - 1, 0);
  return emulation;
}

int BootEmulationAfterSourceChange(int value) {
  // Position 2 of the image list and position 1 of a floppy list are both name 7490, so image and
  // drive A start on the same emulation. Drive B, with value 1, starts on position 0.
  if (value == 6) return 2;
  if (value <= 1) return 0;
  if (value <= 3) return 1;
  return 2;
}

// Turns the page into a boot record, the reverse of the position functions above. A list without a
// selection gives -1, which is raised to the first choice.
BootInfo ReadBootPage(const SBootPage& page) {
  BootInfo boot;
  if (page.sourceValue == 6) {
    boot.BootSource = page.imagePath;
    boot.BootMediaType = static_cast<DWORD>(std::max(page.emulation, 0));
    CFileStatus status;
    // The size is read from the file now and is capped at 32 bits. An empty path or a file that
    // cannot be queried gives 0 rather than a failure.
    boot.ImageSize = !page.imagePath.IsEmpty() && CFile::GetStatus(page.imagePath, status)
                         ? static_cast<DWORD>(std::min<ULONGLONG>(status.m_size, 0xFFFFFFFFull))
                         : 0;
  } else {
    const BOOL b = page.sourceValue == 1 || page.sourceValue == 3 || page.sourceValue == 5;
    boot.BootSource = b ? "B:" : "A:";
    boot.BootMediaType = static_cast<DWORD>(std::max(page.emulation, 0) + 1);
    boot.ImageSize = 3000000;
  }
  boot.CatalogName = page.identification;
  // The segment is read as hexadecimal and the sector count as decimal, so "7C0" gives 1984. Text
  // that does not start with a number gives 0.
  boot.LoadSegment = static_cast<DWORD>(std::strtoul(page.loadSegment.GetString(), nullptr, 16));
  boot.SectorCount = static_cast<DWORD>(std::strtoul(page.sectors.GetString(), nullptr, 10));
  boot.Stored = 1;
  return boot;
}

// ---------------------------------------------------------------------------
// Disc CD-Text
// ---------------------------------------------------------------------------

std::vector<std::pair<CString, DWORD>> LoadStringPairs(UINT first, const CString& endMark) {
  std::vector<std::pair<CString, DWORD>> pairs;
  // Names and values alternate in the string table, which is why the step is 2. Reading ends at
  // the end mark or the first missing name, and after 1000 pairs at the latest.
  for (UINT id = first; id < first + 2000; id += 2) {
    CString name, value;
    if (!name.LoadString(id) || name == endMark) break;
    value.LoadString(id + 1);
    pairs.emplace_back(name, static_cast<DWORD>(std::strtoul(value.GetString(), nullptr, 10)));
  }
  return pairs;
}

int PairPosition(const std::vector<std::pair<CString, DWORD>>& pairs, DWORD value) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].second == value) return static_cast<int>(i);
  }
  // Also the value that a list control takes for no selection.
  return -1;
}

DWORD GenreToStore(LONG chosen) { return chosen < 0 ? 0 : static_cast<DWORD>(chosen); }

// Writes the page to the layout settings and to the target's first album alike, so both hold the
// same texts and codes. The codes are stored in the order character set, language, genre.
void ApplyLayoutDiscCdText(SLayoutDiscSettings& settings, CCdxTOC& target, const SDiscCdTextPage& page) {
  // The album must exist before the reference to it is taken.
  if (target.m_albums.GetSize() == 0) target.m_albums.Add(CCdxTextAlbum());
  CCdxTextAlbum& album = target.m_albums[0];
  for (size_t i = 0; i < 10; ++i) {
    settings.discTexts[i] = page.texts[i];
    album.m_texts[i] = page.texts[i];
  }
  settings.cdTextCodes[0] = static_cast<DWORD>(page.charCode);
  settings.cdTextCodes[1] = page.language < 0 ? 0 : static_cast<DWORD>(page.language);
  settings.cdTextCodes[2] = GenreToStore(page.genre);
  album.m_characterCode = settings.cdTextCodes[0];
  album.m_languageCode = settings.cdTextCodes[1];
  album.m_genreCode = settings.cdTextCodes[2];
}

void ApplyCompilationDiscCdText(CCdxTOC& copy, CString& discTitle, const SDiscCdTextPage& page) {
  if (copy.m_albums.GetSize() == 0) {
    CCdxTextAlbum album;
    album.m_languageCode = 9;
    album.m_characterCode = 1;
    copy.m_albums.Add(album);
  }
  CCdxTextAlbum& album = copy.m_albums[0];
  // The first text is the disc title and is kept apart from the album, whose own text 0 is left as
  // it was. The loop therefore starts at 1.
  discTitle = page.texts[0];
  for (size_t i = 1; i < 10; ++i) album.m_texts[i] = page.texts[i];
  album.m_languageCode = page.language < 0 ? 0 : static_cast<DWORD>(page.language);
  album.m_characterCode = static_cast<DWORD>(std::max(page.charCode, 0));
  album.m_genreCode = GenreToStore(page.genre);
}

// ---------------------------------------------------------------------------
// Layout audio tracks
// ---------------------------------------------------------------------------

BOOL IsrcShapeValid(const CString& text) {
  // The length test comes first, so the fixed positions below are within the text.
  if (text.GetLength() != 12) return FALSE;
  const std::string_view s = text.View();
  // Two capital letters must come first and six digits last; the four characters between are not
  // tested. "GBAB12345678" passes and "gbAB12345678" does not.
  for (int i = 0; i < 2; ++i) {
    if (s[i] < 'A' || s[i] > 'Z') return FALSE;
  }
  for (int i = 6; i < 12; ++i) {
    if (s[i] < '0' || s[i] > '9') return FALSE;
  }
  return TRUE;
}

// Finds the track an audio record belongs to, always in the first session, with SourceTrack as an
// index from 0. The pointer leads into the target itself, so writes through it change the target,
// and null means no such track.
CCdxTrack* AudioRecordTrack(CCdxTOC& target, const FSAudioInfo& audio) {
  if (target.SessionTot() == 0 || audio.SourceTrack < 0) return nullptr;
  CCdxSession& session = target.SessionGet(0);
  if (static_cast<DWORD>(audio.SourceTrack) >= session.TrackTot()) return nullptr;
  return &session.TrackGet(static_cast<DWORD>(audio.SourceTrack));
}

BOOL ApplyAudioTrackPage(FSAudioInfo& audio, CCdxTOC& target, const SAudioTrackPage& page) {
  // The check comes before any write, so a refused page changes nothing.
  if (!page.isrc.IsEmpty() && !IsrcShapeValid(page.isrc)) return FALSE;
  CCdxTrack* track = AudioRecordTrack(target, audio);
  // An empty ISRC leaves the stored one in place, in the record and in the track.
  if (!page.isrc.IsEmpty()) {
    if (audio.Isrc != page.isrc) audio.Isrc = page.isrc;
    if (track != nullptr) std::memcpy(track->m_isrc, page.isrc.GetString(), 12);
  }
  // Bit 2 is the copy permission and bit 1 the pre-emphasis. The track's control byte gets the
  // same two bits below, and the other bits of both bytes are kept.
  audio.AudioFlags = static_cast<BYTE>((audio.AudioFlags & ~3) | (page.copyPermitted ? 2 : 0) |
                                       (page.preEmphasis ? 1 : 0));
  if (track != nullptr) {
    // ApplyAudioTrackCdText refuses a track without a text entry, so one is made here.
    if (track->m_cdText.GetSize() == 0) track->m_cdText.Add(CCdxTextTrack());
    track->m_control = static_cast<BYTE>((track->m_control & ~3) | (audio.AudioFlags & 3));
  }
  return TRUE;
}

BOOL ApplyAudioTrackCdText(CLayoutModel& model, LayoutRowId row, CCdxTOC& target, const STrackCdTextPage& page) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || rec->Audio == nullptr) return FALSE;
  CCdxTrack* track = AudioRecordTrack(target, *rec->Audio);
  if (track == nullptr || track->m_cdText.GetSize() == 0) return FALSE;
  FSAudioInfo& audio = *rec->Audio;
  CCdxTextTrack& text = track->m_cdText[0];
  // Pairs each typed text with its field in the record and its slot in the track. The members are
  // references, so the table writes directly to the record.
  struct Item {
    const CString& typed;
    CString& stored;
    int slot;
  };
  const Item items[] = {
      {page.title, audio.Title, CCdxTextTrack::kTitle},
      {page.performer, audio.Performer, CCdxTextTrack::kPerformer},
      {page.arranger, audio.Arranger, CCdxTextTrack::kArranger},
      {page.songwriter, audio.Songwriter, CCdxTextTrack::kSongwriter},
      {page.composer, audio.Composer, CCdxTextTrack::kComposer},
      {page.message, audio.MessageText, CCdxTextTrack::kMessage},
  };
  for (const Item& item : items) {
    if (item.typed != item.stored) {
      item.stored = item.typed;
      // The title is also the row's visible name; the field is recognised by its address.
      if (&item.stored == &audio.Title) model.SetText(row, 0, item.typed);
    }
    // Written even when the record did not change, so the track's text ends up equal to the page.
    text.m_texts[item.slot] = item.typed;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Compilation rows
// ---------------------------------------------------------------------------

std::vector<ECompPage> CompilationPages(int rowKind, int subKind) {
  if (rowKind == 2) {
    // Only row kind 2 gets disc pages; the other kinds always start with the title page, and their
    // sub-kind decides what follows.
    if (subKind == 4 || subKind == 7) return {ECompPage::kDisc, ECompPage::kMoreDisc};
    return {ECompPage::kDisc};
  }
  if (subKind == 4) return {ECompPage::kTitle, ECompPage::kTrackCdText, ECompPage::kIndex};
  if (subKind == 10) return {ECompPage::kTitle, ECompPage::kFileTags, ECompPage::kCompression};
  return {ECompPage::kTitle};
}

DWORD MSFTextToBlocks(const CString& text) {
  // A group the text lacks keeps this value, which acts as minus one in the wrapping sum at the
  // end.
  DWORD groups[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  int closed = 0;
  DWORD current = 0;
  const std::string_view s = text.View();
  // Runs one step past the text so that the end closes the last group. Any character but a digit
  // separates, so "01:02:03" gives 4500 + 150 + 3 = 4653 blocks and "1::3" gives 4503.
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : '\0';
    if (c >= '0' && c <= '9') {
      current = current * 10 + static_cast<DWORD>(c - '0');
      continue;
    }
    // Groups after the third overwrite the third.
    groups[std::min(closed, 2)] = current;
    ++closed;
    current = 0;
  }
  return groups[0] * 4500u + groups[1] * 75u + groups[2];
}

void ApplyCompilationDisc(CCdxTOC& copy, DWORD& flags, const SCompDiscPage& page) {
  const CString digits = CatalogDigits(page.catalog);
  // The text must be exactly 13 digits with nothing else, since a dropped character would make the
  // two lengths differ. The flag, the valid word and the stored digits all follow this one answer.
  const BOOL valid = digits.GetLength() == 13 && digits.GetLength() == page.catalog.GetLength();
  std::memset(copy.m_catalog, 0, sizeof copy.m_catalog);
  if (valid) std::memcpy(copy.m_catalog, digits.GetString(), 13);
  copy.m_catalogValid = valid ? 1 : 0;
  SetBit(flags, targetflag::kCatalog, valid);
  SetBit(flags, targetflag::kMultiSession, page.multiSession);
  // The session list changes only when the option does, so applying the page twice does not remove
  // a second session. Setting it takes away the last session entry, and clearing it adds an empty
  // one of type NONE.
  if (page.noNextSession && !(flags & targetflag::kNoNextSession)) {
    flags |= targetflag::kNoNextSession;
    if (copy.SessionTot() > 0) copy.m_sessions.RemoveAt(copy.SessionTot() - 1);
  } else if (!page.noNextSession && (flags & targetflag::kNoNextSession)) {
    flags &= ~targetflag::kNoNextSession;
    CCdxSession empty;
    empty.m_type = CDX_SESSION_NONE;
    copy.m_sessions.Add(empty);
  }
}

// Moves a track's start to block g and its end to block h. FALSE leaves the track as it was.
BOOL ApplyTitleTimes(CCdxTrack& track, DWORD g, DWORD h, DWORD freeBlocks) {
  if (track.IndexTot() == 0) return FALSE;
  const DWORD L = track.m_length;
  if (!(g < h)) return FALSE;
  // A longer track must grow by less than the free blocks. The subtraction of L runs only when the
  // new span is larger, so it cannot wrap.
  if (!(h - g <= L || h - g - L < freeBlocks)) return FALSE;
  // Worked in 64 bits: a result that a 32-bit field cannot hold (a start
  // past the old end, an end beyond the source) refuses the edit.
  LONGLONG s = static_cast<LONG>(track.m_start);
  LONGLONG len = L;
  LONGLONG G = track.m_preGap;
  const LONGLONG i0 = track.IndexGet(0);
  // An end within the source is taken as given; an end beyond it keeps the old end of the track.
  if (h <= track.m_size) len = static_cast<LONGLONG>(h) - s;
  // The track begins i0 blocks before g. With start 0, i0 150, g 300 and h 900 the length is 750
  // and the new start 150, so it ends at 900 as asked.
  len = len + s + i0 - static_cast<LONGLONG>(g);
  // Applies when the new start is negative by more than the pre-gap. It uses the old start, so it
  // must stand before s is replaced: G 100, s 0, i0 150 and g 10 give 190.
  if (static_cast<LONGLONG>(g) - i0 < 0 && i0 - static_cast<LONGLONG>(g) > G) G = 2 * G + s - g;
  s = static_cast<LONGLONG>(g) - i0;
  if (len < 0 || len > 0xFFFFFFFFLL || G < 0 || G > 0xFFFFFFFFLL || s < INT32_MIN || s > INT32_MAX) return FALSE;
  track.m_length = static_cast<DWORD>(len);
  track.m_preGap = static_cast<DWORD>(G);
  track.m_start = static_cast<DWORD>(static_cast<LONG>(s));
  return TRUE;
}

// Stores the title page in the track and the flag words. The flags are built from zero, so bits
// not set here are lost from the track's word.
BOOL ApplyTitlePage(CCdxTrack& track, DWORD& flagWord, DWORD& targetFlags, DWORD freeBlocks, const STitlePage& page) {
  CString isrc = page.isrc;
  DWORD flags = 0;
  // Only a text of 12 characters is judged, and a wrong shape refuses the page before anything is
  // stored. Any other length counts as no ISRC and clears the stored one.
  if (isrc.GetLength() == 12) {
    if (!IsrcShapeValid(isrc)) return FALSE;
    flags |= comptrack::kIsrcPresent;
  } else {
    isrc.Empty();
  }
  SetBit(flags, comptrack::kCopyPermitted, page.copyPermitted);
  SetBit(flags, comptrack::kPreEmphasis, page.preEmphasis);
  flagWord = flags;
  SetBit(targetFlags, targetflag::kMultiSession, page.multiSession);
  comptrack::Flags(track) = flagWord;
  if (isrc.GetLength() == 12) {
    std::memcpy(track.m_isrc, isrc.GetString(), 12);
    track.m_isrcValid = 1;
  } else {
    // An emptied ISRC is not written: the valid word goes with it.
    std::memset(track.m_isrc, 0, sizeof track.m_isrc);
    track.m_isrcValid = 0;
  }
  // The result is not passed on: refused times leave the old ones, while the rest of the page is
  // stored and the answer is TRUE.
  ApplyTitleTimes(track, MSFTextToBlocks(page.start), MSFTextToBlocks(page.end), freeBlocks);
  return TRUE;
}

// Sets the pre-gap to e and the rest of index 0 to f, moving the difference to or from the other
// indexes. All values are worked out on copies and written only after the range checks.
BOOL ApplyIndexTimes(CCdxTrack& track, BOOL firstInSession, DWORD e, DWORD f, DWORD freeBlocks) {
  const DWORD n = track.IndexTot();
  if (n == 0) return FALSE;
  // The first track of a session needs at least 150 blocks before its music, two seconds at 75
  // blocks each.
  if (firstInSession && static_cast<ULONGLONG>(e) + f < 150) return FALSE;
  std::vector<LONGLONG> I(n);
  for (DWORD k = 0; k < n; ++k) I[k] = track.IndexGet(k);
  LONGLONG G = track.m_preGap;
  LONGLONG s = static_cast<LONG>(track.m_start);
  LONGLONG L = track.m_length;
  // The stored index 0 includes the pre-gap, so D is its part without it and P the wanted change
  // of the pre-gap.
  const LONGLONG D = I[0] - G;
  const LONGLONG P = static_cast<LONGLONG>(e) - G;
  I[0] = f;
  if (f > D) {
    LONGLONG r = static_cast<LONGLONG>(f) - D;
    if (P < 0) r -= s + G;
    // The growth is taken from the last index backwards, emptying short ones on the way. A need of
    // 100 with indexes of 300 and 40 leaves 240 and 0. With one index the loop does not run.
    for (DWORD k = n - 1; k >= 1 && r != 0; --k) {
      if (I[k] < r) {
        r -= I[k];
        I[k] = 0;
      } else {
        I[k] -= r;
        r = 0;
      }
    }
  } else if (f < D) {
    // What index 0 gives up goes to the last index, so the total stays the same.
    I[n - 1] += D - f;
  }
  // An unchanged pre-gap, or one that would grow by more than the free blocks, keeps its old size,
  // and start and length stay too. The edit of f still counts.
  if (e == G || (e > G && static_cast<ULONGLONG>(e - G) > freeBlocks)) {
    I[0] += G;
  } else {
    if (P >= 0) {
      // A longer pre-gap moves the start back: from G 150, start 0 and indexes 150 and 1000, e 200
      // with f 0 gives start -50, index 0 of 200 and length 1200.
      s -= P;
    } else if (s < 0) {
      I[n - 1] += s - P - static_cast<LONGLONG>(f) + D;
      s = s < P ? s - P : 0;
    } else if (s == 0) {
      s = -P;
    }
    G = e;
    I[0] += e;
    L = 0;
    for (LONGLONG v : I) L += v;
  }
  // Every field must still fit its word; otherwise the edit is refused.
  for (LONGLONG v : I) {
    if (v < 0 || v > 0xFFFFFFFFLL) return FALSE;
  }
  if (G < 0 || G > 0xFFFFFFFFLL || L < 0 || L > 0xFFFFFFFFLL || s < INT32_MIN || s > INT32_MAX) return FALSE;
  for (DWORD k = 0; k < n; ++k) track.IndexGet(k) = static_cast<DWORD>(I[k]);
  track.m_preGap = static_cast<DWORD>(G);
  // The start may be negative, although its field is unsigned; it is read back through a signed
  // cast.
  track.m_start = static_cast<DWORD>(static_cast<LONG>(s));
  track.m_length = static_cast<DWORD>(L);
  return TRUE;
}

void ApplyCompilationTrackCdText(CCdxTrack& track, const STrackCdTextPage& page) {
  // Only a new entry gets these two words; an existing one keeps its own.
  if (track.m_cdText.GetSize() == 0) {
    CCdxTextTrack text;
    text.m_words[0] = 9;
    text.m_words[1] = 1;
    track.m_cdText.Add(text);
  }
  CCdxTextTrack& t = track.m_cdText[0];
  t.m_texts[CCdxTextTrack::kTitle] = page.title;
  t.m_texts[CCdxTextTrack::kPerformer] = page.performer;
  t.m_texts[CCdxTextTrack::kMessage] = page.message;
  t.m_texts[CCdxTextTrack::kSongwriter] = page.songwriter;
  t.m_texts[CCdxTextTrack::kComposer] = page.composer;
  t.m_texts[CCdxTextTrack::kArranger] = page.arranger;
}

void ApplyTagPage(CCdxTOC& copy, CCdxTrack& track, const STagPage& page) {
  if (track.m_cdText.GetSize() == 0) track.m_cdText.Add(CCdxTextTrack());
  CCdxTextTrack& t = track.m_cdText[0];
  t.m_texts[CCdxTextTrack::kTitle] = page.title;
  t.m_texts[CCdxTextTrack::kPerformer] = page.performer;
  // The page's third text shares the message slot with the CD-Text page, so each overwrites what
  // the other stored.
  t.m_texts[CCdxTextTrack::kMessage] = page.third;
  if (copy.m_albums.GetSize() == 0) copy.m_albums.Add(CCdxTextAlbum());
  // The album title belongs to the disc, so editing it from one track changes it for the whole
  // compilation.
  copy.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = page.album;
}

const std::vector<DWORD>& Mp3BitRates() {
  static const std::vector<DWORD> rates{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};
  return rates;
}

const std::vector<DWORD>& WmaBitRates() {
  static const std::vector<DWORD> rates{24, 32, 48, 64, 80, 96, 128, 160};
  return rates;
}

std::vector<DWORD> BitRatesFor(DWORD fileType) {
  if (fileType == kFileMp3) return Mp3BitRates();
  if (fileType == kFileWma) return WmaBitRates();
  // An empty list means that the type has no bit rates to choose from.
  return {};
}

std::vector<std::pair<UINT, int>> FileTypeChoices(BOOL wmaAvailable, BOOL mp3Available) {
  std::vector<std::pair<UINT, int>> list;
  // The second number is the value that ChooseFileType expects. It belongs to the type and not to
  // the position, so it stays the same when an encoder is absent.
  if (wmaAvailable) list.emplace_back(7533, 0);
  if (mp3Available) list.emplace_back(7534, 1);
  list.emplace_back(7535, 2);
  return list;
}

DWORD ChooseFileType(CCdxTrack& first, DWORD& targetFlags, int value, BOOL mp3Available) {
  const DWORD old = first.m_codec;
  // The flag of the old codec must go before m_codec is overwritten. Any codec but MP3 and WMA
  // counts as WAV here.
  targetFlags &= ~(old == kFileMp3 ? targetflag::kMp3 : old == kFileWma ? targetflag::kWma : targetflag::kWav);
  // MP3 without its encoder falls back to WAV; the type returned tells the caller what was really
  // chosen.
  if (value == 1 && !mp3Available) value = 2;
  DWORD type = kFileWav;
  DWORD bit = targetflag::kWav;
  if (value == 0) {
    type = kFileWma;
    bit = targetflag::kWma;
  } else if (value == 1) {
    type = kFileMp3;
    bit = targetflag::kMp3;
  }
  first.m_codec = type;
  targetFlags |= bit;
  return type;
}

void ApplyCompressionPage(CCdxTrack& first, const SCompressionPage& page) {
  CCdxAVInfo& av = first.m_avInfo;
  if (page.bitRateEnabled) {
    if (page.bitRate >= 0) av.SetAudioBitRate(static_cast<DWORD>(page.bitRate));
    else if (av.GetAudioBitRate() == 0) av.SetAudioBitRate(96);
    // Sampling rate and channels are fixed together with the bit rate, while the sample size below
    // is set in each case.
    av.SetFrequency(44100);
    av.SetChannel(2);
  }
  av.SetSample(16);
  if (page.modeEnabled) av.SetQuality(static_cast<DWORD>(std::max(page.mode, 0)));
}

UINT FileTypeIcon(DWORD fileType) {
  if (fileType == kFileWav) return 6735;
  if (fileType == kFileMp3) return 6766;
  return 6765;
}

UINT SubKindIcon(int subKind, DWORD targetFlags, BOOL titleOrIndexPage) {
  switch (subKind) {
    case 0:
    case 4: return 6735;
    case 1:
    case 8:
    case 11: return 6736;
    case 2:
    case 9:
    case 12: return 6737;
    case 10:
      // For sub-kind 10 the icon depends on the output format, and only the title and index pages
      // show it. The ids agree with FileTypeIcon, and 0 means no icon.
      if (!titleOrIndexPage) return 0;
      if (targetFlags & targetflag::kWav) return 6735;
      if (targetFlags & targetflag::kMp3) return 6766;
      if (targetFlags & targetflag::kWma) return 6765;
      return 0;
    default: return 0;
  }
}
