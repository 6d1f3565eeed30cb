/*
 * Screens disk entries against exclusions and filter rules, then writes names, sizes and times
 * into the row records of a layout model. The name check leaves the long name in a scanner field
 * and returns the ISO name to its caller. The record filler reads both names from scanner fields,
 * so the check for that entry has to come first. Methods that change rows or buffering totals hold
 * the model's write lock until they return. Filter rules are loaded as a whole set and tested one
 * at a time through a current index.
 */
#include "layout/layout_scan.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "core/log.h"
#include "core/utilities.h"
#include "image/finder_info.h"
#include "image/image_data.h"
#include "win32/sync.h"
#include "win32/timeapi.h"

namespace {

time_t LocalValue(const FILETIME& ft) { return static_cast<time_t>(CTime(ft).GetTime()); }

// Start of the local day that holds t, used to count calendar days instead of 24-hour spans.
time_t Midnight(time_t t) {
  struct tm v;
  localtime_r(&t, &v);
  v.tm_hour = v.tm_min = v.tm_sec = 0;
  // With -1 mktime works out daylight saving for midnight itself, which can differ from that of
  // the original time on a day the clocks change.
  v.tm_isdst = -1;
  return mktime(&v);
}

// A name without a dot, or one that ends in a dot, yields an empty string, which the exclusion
// test never matches.
CString Extension(const CString& path) {
  int dot = path.ReverseFind('.');
  if (dot < 0 || dot + 1 >= path.GetLength()) return CString();
  CString ext = path.Mid(dot + 1);
  ext.MakeUpper();
  return ext;
}

CString BaseBeforeLastDot(const CString& name) {
  int dot = name.ReverseFind('.');
  return dot < 0 ? name : name.Left(dot);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). An "é" stored as C3 A9 counts
// once, so the length limits apply to characters and not to bytes.
int CharCount(const CString& text) {
  int n = 0;
  for (char c : text.View()) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Folds ASCII letters only; bytes of multi-byte characters pass through unchanged.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The file is opened before the text is looked at, so an unreadable file gives FALSE even for an
// empty text. A read error ends the search like the end of the file.
BOOL FileContainsText(const CString& path, const CString& text, BOOL matchCase) {
  HANDLE file = ::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  std::string needle(text.View());
  if (!matchCase) std::transform(needle.begin(), needle.end(), needle.begin(), Fold);
  // An empty text counts as found in any file that opens.
  if (needle.empty()) {
    ::CloseHandle(file);
    return TRUE;
  }
  // A sliding window: the tail of the previous block is kept so that a
  // text across two blocks is found.
  std::string window;
  std::vector<char> block(1 << 16);
  BOOL found = FALSE;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) || got == 0) break;
    window.append(block.data(), got);
    // Only the newly read bytes are folded; the tail kept from earlier blocks already was.
    if (!matchCase) std::transform(window.end() - got, window.end(), window.end() - got, Fold);
    if (window.find(needle) != std::string::npos) {
      found = TRUE;
      break;
    }
    // One byte less than the text is enough to keep. For "HELLO" the last 4 bytes stay, so "HEL"
    // at the end of one block and "LO" at the start of the next still meet, while the window never
    // grows much beyond one block.
    if (window.size() > needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
  ::CloseHandle(file);
  return found;
}

// Runs the extension test, then the date test, then derives the names. An excluded entry returns
// before longNameField is cleared, so that field is fresh only after TRUE.
BOOL CLayoutScan::CheckNewFile(const CString& path, CString& isoName, const WIN32_FIND_DATA& find,
                               BOOL checkExtension) {
  const bool folder = (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Folders skip the extension test, and exclusionSuspended switches it off; the date test below
  // depends on neither.
  if (checkExtension && !folder && !extensionList.empty() && !exclusionSuspended) {
    CString ext = Extension(path);
    for (const CString& e : extensionList) {
      CString u = e;
      u.MakeUpper();
      if (!ext.IsEmpty() && ext == u) {
        isoName.Empty();
        return FALSE;
      }
    }
    // Records that an entry went through an active exclusion test and survived it. Nothing here
    // sets it back to 0.
    exclusionPassed = 1;
  }
  // A dateFrom of 0 turns the date exclusion off. Otherwise entries last written inside the range,
  // both ends included, are left out.
  if (dateFrom != 0) {
    time_t written = LocalValue(find.ftLastWriteTime);
    struct tm w, f;
    localtime_r(&written, &w);
    localtime_r(&dateFrom, &f);
    // The entry takes over dateFrom's time of day, so the lower bound works by calendar day. With
    // dateFrom at 10:00 on 1 March, a file written at 08:00 that day is moved to 10:00 and falls
    // inside the range.
    w.tm_hour = f.tm_hour;
    w.tm_min = f.tm_min;
    w.tm_sec = f.tm_sec;
    w.tm_isdst = -1;
    time_t t = mktime(&w);
    if (dateFrom <= t && t <= dateTo) {
      isoName.Empty();
      return FALSE;
    }
    exclusionPassed = 1;
  }
  const CString fileName = find.cFileName;
  const CString alternate = find.cAlternateFileName[0] != '\0' ? CString(find.cAlternateFileName) : fileName;
  const BOOL jolietOrUdf = mode.Joliet() || mode.udf;
  longNameField.Empty();
  // A long name is stored only when it has to be cut; an empty longNameField tells FillFileItem to
  // use the name on disk.
  if (jolietOrUdf && !mode.LongNamesUncut() && CharCount(fileName) > 64) {
    longNameField = TruncateName(fileName, 64, jolietOrUdf);
  }
  switch (mode.IsoMode()) {
    case 0: isoName.Empty(); break;
    case 0x800: isoName = CharCount(fileName) <= 31 ? fileName : TruncateName(fileName, 31, jolietOrUdf); break;
    // A base of up to 8 characters leaves the ISO name empty, and FillFileItem then falls back to
    // the alternate name in the find data.
    case 0x400: isoName = CharCount(BaseBeforeLastDot(fileName)) <= 8 ? CString() : alternate; break;
    case 0x200: {
      // Folder names lose their dot in either branch: "my.dir" becomes "MY_DIR" before the final
      // clean-up. A longer name goes through its alternate form, so "LONGNA~1.TXT" becomes
      // "LONGNA_1.TXT" and a folder "LONGNA~1.DIR" becomes "LONGNA_1".
      CString x;
      if (CharCount(BaseBeforeLastDot(fileName)) <= 8) {
        x = fileName;
        int dot = x.ReverseFind('.');
        if (folder && dot >= 0) x.SetAt(dot, '_');
      } else {
        x = alternate;
        int tilde = x.Find('~');
        if (tilde >= 0) x.SetAt(tilde, '_');
        int dot = x.ReverseFind('.');
        if (folder && dot >= 0) x = x.Left(dot);
      }
      x.MakeUpper();
      isoName = SanitizeIsoName(x);
      break;
    }
    default: break;
  }
  if (log != nullptr) {
    CString upperIso = isoName, upperName = fileName;
    upperIso.MakeUpper();
    upperName.MakeUpper();
    // The comparison ignores case, so a name that was merely put in capitals is not logged as a
    // change.
    if ((!isoName.IsEmpty() && upperIso != upperName) || !longNameField.IsEmpty()) {
      CString source;
      source.LoadString(6058);
      if (!isoName.IsEmpty()) {
        CString label;
        label.LoadString(6563);
        log->Event(source, 0, 1, 579, 579, label.GetString(), path.GetString(), isoName.GetString());
      }
      if (!longNameField.IsEmpty()) {
        CString label;
        label.LoadString(6566);
        if (mode.udf) {
          CString udf;
          udf.LoadString(6565);
          // With UDF on, the UDF label stands alone unless Joliet or the file system bit tested
          // here is set too; then both labels are joined.
          label = (mode.Joliet() || (mode.fileSystem & 0x10000000)) ? label + " / " + udf : udf;
        }
        log->Event(source, 0, 1, 579, 579, label.GetString(), path.GetString(), longNameField.GetString());
      }
    }
  }
  return TRUE;
}

// Every test that is switched on must pass; a test word of 0, an empty mask or an empty content
// text skips that test. The file itself is read only after the other tests have passed.
BOOL CLayoutScan::MatchesFilterRule(const CString& path, const WIN32_FIND_DATA& find) {
  // With no rules loaded, or an index past the last one, no entry matches.
  if (ruleIndex >= rules.size()) return FALSE;
  const FltAtt& rule = rules[ruleIndex];
  // Progress goes out on every 11th call. It follows elapsed time, not work done: 5 seconds shows
  // 50, and from 9.9 seconds on it stays at 99. The unsigned subtraction stays right when the tick
  // counter wraps.
  if (++m_calls > 10) {
    m_calls = 0;
    if (log != nullptr) log->Progress(std::min<DWORD>((::GetTickCount() - scanStartTick) / 100, 99));
  }
  if (!MatchNamePattern(path, rule.namePattern, rule.nameInvert)) return FALSE;
  if (rule.dateTest != 0) {
    const FILETIME* chosen = rule.timeSelector == 1   ? &find.ftLastAccessTime
                             : rule.timeSelector == 2 ? &find.ftCreationTime
                                                      : &find.ftLastWriteTime;
    // A time with a zero half counts as not set, and an entry without the chosen time fails every
    // date test.
    if (chosen->dwLowDateTime == 0 || chosen->dwHighDateTime == 0) return FALSE;
    const LONGLONG t = LocalValue(*chosen);
    const LONGLONG a = rule.firstDate, b = rule.secondDate;
    const bool rev = rule.dateReverse != 0;
    bool pass;
    switch (rule.dateTest) {
      // Reversing is not a strict negation in tests 1 to 3: a time equal to a limit passes both
      // ways.
      case 1: pass = rev ? t >= a : t <= a; break;
      case 2: pass = rev ? t <= a : t >= a; break;
      case 3: pass = rev ? (t <= a || t >= b) : (a <= t && t <= b); break;
      case 4: pass = rev ? t != a : t == a; break;
      case 5: {
        // Test 5 measures age in days, with firstDate as the number of days. A file written at
        // 23:00 yesterday is one day old at 01:00 today. Times in the future have a negative age
        // and fail the plain form.
        const time_t today = Midnight(now != 0 ? now : time(nullptr));
        const LONGLONG days = (static_cast<LONGLONG>(today) - Midnight(static_cast<time_t>(t))) / 86400;
        pass = rev ? days > a : (days >= 0 && days <= a);
        break;
      }
      default: pass = false;
    }
    if (!pass) return FALSE;
  }
  if (rule.attributeMask != 0) {
    // Sense 0 requires all bits of the mask, any other value requires none of them. With mask
    // 0x03, a file that has only bit 0x01 fails under both.
    const DWORD present = find.dwFileAttributes & rule.attributeMask;
    if (rule.attributeSense == 0 ? present != rule.attributeMask : present != 0) return FALSE;
  }
  if (rule.sizeTest != 0) {
    const ULONGLONG s = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
    // The rule's limits are 32-bit, so a file of 4 GiB or more lies above any of them: it fails
    // "at most" and passes "at least" without its size being compared.
    const bool small = s < 0x100000000ull;
    const ULONGLONG a = rule.firstSize, b = rule.secondSize;
    const bool rev = rule.sizeReverse != 0;
    bool pass;
    switch (rule.sizeTest) {
      case 1: pass = rev ? (!small || s >= a) : (small && s <= a); break;
      case 2: pass = rev ? (small && s <= a) : (!small || s >= a); break;
      case 3: pass = rev ? (!small || s <= a || s >= b) : (small && a <= s && s <= b); break;
      case 4: pass = rev ? (!small || s != a) : (small && s == a); break;
      default: pass = false;
    }
    if (!pass) return FALSE;
  }
  if (!rule.content.IsEmpty()) {
    // This trial open keeps an unreadable file apart from one that lacks the text.
    // FileContainsText returns FALSE for both, and a rule that excludes by content would otherwise
    // let the unreadable file through.
    HANDLE file = ::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    ::CloseHandle(file);
    // The text's exclude choice (contentOptional): the file passes when it
    // opens and does not hold the text.
    const BOOL found = FileContainsText(path, rule.content, rule.contentCase);
    if ((found != FALSE) == (rule.contentOptional != 0)) return FALSE;
  }
  return TRUE;
}

// Walks down from the data node, reusing a child whose text matches and adding a folder row where
// none does. An empty path gives the data node; 0 means there is no data node or a row could not
// be inserted, and folders made before the failure stay.
LayoutRowId CLayoutScan::EnsureFolderPath(const CString& path) {
  auto guard = m_model.WriteLock();
  LayoutRowId current = m_model.DataNode();
  if (current == 0) return 0;
  int start = 0;
  const int n = path.GetLength();
  while (start <= n) {
    int end = path.Find('\\', start);
    if (end < 0) end = n;
    CString component = path.Mid(start, end - start);
    start = end + 1;
    // Leading, doubled and trailing backslashes give empty components, so "\Docs\\A" leads to the
    // same row as "Docs\A".
    if (component.IsEmpty()) continue;
    LayoutRowId child = m_model.FindChildByText(current, component);
    if (child != 0) {
      current = child;
      continue;
    }
    auto* rec = new FSItemInfo;
    rec->Data = new FSDataInfo;
    rec->Assign(component, FSItemKind::kFolder, CString(), 0, CString());
    rec->Data->SourceText = "\\";
    rec->Data->ByteSize = 0;
    rec->Data->Priority = 0;
    FILETIME nowFt = CdxCTime2Ft(CTime::GetCurrentTime());
    rec->Data->CreationTime = rec->Data->LastWriteTime = rec->Data->LastAccessTime = nowFt;
    rec->ParentRow = current;
    CString iso = MakeShortName(component, mode.Underscore());
    if (m_model.FindSiblingByName(current, iso, 0) != 0) iso = MakeShortName(iso, mode.Underscore());
    rec->SetNames(iso, component);
    if (exclusionSuspended) rec->Data->ScanMark = 1;
    LayoutRowId row = m_model.InsertRow(current, kInsertLast, component, -1, -1, rec);
    // The row record's destructor does not free its data record, so both have to be released here
    // when the model did not take the row.
    if (row == 0) {
      FreeItemRecords(rec);
      return 0;
    }
    // The layout path can be asked for only once the row exists, so it is filled in after the
    // insertion.
    rec->LayoutFolder = m_model.GetItemPath(row);
    m_model.SetDataColumns(row, 0, m_model.GetItemDate(&rec->Data->LastWriteTime), FSItemKind::kFolder, nullptr,
                           CString("\\"));
    ++m_model.totals.folderCount;
    current = row;
  }
  return current;
}

// Here path is the folder that holds the file, not the file itself. isoNameField and longNameField
// must already belong to this entry.
void CLayoutScan::FillFileItem(const CString& path, FSItemInfo* rec, LayoutRowId parent, const WIN32_FIND_DATA& find) {
  auto guard = m_model.WriteLock();
  if (rec->Data == nullptr) rec->Data = new FSDataInfo;
  FSDataInfo* d = rec->Data;
  d->ByteSize = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  d->CreationTime = find.ftCreationTime;
  d->LastWriteTime = find.ftLastWriteTime;
  d->LastAccessTime = find.ftLastAccessTime;
  d->DataFlags = static_cast<BYTE>(d->DataFlags & ~FSDataInfo::kChanged);
  if (bufferThisScan) {
    m_model.totals.bufferBytes += d->ByteSize;
    ++m_model.totals.bufferFiles;
  }
  // The scanned folder's last name becomes the layout folder, written in
  // the layout's own notation ("\\name") whichever separator the disk path
  // uses.
  CString layoutFolder = path;
  const FSItemInfo* parentRec = m_model.Record(parent);
  int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
  // Directly under a data track the full disk path is kept as layout folder. Elsewhere only its
  // last part is: "/home/u/Photos" becomes "\Photos".
  if (slash >= 0 && !(parentRec != nullptr && parentRec->NameField == FSNodeTag::kTrackData)) {
    layoutFolder = "\\" + path.Mid(slash + 1);
  }
  rec->Assign(find.cFileName, static_cast<LONG>(find.dwFileAttributes), layoutFolder, 0, path);
  CString iso = isoNameField.IsEmpty() ? CString(find.cAlternateFileName) : isoNameField;
  rec->SetNames(iso, longNameField.IsEmpty() ? CString(find.cFileName) : longNameField);
  if (exclusionSuspended) d->ScanMark = 1;
}

// Keeps the buffering totals in step with the record: its old share is taken out, the data
// refreshed, and the new share added if the file still qualifies.
void CLayoutScan::UpdateFileData(FSItemInfo* rec, const WIN32_FIND_DATA& find) {
  auto guard = m_model.WriteLock();
  if (rec == nullptr || rec->Data == nullptr) return;
  FSDataInfo* d = rec->Data;
  // This must come before ByteSize is overwritten, since the old size is what was counted. The
  // clamps keep the unsigned totals from wrapping below zero.
  if (d->BufferContent) {
    m_model.totals.bufferBytes -= std::min(m_model.totals.bufferBytes, d->ByteSize);
    if (m_model.totals.bufferFiles > 0) --m_model.totals.bufferFiles;
  }
  d->ByteSize = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  d->CreationTime = find.ftCreationTime;
  d->LastWriteTime = find.ftLastWriteTime;
  d->LastAccessTime = find.ftLastAccessTime;
  const int drive = CLayoutModel::DriveIndex(rec->SourceFolder);
  // The bits above the low 8 hold the drive's limit in KiB. A value of 0x6401 gives 0x64 = 100
  // KiB, so a file of 102400 bytes is buffered and one of 102401 is not.
  const ULONGLONG limit = static_cast<ULONGLONG>(driveProp[drive] >> 8) * 1024;
  // The limit can itself exceed 4 GiB, hence the separate check; empty files are never buffered.
  d->BufferContent = (d->ByteSize != 0 && d->ByteSize < 0x100000000ull && d->ByteSize <= limit) ? 1 : 0;
  if (d->BufferContent) {
    m_model.totals.bufferBytes += d->ByteSize;
    ++m_model.totals.bufferFiles;
  }
}

// Here path names the file itself, unlike in FillFileItem. The result of the exclusion check is
// ignored, because the row is already in the layout.
void CLayoutScan::RefreshFileItem(const CString& path, FSItemInfo* rec, LayoutRowId row) {
  auto guard = m_model.WriteLock();
  if (rec == nullptr) return;
  WIN32_FIND_DATA find{};
  HANDLE h = ::FindFirstFile(path, &find);
  // When the file is not found the find data stays zeroed, so size, times and kind become 0 and
  // only the name is carried over from the record.
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  const CString savedLong = longNameField;
  CString iso = isoNameField;
  CheckNewFile(path, iso, find, TRUE);
  isoNameField = iso;
  const CString newLong = longNameField;
  // CheckNewFile writes its result into longNameField, so the new value is taken out and the
  // caller's value put back.
  longNameField = savedLong;
  if (rec->Data == nullptr) rec->Data = new FSDataInfo;
  FSDataInfo* d = rec->Data;
  const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  // In hybrid mode a file with an empty data part may still have a resource fork; its size is
  // recorded apart from ByteSize.
  if (mode.hybrid && size == 0) {
    CString forkPath = path;
    CCdpFileData fork;
    HANDLE f = CdpLoadForkInfo(forkPath, fork);
    if (f != INVALID_HANDLE_VALUE) {
      d->ForkSize = fork.m_size;
      ::FindClose(f);
    }
  }
  d->ByteSize = size;
  d->CreationTime = find.ftCreationTime;
  d->LastWriteTime = find.ftLastWriteTime;
  d->LastAccessTime = find.ftLastAccessTime;
  d->DataFlags = static_cast<BYTE>(d->DataFlags & ~FSDataInfo::kChanged);
  const FSItemInfo* parentRec = m_model.Record(m_model.Parent(row));
  CString folder;
  if (parentRec != nullptr && (parentRec->NameField == FSNodeTag::kTrackData || parentRec->IsFolder())) {
    int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
    folder = path.Left(slash + 1);
  } else {
    folder = savedLong;
  }
  rec->LayoutFolder = folder;
  // For "/a/b/c.txt" the layout folder is "/a/b/" and the source folder "/a/b".
  if (!folder.IsEmpty() && (folder[folder.GetLength() - 1] == '\\' || folder[folder.GetLength() - 1] == '/')) {
    rec->SourceFolder = folder.Left(folder.GetLength() - 1);
  } else {
    int slash = std::max(folder.ReverseFind('\\'), folder.ReverseFind('/'));
    rec->SourceFolder = slash < 0 ? folder : folder.Left(slash);
  }
  // The old name has to be read before NameField is replaced on the next line.
  const CString fileName = find.cFileName[0] != '\0' ? CString(find.cFileName) : rec->GetName();
  // SetNames takes the source name from the name field, so the plain file name goes in first and
  // the three-part field is built from it below.
  rec->NameField = fileName;
  rec->Kind = static_cast<LONG>(find.dwFileAttributes);
  rec->SetGenerated(FALSE);
  rec->SetNames(isoNameField, newLong.IsEmpty() ? fileName : newLong);
  if (exclusionSuspended) d->ScanMark = 1;
  // Comes last, when the record already holds its final names.
  m_model.ReindexRow(row);
}

void FltAtt::Serialize(CArchive& ar) { SerializeFilterRule(ar, *this); }

// Both branches must list the fields in the same order and width, as the stream carries no field
// names. A change of layout also calls for a new kFilterFileVersion, the only thing the loader
// checks.
void SerializeFilterRule(CArchive& ar, FltAtt& r) {
  if (ar.IsStoring()) {
    ar << r.word << r.text << r.namePattern << r.nameInvert << r.timeSelector << r.dateTest;
    ar << static_cast<long long>(r.firstDate) << static_cast<long long>(r.secondDate);
    ar << r.dateReverse << r.attributeMask << r.attributeSense << r.firstSize << r.secondSize << r.sizeTest
       << r.sizeReverse;
    ar << r.content;
    ar << r.contentCase << r.contentOptional << r.wideText;
    return;
  }
  ar >> r.word >> r.text >> r.namePattern >> r.nameInvert >> r.timeSelector >> r.dateTest;
  long long first = 0, second = 0;
  ar >> first >> second;
  r.firstDate = first;
  r.secondDate = second;
  ar >> r.dateReverse >> r.attributeMask >> r.attributeSense >> r.firstSize >> r.secondSize >> r.sizeTest >>
      r.sizeReverse;
  ar >> r.content;
  ar >> r.contentCase >> r.contentOptional >> r.wideText;
}

// An existing file is emptied as soon as it is opened, before any rule is written.
BOOL WriteFilterFile(const CString& path, const std::vector<SFilterFileRule>& rules, DWORD listMode, DWORD temporary) {
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return FALSE;
  try {
    CArchive ar(&file, CArchive::store, 512);
    ar << kFilterFileVersion << static_cast<DWORD>(rules.size()) << listMode << temporary;
    for (const SFilterFileRule& r : rules) {
      ar << r.name << r.sourcePath;
      // The cast is sound because the storing branch only reads the rule.
      SerializeFilterRule(ar, const_cast<FltAtt&>(r.rule));
    }
    // Closing inside the try flushes the archive's buffer, so a write error at that point is still
    // caught and reported as FALSE.
    ar.Close();
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  file.Close();
  return TRUE;
}

// Reads into local lists and replaces the members only after the whole file was read, so a failed
// load leaves the current rules in force. A file that cannot be opened returns FALSE without a log
// entry.
BOOL CLayoutScan::LoadFilterFile(const CString& path, const CString& handedOver) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return FALSE;
  std::vector<FltAtt> loadedRules;
  std::vector<CString> loadedPaths;
  DWORD temporary = 0;
  bool ok = false;
  try {
    CArchive ar(&file, CArchive::load, 512);
    DWORD version = 0, count = 0, listMode = 0;
    ar >> version;
    // Another version raises no exception; ok simply stays false and the load ends in the same
    // logged failure as a damaged file.
    if (version == kFilterFileVersion) {
      ar >> count >> listMode >> temporary;
      for (DWORD i = 0; i < count; ++i) {
        // The name is read only to move past it in the stream.
        CString name, source;
        ar >> name >> source;
        FltAtt rule;
        SerializeFilterRule(ar, rule);
        loadedPaths.push_back(source);
        loadedRules.push_back(rule);
      }
      ok = true;
    }
    ar.Close();
  } catch (CArchiveException* e) {
    // A short or damaged file loads nothing.
    e->Delete();
    ok = false;
  }
  file.Close();
  if (!ok) {
    if (log != nullptr) {
      CString source;
      source.LoadString(6058);
      log->Event(source, 0, 3, 5070, 5070, path.GetString());
    }
    return FALSE;
  }
  rules = std::move(loadedRules);
  // The two lists run in parallel: filterPaths[i] is the source path of rules[i].
  filterPaths = std::move(loadedPaths);
  // The old index could lie beyond the end of a shorter new list.
  ruleIndex = 0;
  if (temporary != 0 && !handedOver.IsEmpty() && path == handedOver) ::DeleteFile(path);
  return TRUE;
}
