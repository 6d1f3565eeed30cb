/*
 * Adds given paths to the layout tree as folders, files, audio tracks or the tracks of disc
 * images, and builds the session rows they hang below when the layout has none. OnDropFiles sorts
 * out unusable names and calls AddPaths, which settles the target row, loads a filter file, picks
 * the structure and sends the paths through AddPath; TidyUp then closes the addition. AddPath
 * chooses between audio and data, and data files end in AddScannedFile. The steps share the cancel
 * flag, which stops the path loop, and the model's nodeSlots, which hold the disc, session and
 * data rows.
 */
#include "layout/layout_add.h"

#include <array>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/toc.h"
#include "core/utilities.h"
#include "image/finder_info.h"
#include "image/image_data.h"
#include "image/filesys_interface.h"
#include "layout/source_kind.h"
#include "win32/files.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/timeapi.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length check keeps a lone separator, so "/" stays "/" while "/music//" becomes "/music".
CString StripSeparator(const CString& path) {
  CString p = path;
  while (p.GetLength() > 1 && IsSeparator(p[p.GetLength() - 1])) p = p.Left(p.GetLength() - 1);
  return p;
}

// The final extension of a path, lower-cased, with its dot; empty when the
// last component has none.
CString FinalExtension(const CString& path) {
  // ReverseFind gives -1 for a character that is absent, so the larger value is the last separator
  // of either kind, or -1 when there is none.
  int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  int dot = path.ReverseFind('.');
  // A dot before the last separator belongs to a folder name: "/a.d/file" has its dot at 2 and its
  // slash at 4, so the result is empty. With neither character both values are -1, which also ends
  // here.
  if (dot <= slash) return CString();
  CString ext = path.Mid(dot);
  ext.MakeLower();
  return ext;
}

// Wider than TracksFromImage by ".iso": such a file counts as an image when a layout is started or
// audio rows are the target, but not on a mixed layout's disc or session row.
BOOL IsImageExtension(const CString& path) {
  CString ext = FinalExtension(path);
  return ext == ".iso" || ext == ".cdi" || ext == ".m3u";
}

// The files whose audio tracks a layout that holds audio takes as tracks:
// the native images and playlists.
BOOL TracksFromImage(const CString& path) {
  const CString ext = FinalExtension(path);
  return ext == ".cdi" || ext == ".m3u";
}

// Icon numbers relative to the model's iconBase. AddPath subtracts that base from a row's image
// and tells audio and data track rows apart by the result.
const int kIconAudioTrack = 14;
const int kIconDataTrack1 = 15;
const int kIconDataTrack2 = 16;

}  // namespace

// A path that ends in a separator, "/" included, comes back whole rather than as an empty name.
// Without any separator the -1 from the search turns into a start at 0, so a bare name is also
// returned as it is.
CString PathDisplayName(const CString& path) {
  if (path.IsEmpty() || IsSeparator(path[path.GetLength() - 1])) return path;
  int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  return path.Mid(slash + 1);
}

// Decodes each sequence to its code point and checks that value, not just the bit patterns. For
// example C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes, while C0 AF gives 0x2F, which fits in one
// byte and is refused as overlong. Empty text is valid.
BOOL IsValidUtf8(const CString& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.GetString());
  const int n = text.GetLength();
  for (int i = 0; i < n;) {
    unsigned char c = s[i];
    int more = 0;
    unsigned int cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      cp = c & 0x07;
    } else {
      return FALSE;
    }
    for (int k = 1; k <= more; ++k) {
      // The bound comes first, so a sequence cut off by the end of the text is refused before a
      // byte past it is read.
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return FALSE;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond the last code point.
    if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return FALSE;
    }
    i += more + 1;
  }
  return TRUE;
}

// One open folder on the path from the top of the walk to the current entry. The device and inode
// pair identifies the folder whatever name led to it, and `first` marks that `data` still holds
// the entry which FindFirstFile returned and which has not been handled yet.
struct CLayoutAdder::SFrame {
  HANDLE find = INVALID_HANDLE_VALUE;
  CString folder;
  LayoutRowId row = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool first = true;
  WIN32_FIND_DATA data{};
};

// With no `ask` callback set, every question counts as answered with yes.
int CLayoutAdder::Question(UINT flags, UINT id, const CString& argument) {
  if (ask) return ask(flags, id, argument);
  return kAnswerYes;
}

// Returns 1 when the path may be added, 0 when it is refused and -1 when the whole addition is to
// end, in which case `cancel` is set too. With keepCount FALSE the drive counts are put back after
// the check, whatever its result, so a mere look at a folder leaves no source counted.
int CLayoutAdder::PassSourceDrive(const CString& path, ULONGLONG size, BOOL keepCount) {
  SSourceDriveCheck& gate = sourceDrive;
  gate.confirmations = confirmations;
  std::function<int(UINT, UINT, const CString&)> own = gate.ask;
  // A gate without a callback of its own borrows Question for this one call. It is taken away
  // again afterwards, so the gate does not keep a function that points to this object.
  if (!own) gate.ask = [this](UINT flags, UINT id, const CString& argument) { return Question(flags, id, argument); };
  const std::array<DWORD, 27> counts = m_model.totals.driveCounts;
  const BOOL pass = CheckSourceDrive(gate, m_model.totals, path, size);
  if (!own) gate.ask = nullptr;
  if (!keepCount) m_model.totals.driveCounts = counts;
  if (pass) return 1;
  if (gate.cancel != 0) {
    cancel = 1;
    return -1;
  }
  return 0;
}

void CLayoutAdder::Event(DWORD type, UINT id, const CString& argument) {
  CCdxLog* const log = Log();
  if (log == nullptr) return;
  CString source;
  source.LoadString(6058);
  log->Event(source.GetString(), type, 3, id, id, argument.GetString());
}

// Answers yes without asking when an earlier "to all" is in force or the confirmation bit for this
// kind of question is off. Callers pass 0x80 for folders and 0x200 for files. A cancel answer also
// sets `cancel`, so the callers only have to return.
int CLayoutAdder::AskMerge(UINT id, const CString& argument, DWORD bit) {
  if (m_toAll != 0 || (confirmations & bit) == 0) return kAnswerYes;
  // Names that have to change are asked about once per addition: a folder
  // of long names would otherwise ask for each of them.
  const bool rename = id == LayoutAddMsg::kChangedName;
  if (rename && m_renameAnswer != 0) return m_renameAnswer;
  const int answer = Question(0x80000023u, id, argument);
  // The top bit of the answer carries the tick box and the low 16 bits the button, so the two have
  // to be separated before the button is compared.
  const bool ticked = (static_cast<unsigned>(answer) & 0x80000000u) != 0;
  const int code = answer & 0xFFFF;
  if (code == kAnswerYes) {
    if (ticked) m_toAll = 1;
    if (rename) m_renameAnswer = kAnswerYes;
    return kAnswerYes;
  }
  // Only a plain no skips the single item. A no with the box ticked falls through to the cancel
  // below, as does any other button.
  if (code == kAnswerNo && !ticked) {
    if (rename) m_renameAnswer = kAnswerNo;
    return kAnswerNo;
  }
  cancel = 1;
  return kAnswerCancel;
}

// Sets `cancel` on the first escape, so later calls return at the first line and the stop is
// logged once per addition.
BOOL CLayoutAdder::Stopped() {
  if (cancel != 0) return TRUE;
  if (!escapePressed || !escapePressed()) return FALSE;
  Event(0, LayoutAddMsg::kStopped, CString());
  cancel = 1;
  return TRUE;
}

// FALSE means the entry has to be left out. A ticked answer silences only the question: the event
// is still logged for each such name, so the log names everything that was skipped.
BOOL CLayoutAdder::NameUsable(const CString& folder, const char* name) {
  if (IsValidUtf8(name)) return TRUE;
  const CString text = JoinSourcePath(folder, name);
  if (!nameWarningOff) {
    const int answer = Question(0x80000020u, LayoutAddMsg::kNameNotUtf8, text);
    if ((static_cast<unsigned>(answer) & 0x80000000u) != 0) nameWarningOff = TRUE;
  }
  Event(1, LayoutAddMsg::kNameNotUtf8, text);
  return FALSE;
}

// Logs the links in this one folder whose target cannot be reached; nothing is added or removed.
// It does not descend, as the walk calls it for each folder that it opens.
void CLayoutAdder::NameBrokenLinks(const CString& folder) {
  DIR* dir = ::opendir(folder.GetString());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    // Only links are looked at (the folder read tells their kind), so the
    // other entries cost nothing.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    const CString full = JoinSourcePath(folder, entry->d_name);
    struct stat st {};
    // stat follows the link, so success means that the target exists. The lstat after it looks at
    // the entry itself and keeps entries of unknown type that are not links out of the log.
    if (::stat(full.GetString(), &st) == 0) continue;
    if (::lstat(full.GetString(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    Event(1, LayoutAddMsg::kLinkLeadsNowhere, full);
  }
  ::closedir(dir);
}

LayoutRowId CLayoutAdder::DataNodeFor() const { return m_model.DataNode(); }

// Returns 1 with `row` set to the new or merged folder row, 0 when the folder and so everything
// below it is skipped, and -1 when the addition ends. The folder walk passes the entry it already
// holds in `found`, which saves a second search; without it the folder is looked up here.
int CLayoutAdder::EnterFolder(const CString& path, LayoutRowId parent, LayoutRowId& row, const WIN32_FIND_DATA* found) {
  row = 0;
  const CString folderPath = StripSeparator(path);
  WIN32_FIND_DATA find{};
  if (found != nullptr) {
    find = *found;
  } else {
    HANDLE h = ::FindFirstFile(folderPath, &find);
    if (h == INVALID_HANDLE_VALUE) return 0;
    ::FindClose(h);
  }
  CString display = PathDisplayName(folderPath);
  // The folder's drive is asked about before anything of it is added; the
  // folder itself does not count as a source (its files do).
  const int gate = PassSourceDrive(folderPath, 0, FALSE);
  if (gate <= 0) return gate;

  // A folder row of the same name takes the new contents as a merge: the row and its names stay
  // and only its dates follow the new folder. A row of that name that is no folder does not match,
  // and a new row is made below.
  LayoutRowId existing = m_model.FindChildByText(parent, display);
  if (existing != 0) {
    FSItemInfo* rec = m_model.Record(existing);
    if (rec != nullptr && rec->IsFolder() && rec->Data != nullptr) {
      const int answer = AskMerge(LayoutAddMsg::kMergeFolder, folderPath, 0x80);
      if (answer == kAnswerCancel) return -1;
      if (answer == kAnswerNo) return 0;
      rec->Data->CreationTime = find.ftCreationTime;
      rec->Data->LastWriteTime = find.ftLastWriteTime;
      rec->Data->LastAccessTime = find.ftLastAccessTime;
      m_model.SetValueText(existing, 2, LayoutValue::kDate, m_model.GetItemDate(&rec->Data->LastWriteTime));
      row = existing;
      return 1;
    }
  }

  CString iso;
  m_scan.CheckNewFile(folderPath, iso, find, TRUE);
  // The ISO name has to be unique among the siblings too, and it can clash even where the long
  // names differ.
  if (!iso.IsEmpty() && m_model.FindSiblingByName(parent, iso, 0) != 0) {
    iso = MakeNumberedShortName(iso, m_model.nameCounter);
  }
  // CheckNewFile reports a name it had to change through this scanner field. The field is emptied
  // as soon as it is read, or the next entry would seem to have a changed name as well.
  const CString changed = m_scan.longNameField;
  m_scan.longNameField.Empty();
  if (!changed.IsEmpty()) {
    const int answer = AskMerge(LayoutAddMsg::kChangedName, changed, 0x80);
    if (answer == kAnswerCancel) return -1;
    if (answer == kAnswerNo) return 0;
    display = changed;
    // The changed name can meet a row that is already there, so numbers are tried until one is
    // free. The guard ends the loop after 10000 tries even if all of them are taken.
    for (int guard = 0; guard < 10000 && m_model.FindChildByText(parent, display) != 0; ++guard) {
      display = MakeNumberedName(display, m_model.nameCounter);
    }
  }

  auto* rec = new FSItemInfo;
  rec->Data = new FSDataInfo;
  rec->Assign(find.cFileName, static_cast<LONG>(find.dwFileAttributes) | FSItemKind::kFolder, CString(), 0, folderPath);
  rec->SetNames(iso, display);
  // Checked again on the record, because the name it holds after SetNames is the one the siblings
  // are compared with.
  if (!rec->GetIsoName().IsEmpty() && m_model.FindSiblingByName(parent, rec->GetIsoName(), 0) != 0) {
    rec->SetNames(MakeShortName(rec->GetIsoName(), m_scan.mode.Underscore()), display);
  }
  rec->Data->ByteSize = 0;
  rec->Data->CreationTime = find.ftCreationTime;
  rec->Data->LastWriteTime = find.ftLastWriteTime;
  rec->Data->LastAccessTime = find.ftLastAccessTime;
  rec->Data->SourceText = folderPath;
  rec->ParentRow = parent;
  // Rows made while a filter is active carry this mark; a merged folder row keeps the mark it had.
  if (filterActive) rec->Data->ScanMark = 1;
  int image = -1, openImage = -1;
  if (icons) icons(folderPath, TRUE, image, openImage);
  row = m_model.InsertRow(parent, kInsertLast, display, image, openImage, rec);
  // No row took the record, so it is freed here. A failed insertion ends the whole addition rather
  // than this folder alone.
  if (row == 0) {
    FreeItemRecords(rec);
    cancel = 1;
    return -1;
  }
  // The path in the layout can be asked for only now, as it is derived from the row.
  rec->LayoutFolder = m_model.GetItemPath(row);
  m_model.SetDataColumns(row, 0, m_model.GetItemDate(&rec->Data->LastWriteTime), rec->Kind, nullptr, folderPath);
  m_model.CountAddedRow(rec);
  if (m_firstRow == 0) m_firstRow = row;
  ++m_addedFolders;
  return 1;
}

// Returns -1 only when the addition has to end. A file that is left out gives 1 just like an added
// one, so the walk goes on with the next entry. With `gated` FALSE the source-drive check is
// passed over, and with it the buffer and exempt marks.
int CLayoutAdder::AddScannedFile(const CString& folder, WIN32_FIND_DATA& find, LayoutRowId parent, BOOL gated) {
  const CString name = find.cFileName;
  const CString full = JoinSourcePath(folder, name);
  // A named pipe, socket or device has nothing to write and is never opened
  // (a pipe would hold every later read): it is left out with a warning.
  // Only such entries are listed with no size, so the check costs nothing
  // for the files that have one.
  if (find.nFileSizeLow == 0 && find.nFileSizeHigh == 0 && IsSpecialSourceFile(full)) {
    Event(1, kMsgSpecialFileLeftOut, full);
    return 1;
  }
  if (filterActive && !m_scan.MatchesFilterRule(full, find)) return 1;
  const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  // Taken before the gate runs, so `refused` can put the counts back exactly as they were,
  // whichever later step turns the file down.
  const std::array<DWORD, 27> counts = m_model.totals.driveCounts;
  if (gated) {
    const int gate = PassSourceDrive(full, size, TRUE);
    if (gate <= 0) return gate < 0 ? -1 : 1;
  }
  // The gate leaves its findings on this file in sourceDrive. They are copied to the record
  // further down, both when a row is replaced and when a new one is made.
  const BOOL bufferMark = gated && sourceDrive.bufferFile;
  const BOOL exemptMark = gated && sourceDrive.exemptFile;
  // A file refused after the gate counted it leaves no source behind.
  auto refused = [&](int result) {
    m_model.totals.driveCounts = counts;
    return result;
  };
  CString iso;
  // A file that fails the name check is left out quietly and the walk continues.
  if (!m_scan.CheckNewFile(full, iso, find, TRUE)) return refused(1);
  const CString changed = m_scan.longNameField;
  m_scan.longNameField.Empty();
  CString display = name;
  if (!changed.IsEmpty()) {
    const int answer = AskMerge(LayoutAddMsg::kChangedName, changed, 0x200);
    if (answer == kAnswerCancel) return refused(-1);
    if (answer == kAnswerNo) return refused(1);
    display = changed;
    for (int guard = 0; guard < 10000 && m_model.FindChildByText(parent, display) != 0; ++guard) {
      display = MakeNumberedName(display, m_model.nameCounter);
    }
  }

  // Looked up with the final display name, after any renaming. A changed name was already moved to
  // a free number above, so a match here normally comes from a file that kept its own name.
  const LayoutRowId existing = m_model.FindChildByText(parent, display);
  if (existing != 0) {
    FSItemInfo* rec = m_model.Record(existing);
    if (rec != nullptr && rec->Data != nullptr && !rec->IsFolder()) {
      const int answer = AskMerge(LayoutAddMsg::kReplaceFile, display, 0x200);
      if (answer == kAnswerCancel) return refused(-1);
      if (answer == kAnswerNo) return refused(1);
      // The row now stands for the newly added file (the old one's source
      // count goes, the new one's stays).
      if (gated) --m_model.totals.driveCounts[CLayoutModel::DriveIndex(rec->SourceFolder)];
      // Only rows with the address -1 have their size exchanged in the total. The subtraction is
      // capped so that it cannot pass below zero: a total of 100 with an old size of 30 and a new
      // one of 50 becomes 120, and a total of 20 would first drop to 0 and end at 50.
      if (rec->Data->DiscAddress == -1) {
        m_model.totals.totalBytes -= std::min(m_model.totals.totalBytes, rec->Data->ByteSize);
        m_model.totals.totalBytes += size;
      }
      // The old file's share of the buffer totals goes before the new mark is stored, because
      // BufferContent and ByteSize still describe the old file at this point.
      if (rec->Data->BufferContent) {
        m_model.totals.bufferBytes -= std::min(m_model.totals.bufferBytes, rec->Data->ByteSize);
        if (m_model.totals.bufferFiles > 0) --m_model.totals.bufferFiles;
      }
      rec->Data->BufferContent = bufferMark ? 1 : 0;
      rec->Data->NoContent = exemptMark ? 1 : 0;
      if (bufferMark) {
        m_model.totals.bufferBytes += size;
        ++m_model.totals.bufferFiles;
      }
      rec->Data->ByteSize = size;
      rec->Data->CreationTime = find.ftCreationTime;
      rec->Data->LastWriteTime = find.ftLastWriteTime;
      rec->Data->LastAccessTime = find.ftLastAccessTime;
      rec->SourceFolder = folder;
      rec->NameField = name;
      // The row keeps its ISO name and takes only the display name, so no new clash with a sibling
      // has to be resolved.
      rec->SetNames(rec->GetIsoName(), display);
      m_model.SetValueText(existing, 1, LayoutValue::kSize, static_cast<LONGLONG>(size));
      m_model.SetValueText(existing, 2, LayoutValue::kDate, m_model.GetItemDate(&rec->Data->LastWriteTime));
      m_model.SetText(existing, 5, full);
      return 1;
    }
    if (rec != nullptr && rec->IsFolder()) {
      // A folder of that name stands there: the file takes a numbered name.
      for (int guard = 0; guard < 10000 && m_model.FindChildByText(parent, display) != 0; ++guard) {
        display = MakeNumberedName(display, m_model.nameCounter);
      }
    }
  }

  auto* rec = new FSItemInfo;
  // The names chosen above are handed to FillFileItem through the scanner's fields. The long name
  // is set only when it differs from the name on disk, and both fields are emptied afterwards so
  // that they do not reach the next file.
  m_scan.isoNameField = iso;
  m_scan.longNameField = display == name ? CString() : display;
  m_scan.FillFileItem(folder, rec, parent, find);
  m_scan.longNameField.Empty();
  m_scan.isoNameField.Empty();
  // Two steps against a clash: a fresh short name first, then a numbered one if that is taken as
  // well. The alternative name is passed through unchanged.
  if (!rec->GetIsoName().IsEmpty() && m_model.FindSiblingByName(parent, rec->GetIsoName(), 0) != 0) {
    CString second = MakeShortName(rec->GetIsoName(), m_scan.mode.Underscore());
    if (m_model.FindSiblingByName(parent, second, 0) != 0) second = MakeNumberedShortName(second, m_model.nameCounter);
    rec->SetNames(second, rec->GetAltName());
  }
  // Only empty files of a hybrid layout are searched for fork data. The size goes into ForkSize
  // alone, and ByteSize stays 0.
  if (m_scan.mode.hybrid && size == 0) {
    CString forkPath = full;
    CCdpFileData fork;
    HANDLE f = CdpLoadForkInfo(forkPath, fork);
    if (f != INVALID_HANDLE_VALUE) {
      rec->Data->ForkSize = fork.m_size;
      ::FindClose(f);
    }
  }
  if (filterActive) rec->Data->ScanMark = 1;
  rec->Data->BufferContent = bufferMark ? 1 : 0;
  rec->Data->NoContent = exemptMark ? 1 : 0;
  rec->ParentRow = parent;
  int image = -1, openImage = -1;
  if (icons) icons(full, FALSE, image, openImage);
  const LayoutRowId row = m_model.InsertRow(parent, kInsertLast, display, image, openImage, rec);
  if (row == 0) {
    // The record belongs to no row yet and has to be freed here. The drive counts are put back as
    // well, since the gate may have counted the file.
    FreeItemRecords(rec);
    cancel = 1;
    return refused(-1);
  }
  rec->LayoutFolder = m_model.GetItemPath(row);
  const LONG priority = 0;
  m_model.SetDataColumns(row, size, m_model.GetItemDate(&rec->Data->LastWriteTime), rec->Kind, &priority, full);
  m_model.CountAddedRow(rec, !gated);
  if (m_list != nullptr) rec->Data->PriorityRow = m_list->AddFile(rec, full);
  if (m_firstRow == 0) m_firstRow = row;
  return 1;
}

// Walks the folder depth first with a stack of its own instead of recursion. FALSE means that the
// addition was stopped; a path that is no readable folder, a missing parent row or a refused top
// folder gives TRUE with nothing added.
BOOL CLayoutAdder::AddFolderTree(const CString& path, LayoutRowId parent) {
  if (cancel != 0) return FALSE;
  if (parent == 0) parent = DataNodeFor();
  if (parent == 0) return TRUE;
  if (Stopped()) return FALSE;
  // A trailing separator asks for the contents only: "/music/" puts its entries straight below
  // `parent`, while "/music" first makes a row named "music". This has to be read before the
  // separators are stripped.
  const bool contentsOnly = !path.IsEmpty() && IsSeparator(path[path.GetLength() - 1]);
  const CString top = StripSeparator(path);
  struct stat topStat {};
  if (::stat(top.GetString(), &topStat) != 0 || !S_ISDIR(topStat.st_mode)) return TRUE;

  LayoutRowId row = parent;
  if (!contentsOnly) {
    const int entered = EnterFolder(top, parent, row);
    if (entered < 0) return FALSE;
    if (entered == 0) return TRUE;
  }

  // The frames own their search handles. The normal end of a folder closes its handle, and each
  // early return below has to call closeAll first.
  std::vector<SFrame> stack;
  // Opens the search at once, so the first entry waits in the frame. A folder that cannot be
  // opened is pushed all the same and popped on the next round.
  auto push = [&](const CString& folder, LayoutRowId folderRow, const struct stat& st) {
    SFrame frame;
    frame.folder = folder;
    frame.row = folderRow;
    frame.dev = st.st_dev;
    frame.ino = st.st_ino;
    frame.find = ::FindFirstFile(JoinSourcePath(folder, "*"), &frame.data);
    if (frame.find != INVALID_HANDLE_VALUE) NameBrokenLinks(folder);
    stack.push_back(std::move(frame));
  };
  auto closeAll = [&]() {
    for (SFrame& f : stack) {
      if (f.find != INVALID_HANDLE_VALUE) ::FindClose(f.find);
    }
    stack.clear();
  };
  push(top, row, topStat);

  DWORD lastPoll = ::GetTickCount();
  while (!stack.empty()) {
    WIN32_FIND_DATA find{};
    BOOL have = FALSE;
    {
      SFrame& f = stack.back();
      if (f.first) {
        f.first = false;
        have = f.find != INVALID_HANDLE_VALUE;
        if (have) find = f.data;
      } else {
        have = ::FindNextFile(f.find, &find);
      }
      // An exhausted folder is closed and popped, and the next round goes on in its parent where
      // that search had stopped.
      if (!have) {
        if (f.find != INVALID_HANDLE_VALUE) ::FindClose(f.find);
        stack.pop_back();
        continue;
      }
    }
    // Copied rather than referenced, because pushing a subfolder can move the frames in memory.
    const CString folder = stack.back().folder;
    const LayoutRowId folderRow = stack.back().row;
    const char* name = find.cFileName;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The escape key is polled at most once per escapePollMs, but a cancel already set is acted on
    // at once. The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 0x20, or 32 ms.
    const DWORD now = ::GetTickCount();
    if (cancel != 0 || now - lastPoll >= escapePollMs) {
      lastPoll = now;
      if (Stopped()) {
        closeAll();
        return FALSE;
      }
    }
    if (!NameUsable(folder, name)) continue;
    const CString full = JoinSourcePath(folder, name);
    if ((find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      struct stat st {};
      // stat follows links, so a link to a folder shows the device and inode of its target.
      // Without that, the test below could not see a link that leads back up the tree.
      if (::stat(full.GetString(), &st) != 0) continue;
      // Only the folders now open are compared, which are the ancestors of this entry. A folder
      // reached twice by separate branches is no loop and is added in both places.
      const bool loops = std::any_of(stack.begin(), stack.end(),
                                     [&](const SFrame& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
      if (loops) {
        Event(1, LayoutAddMsg::kFolderLoops, full);
        continue;
      }
      // The stack size counts the top folder too, so this caps both the depth of the walk and the
      // number of search handles open at once.
      if (stack.size() >= kScanDepthMost) {
        Event(1, LayoutAddMsg::kFolderTooDeep, full);
        continue;
      }
      LayoutRowId child = 0;
      const int entered = EnterFolder(full, folderRow, child, &find);
      if (entered < 0) {
        closeAll();
        return FALSE;
      }
      if (entered == 0) continue;
      push(full, child, st);
    } else if (AddScannedFile(folder, find, folderRow) < 0) {
      closeAll();
      return FALSE;
    }
  }
  return TRUE;
}

// A path that turns out to be a folder goes to the folder walk. FALSE stands for a missing path,
// an unusable name or a stopped addition; a file that the filter or a question left out still
// gives TRUE.
BOOL CLayoutAdder::AddDataFile(const CString& path, LayoutRowId parent, BOOL gated) {
  WIN32_FIND_DATA find{};
  HANDLE h = ::FindFirstFile(path, &find);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  ::FindClose(h);
  if ((find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return AddFolderTree(path, parent);
  const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  // The root needs its own case: "/d/a.txt" gives "/d", "/a.txt" has its slash at 0 and gives "/",
  // and a bare "a.txt" gives an empty folder.
  const CString folder = slash > 0 ? path.Left(slash) : (slash == 0 ? CString("/") : CString());
  if (!NameUsable(folder, find.cFileName)) return FALSE;
  return AddScannedFile(folder, find, parent, gated) > 0;
}

// The path comes back unchanged when Ctrl is held, when it is no ".lnk" file, when there is no
// host to resolve it, or when the question is answered with no; the shortcut file itself is then
// added. `stop` is set only by a cancel.
CString CLayoutAdder::ResolveShortcutPath(const CString& path, BOOL& stop) {
  stop = FALSE;
  if ((ctrlHeld && ctrlHeld()) || FinalExtension(path) != ".lnk" || host == nullptr) return path;
  if ((confirmations & 0x20) != 0) {
    const int answer = Question(35, LayoutAddMsg::kShortcutQuestion, path) & 0xFFFF;
    if (answer == kAnswerCancel) {
      stop = TRUE;
      return path;
    }
    if (answer == kAnswerNo) return path;
  }
  return host->ResolveShortcut(path, Log());
}

// Makes the session rows for a mode and fills nodeSlots to match. Slot 1 is the first session and
// slot 2 the row that takes its contents. Slots 3 and 4 hold the data session and its track in a
// two-session layout; a mixed layout repeats its session in slot 3. Slots without a use are 0, and
// callers rely on that.
void CLayoutAdder::BuildStructure(DWORD mode) {
  auto guard = m_model.WriteLock();
  switch (mode) {
    case LayoutMode::kAudio:
      m_model.InsertFirstSession();
      m_model.nodeSlots[2] = m_model.nodeSlots[1];
      m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
      break;
    case LayoutMode::kTwoSessions:
      m_model.InsertFirstSession();
      m_model.nodeSlots[2] = m_model.nodeSlots[1];
      m_model.AppendDataSession();
      break;
    default:  // data and mixed: a session with its data track
      m_model.AppendDataSession();
      // AppendDataSession leaves its session and track in slots 3 and 4. Here they are the first
      // session, so they move to 1 and 2 before the upper slots are set anew.
      m_model.nodeSlots[1] = m_model.nodeSlots[3];
      m_model.nodeSlots[2] = m_model.nodeSlots[4];
      m_model.nodeSlots[3] = mode == LayoutMode::kMixed ? m_model.nodeSlots[1] : 0;
      m_model.nodeSlots[4] = 0;
      break;
  }
  m_model.layoutMode = mode;
}

// Returns TRUE for any path that is not empty, even if nothing was added, so the result says
// nothing about success. `cancel` is cleared at the start; a stop raised during this path
// therefore still stands when AddPaths checks it before the next one.
BOOL CLayoutAdder::AddPath(const CString& path, LayoutRowId target) {
  if (path.IsEmpty()) return FALSE;
  cancel = 0;
  Event(0, filterActive ? LayoutAddMsg::kAddingFiltered : LayoutAddMsg::kAdding, path);
  const CString display = PathDisplayName(path);
  if (target == 0) target = m_model.nodeSlots[0];
  FSItemInfo* rec = m_model.Record(target);
  const int icon = m_model.Image(target) - m_model.iconBase;
  // The mode at the start decides where the path goes. The steps below can change the layout's
  // mode, so the expanding of rows at the end reads it from the model again.
  const DWORD mode = m_model.layoutMode;
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  const BOOL audioName = IsAudioFileName(display);
  const DWORD attributes = ::GetFileAttributes(path);
  const BOOL folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const BOOL isRoot = target == m_model.nodeSlots[0];
  const BOOL isSession = rec != nullptr && rec->IsTag(FSNodeTag::kSession);
  const BOOL isFolderRow = rec != nullptr && rec->IsFolder() && rec->Data != nullptr;
  const BOOL imported = rec != nullptr && rec->IsGenerated() && rec->Kind != FSItemKind::kHiddenSession;
  // Data files and folders go below a folder row or a data track, else
  // into the layout's data node.
  auto dataParent = [&]() -> LayoutRowId {
    if (isFolderRow || icon == kIconDataTrack1 || icon == kIconDataTrack2) return target;
    return m_model.DataNode();
  };
  BOOL added = TRUE;

  if (folder && mode != LayoutMode::kAudio) {
    if (!isSession && !imported) {
      AddFolderTree(path, dataParent());
    } else {
      added = FALSE;
    }
    // A "yes to all" holds for one folder tree only; the next path asks again.
    m_toAll = 0;
  } else {
    switch (mode) {
      case LayoutMode::kData:
      case LayoutMode::kDataOther:
        // Only disc kind 7 lets an audio file reshape a data layout, and holding Ctrl forces it in
        // as plain data. On the disc row an audio session is put in, and on the session row the
        // layout becomes a mixed one.
        if (!audioName || discKind != 7 || ctrl) {
          AddDataFile(path, dataParent());
        } else if (isRoot && writerRows <= 1) {
          m_model.InsertFirstSession();
          AddAudioFile(m_model, audio, EAudioAdder::kFirst, path);
        } else if (isSession && writerRows <= 1) {
          // A mixed layout has its session in slot 3 as well, just as BuildStructure leaves it.
          m_model.nodeSlots[3] = m_model.nodeSlots[1];
          m_model.layoutMode = LayoutMode::kMixed;
          AddAudioFile(m_model, audio, EAudioAdder::kAfterData, path);
        } else {
          AddDataFile(path, dataParent());
        }
        break;
      case LayoutMode::kTwoSessions:
      case LayoutMode::kMixed:
        // Audio goes before the data session of a two-session layout and
        // after the data track of a mixed one.
        if (isFolderRow || icon == kIconDataTrack1 || icon == kIconDataTrack2) {
          // Tested before the name, so an audio file aimed at a folder or data track is stored as
          // a data file.
          AddDataFile(path, target);
        } else if ((icon == kIconAudioTrack || isRoot || isSession) && audioName) {
          AddAudioFile(m_model, audio, mode == LayoutMode::kTwoSessions ? EAudioAdder::kFirst : EAudioAdder::kAfterData,
                       path);
        } else if (mode == LayoutMode::kMixed && (isRoot || isSession) && TracksFromImage(path)) {
          // An image or playlist on a mixed layout's disc or session row
          // adds its audio tracks.
          AddImageAudioTracks(m_model, audio, devices, Log(), {path}, target, cdTextNames);
        } else if ((isRoot || isSession) && icon != kIconAudioTrack) {
          // The mixed layout takes such a file by its name alone.
          AddDataFile(path, m_model.DataNode(), mode != LayoutMode::kMixed);
        } else {
          ::MessageBeep(MB_OK);
          added = FALSE;
        }
        break;
      case LayoutMode::kAudio:
        // An audio layout takes audio files as tracks. Anything else, or an audio file added with
        // Ctrl held, needs a data part first, which only disc kind 7 allows.
        if (audioName && !folder && !ctrl) {
          AddAudioFile(m_model, audio, EAudioAdder::kFirst, path);
        } else if (discKind != 7) {
          added = FALSE;
        } else {
          // A data session after the audio one takes the file through the
          // source-drive gate, a leading data track by its name alone.
          const BOOL session = isRoot && m_model.ChildCount(target) != 0 &&
                               !(!folder && FinalExtension(path) == ".cdi");
          // The data session or track has to exist before DataNode is asked for below. A ".cdi"
          // file gets the leading track even when the disc row has children, while a folder whose
          // name ends that way is treated like other folders.
          if (session) {
            m_model.AppendDataSession();
          } else {
            m_model.InsertLeadingDataTrack();
          }
          if (folder) {
            AddFolderTree(path, m_model.DataNode());
            m_toAll = 0;
          } else {
            AddDataFile(path, m_model.DataNode(), session);
          }
        }
        break;
      default: added = FALSE;
    }
  }

  if (added) {
    auto expand = [&](LayoutRowId r) {
      // Slots that the current mode does not use are 0 and are passed over.
      if (r != 0) m_model.SetState(r, kRowExpanded, kRowExpanded);
    };
    if (m_model.layoutMode == LayoutMode::kMixed) {
      expand(m_model.nodeSlots[2]);
    } else if (m_model.layoutMode == LayoutMode::kTwoSessions) {
      expand(m_model.nodeSlots[1]);
      expand(m_model.nodeSlots[3]);
      expand(m_model.nodeSlots[4]);
    } else {
      expand(m_model.nodeSlots[1]);
      expand(m_model.nodeSlots[2]);
    }
  }
  return TRUE;
}

// Builds the audio structure first, because the tracks need a session row to go below. If the
// image brings no track, everything is taken down again and the mode returns to none, so FALSE
// leaves only the disc row in slot 0.
BOOL CLayoutAdder::BuildImageLayout(const CString& path) {
  BuildStructure(LayoutMode::kAudio);
  const LayoutRowId session = m_model.nodeSlots[1];
  if (AddImageAudioTracks(m_model, audio, devices, Log(), {path}, session, cdTextNames) > 0) {
    m_model.SetState(session, kRowExpanded, kRowExpanded);
    imagePath = path;
    return TRUE;
  }
  // No audio track: the layout has no structure again.
  auto guard = m_model.WriteLock();
  m_model.DeleteItemTree(session, TRUE);
  m_model.DeleteRow(session);
  // Slot 0 is the disc row and stays; the others would point to deleted rows.
  std::fill(m_model.nodeSlots.begin() + 1, m_model.nodeSlots.end(), 0);
  m_model.layoutMode = LayoutMode::kNone;
  return FALSE;
}

// Ends an addition: takes down a structure that stayed empty, refreshes sizes and capacity, drops
// the filter and clears `busy`. AddPaths has to come through here, or clear `busy` itself, on each
// way out.
void CLayoutAdder::TidyUp(LayoutRowId target, BOOL filtered) {
  auto deleteBranch = [&](LayoutRowId row) {
    // An earlier deletion can have taken the row along, so a row that is gone is skipped.
    if (!m_model.IsRow(row)) return;
    m_model.DeleteItemTree(row, TRUE);
    m_model.DeleteRow(row);
  };
  const SLayoutTotals& t = m_model.totals;
  // All three totals have to be zero. A single empty folder or a file of zero bytes is enough to
  // keep the structure.
  if (m_model.layoutMode != 0 && t.fileCount == 0 && t.folderCount == 0 && t.totalBytes == 0) {
    // The data part goes first. Two-session and mixed layouts are set to audio here so that the
    // check after the switch removes their remaining session; data layouts lose their only session
    // at once.
    switch (m_model.layoutMode) {
      case LayoutMode::kTwoSessions:
        deleteBranch(m_model.nodeSlots[3]);
        m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
        m_model.layoutMode = LayoutMode::kAudio;
        break;
      case LayoutMode::kMixed:
        deleteBranch(m_model.nodeSlots[2]);
        m_model.nodeSlots[2] = m_model.nodeSlots[1];
        m_model.nodeSlots[3] = 0;
        m_model.layoutMode = LayoutMode::kAudio;
        break;
      case LayoutMode::kData:
      case LayoutMode::kDataOther:
        deleteBranch(m_model.nodeSlots[1]);
        m_model.nodeSlots[1] = m_model.nodeSlots[2] = 0;
        break;
      default: break;
    }
    // Nothing at all stayed: the layout starts over with the next addition
    // (an audio session left without tracks goes too).
    if (m_model.layoutMode == LayoutMode::kAudio) deleteBranch(m_model.nodeSlots[1]);
    m_model.layoutMode = LayoutMode::kNone;
    std::fill(m_model.nodeSlots.begin() + 1, m_model.nodeSlots.end(), 0);
    m_model.totals.folderCounter = 2;
    structureBuilt = 0;
  }
  // After a reset the mode is 0, so neither the capacity display nor `modified` is called for an
  // addition that left nothing.
  if (m_model.layoutMode != 0) {
    // Folder rows show the bytes now below them.
    if (m_model.layoutMode != LayoutMode::kAudio) m_model.UpdateSizeColumns(m_model.DataNode());
    if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
    if (modified) modified();
  }
  // The rules apply to one addition. Left in place, they would go on choosing files and target
  // folders for the next one.
  if (filtered) {
    if (CCdxLog* const log = Log()) log->Progress(0);
    m_scan.rules.clear();
    m_scan.filterPaths.clear();
    m_scan.ruleIndex = 0;
    filterActive = FALSE;
  }
  (void)target;
  pendingFilter.Empty();
  busy = FALSE;
}

// Names that are not valid UTF-8 are dropped one by one and the rest are still added. A drop that
// hit no row goes to the disc row.
void CLayoutAdder::OnDropFiles(const std::vector<std::string>& names, LayoutRowId hit) {
  const LayoutRowId target = hit != 0 ? hit : m_model.nodeSlots[0];
  if (target == 0) return;
  std::vector<CString> paths;
  for (const std::string& name : names) {
    if (!IsValidUtf8(name.c_str())) {
      if (!nameWarningOff) {
        const int answer = Question(0x80000020u, LayoutAddMsg::kNameNotUtf8, name.c_str());
        if ((static_cast<unsigned>(answer) & 0x80000000u) != 0) nameWarningOff = TRUE;
      }
      Event(1, LayoutAddMsg::kNameNotUtf8, name.c_str());
      continue;
    }
    paths.emplace_back(name.c_str());
  }
  if (paths.empty()) return;
  m_model.SetState(target, kRowDropHilited, kRowDropHilited);
  AddPaths(std::move(paths), target);
  // The addition can have deleted the target, for instance when TidyUp took down an empty session,
  // so the highlight is removed only from a row that still exists.
  if (m_model.IsRow(target)) m_model.SetState(target, 0, kRowDropHilited);
}

// Runs one whole addition. The answers remembered from questions, the first added row and the
// source-drive state start afresh here, so choices made in one addition do not carry over to the
// next. `busy` is set only after the target was found not to be a generated row.
void CLayoutAdder::AddPaths(std::vector<CString> paths, LayoutRowId target) {
  if (paths.empty()) return;
  FSItemInfo* targetRec = m_model.Record(target);
  if (targetRec != nullptr && targetRec->IsGenerated() && targetRec->Kind != FSItemKind::kHiddenSession) return;
  busy = TRUE;
  m_toAll = 0;
  m_renameAnswer = 0;
  m_firstRow = 0;
  sourceDrive.NewCall();
  // The test is on the blocks already in use, before anything new is counted, and a layout exactly
  // at its limit still passes.
  if (blocksUsed > blockLimit) {
    Event(0, LayoutAddMsg::kOverCapacity, CString());
    busy = FALSE;
    return;
  }
  if (targetRec == nullptr) {
    busy = FALSE;
    return;
  }
  if (targetRec->Kind == FSItemKind::kHiddenSession) {
    target = m_model.nodeSlots[0];
    targetRec = m_model.Record(target);
  }
  if (targetRec == nullptr || targetRec->IsTag(FSNodeTag::kWriter) || targetRec->IsTag(FSNodeTag::kCluster)) {
    busy = FALSE;
    return;
  }
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  const BOOL firstAudio = IsAudioFileName(PathDisplayName(paths[0]));
  const DWORD mode = m_model.layoutMode;
  const LayoutRowId root = m_model.nodeSlots[0];
  if (mode != 0) {
    // Besides refusing, this moves `target` to a row that can take the paths. In a data layout a
    // first path that is no audio file, aimed at the session, goes to the data track in slot 2; in
    // a two-session layout a data session row leads to its track in slot 4.
    const BOOL refused = [&]() -> BOOL {
      if ((mode == LayoutMode::kTwoSessions || mode == LayoutMode::kMixed) && target == root &&
          targetRec->IsGenerated()) {
        return TRUE;
      }
      if ((mode == LayoutMode::kData || mode == LayoutMode::kDataOther) && targetRec->Kind == FSItemKind::kSession &&
          !firstAudio) {
        target = m_model.nodeSlots[2];
      }
      if (mode == LayoutMode::kTwoSessions) {
        if (targetRec->Kind == FSItemKind::kSession) target = m_model.nodeSlots[4];
        // Read again, as the line before may have moved the target.
        const FSItemInfo* r = m_model.Record(target);
        if (target == root || r == nullptr || r->Kind == FSItemKind::kSession) return TRUE;
        if (m_model.Image(target) - m_model.iconBase == kIconAudioTrack && !firstAudio) return TRUE;
      }
      return FALSE;
    }();
    if (refused) {
      busy = FALSE;
      return;
    }
    // targetRec has to follow the moved target, because the checks below use both.
    targetRec = m_model.Record(target);
  }
  cancel = 0;

  // A file row takes nothing.
  const int icon = m_model.Image(target) - m_model.iconBase;
  if (target != root && icon != 25 && icon != 30 && icon != 26 && icon != 15 && icon != 16 && icon != 14 &&
      (targetRec == nullptr || !targetRec->IsFolder())) {
    // This way out also goes through TidyUp, which clears `busy` and any waiting filter.
    TidyUp(target, FALSE);
    return;
  }

  // A filter file as the first path: its rules choose the paths.
  BOOL filtered = FALSE;
  const BOOL filterAllowed = !ctrl && FinalExtension(paths[0]) == ".bot" &&
                             (mode != 0 ? (targetRec == nullptr || targetRec->Audio == nullptr) : discKind != 3);
  if (filterAllowed) {
    int answer = kAnswerYes;
    // A filter already waiting in pendingFilter is used without a question. On a no, the filter
    // file is added like any other path.
    if ((confirmations & 0x20) != 0 && pendingFilter.IsEmpty()) {
      answer = Question(35, LayoutAddMsg::kFilterQuestion, paths[0]) & 0xFFFF;
    }
    if (answer == kAnswerCancel) {
      pendingFilter.Empty();
      busy = FALSE;
      return;
    }
    if (answer == kAnswerYes) {
      if (pendingFilter.IsEmpty()) {
        Event(0, LayoutAddMsg::kFilterLoaded, paths[0]);
      } else {
        Event(0, LayoutAddMsg::kFilterHandedOver, CString());
      }
      if (paths.size() > 1) Event(0, LayoutAddMsg::kFilterAlone, CString());
      m_scan.LoadFilterFile(paths[0], pendingFilter);
      // Only a filter that yields paths replaces the given ones and switches filtering on; the
      // other paths that came with the filter file are then dropped.
      if (!m_scan.filterPaths.empty()) {
        paths = m_scan.filterPaths;
        filterActive = TRUE;
        filtered = TRUE;
      }
    }
  }

  // `choose` gives the target of the k-th processed path (0: left out).
  auto placeAll = [&](LayoutRowId defaultTarget, BOOL lastFirst,
                      const std::function<LayoutRowId(size_t, const CString&)>& choose) {
    const size_t n = paths.size();
    for (size_t k = 0; k < n && cancel == 0; ++k) {
      // `k` counts the paths in the order they are handled and `i` is the place in the list. With
      // three paths and lastFirst set, k = 0, 1, 2 handles i = 2, 1, 0. The filter rules are
      // looked up by `i`, since they go with the list and not with the order.
      const size_t i = lastFirst ? n - 1 - k : k;
      BOOL stop = FALSE;
      const CString path = ResolveShortcutPath(paths[i], stop);
      if (stop) {
        cancel = 1;
        break;
      }
      LayoutRowId t = choose ? choose(k, path) : defaultTarget;
      if (t == 0) continue;
      if (filterActive) {
        m_scan.ruleIndex = i;
        // A rule that names a folder sends its path there, and the folder is made in the layout if
        // needed. If no folder row comes back, the chosen target stands.
        if (i < m_scan.rules.size() && m_scan.rules[i].word != 0 && !m_scan.rules[i].text.IsEmpty()) {
          LayoutRowId folderRow = m_scan.EnsureFolderPath(m_scan.rules[i].text);
          if (folderRow != 0) t = folderRow;
        }
      }
      AddPath(path, t);
    }
  };

  // Images and playlists dropped on the audio session or one of its
  // tracks bring their audio tracks.
  const FSItemInfo* targetNow = m_model.Record(target);
  const BOOL onAudio = targetNow != nullptr &&
                       (targetNow->Kind == FSItemKind::kSessionOther || targetNow->Audio != nullptr);
  // The first path decides whether this branch is taken; paths in the same drop that are no images
  // are then passed over.
  if (mode != 0 && !ctrl && !filtered && onAudio && IsImageExtension(paths[0])) {
    if (structureBuilt == 0) structureBuilt = 1;
    for (const CString& path : paths)
      if (IsImageExtension(path)) AddImageAudioTracks(m_model, audio, devices, Log(), {path}, target, cdTextNames);
    if (m_model.nodeSlots[1] != 0) m_model.SetState(m_model.nodeSlots[1], kRowExpanded, kRowExpanded);
  } else if (mode != 0 && structureBuilt != 0) {
    placeAll(target, TRUE, nullptr);
  } else if (mode != 0) {
    // A layout restored without the built mark: the structure stands.
    structureBuilt = 1;
    placeAll(target, TRUE, nullptr);
  } else {
    // A disc image as the first path: its audio tracks may make up the
    // layout.
    CCdxTOC imageToc;
    // The cheap conditions come first, so the image is opened only when its tracks could really
    // make up the layout.
    if (!ctrl && discKind != 2 && targetSessions <= 1 && IsImageExtension(paths[0]) &&
        IsSingleSessionImage(devices, Log(), imageToc, paths[0])) {
      int answer = kAnswerYes;
      if ((confirmations & 0x20) != 0) answer = Question(35, LayoutAddMsg::kImageQuestion, paths[0]) & 0xFFFF;
      if (answer == kAnswerCancel) {
        busy = FALSE;
        pendingFilter.Empty();
        return;
      }
      if (answer == kAnswerYes) {
        // The answer yes ends the addition with this first path; any others are not handled. If no
        // track came out of the image, structureBuilt stays 0 and the next addition starts from
        // nothing.
        structureBuilt = BuildImageLayout(paths[0]) ? 1 : 0;
        TidyUp(target, filtered);
        return;
      }
    }
    // Values outside 1 to 8, and 6, are stored as 1. Kinds 1 and 4 have no case of their own and
    // get the two-session structure.
    if (discKind < 1 || discKind > 8 || discKind == 6) discKind = 1;
    DWORD newMode = LayoutMode::kTwoSessions;
    switch (discKind) {
      case 2: newMode = LayoutMode::kData; break;
      case 3: newMode = LayoutMode::kAudio; break;
      case 5: newMode = LayoutMode::kMixed; break;
      case 7: newMode = (!firstAudio || ctrl) ? LayoutMode::kData : LayoutMode::kAudio; break;
      case 8: newMode = LayoutMode::kDataOther; break;
      default: newMode = LayoutMode::kTwoSessions;
    }
    // More than one target session overrides the choice made by disc kind: only a data structure
    // is built then.
    if (targetSessions > 1) newMode = LayoutMode::kData;
    structureBuilt = 1;
    BuildStructure(newMode);
    if (discKind == 7 && targetSessions <= 1) {
      // The first processed path goes to the disc row; the others follow
      // only where the chosen structure takes them.
      const BOOL audioFirst = newMode == LayoutMode::kAudio;
      placeAll(root, audioFirst, [&](size_t k, const CString& path) -> LayoutRowId {
        // The disc row lets AddPath reshape the structure for the first path handled. The mode is
        // therefore read from the model again for each later path, and not taken from newMode.
        if (k == 0) return root;
        if (m_model.layoutMode == LayoutMode::kAudio) {
          return IsAudioFileName(PathDisplayName(path)) ? m_model.nodeSlots[1] : 0;
        }
        if (m_model.layoutMode == LayoutMode::kData || m_model.layoutMode == LayoutMode::kDataOther) {
          return m_model.nodeSlots[2];
        }
        return 0;
      });
    } else if (newMode == LayoutMode::kAudio) {
      placeAll(root, TRUE, [&](size_t, const CString& path) -> LayoutRowId {
        const DWORD a = ::GetFileAttributes(path);
        // A path whose attributes cannot be read counts as a file here and is judged by its name;
        // folders are left out of a pure audio layout.
        const BOOL file = a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
        return file && IsAudioFileName(PathDisplayName(path)) ? root : 0;
      });
    } else {
      placeAll(root, TRUE, nullptr);
    }
  }
  // The rows built above are taken down again if no path was added, for example after a cancel at
  // the first one.
  TidyUp(target, filtered);
}
