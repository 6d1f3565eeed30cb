// The project document: reset from the settings, new projects per type,
// opening project and image files, closing (with a running job), the
// per-type defaults file, the event text and the summary line of a layout.
#include "shell/mivo_doc.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/utilities.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "mfc/archive.h"
#include "mfc/exceptions.h"
#include "mfc/file.h"
#include "mfc/memfile.h"
#include "shell/dyn_template.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/options.h"
#include "shell/project_types.h"
#include "shell/shell_services.h"
#include "ui/eventloop.h"
#include "win32/path_parts.h"
#include "win32/sync.h"

// Holds one disc project: its type, reader, writers, options, layouts and event list, and takes it
// from creation to close. DeleteContents puts every project back to the settings; OnNewDocument
// then adjusts the values by project type, while OnOpenDocument fills them from a project file or
// makes an image the source. SerializeProject serves both the per-type defaults files and the
// in-memory snapshot that SaveModified compares with m_savedState to decide whether to ask about
// saving. On close the event log and the defaults are handled first, then the log object and
// events are released, and the base class comes last.
IMPLEMENT_DYNCREATE(CMivoDoc, CDocument)

namespace {

// Project-type codes the document treats specially.
constexpr int kCodeDVDMastering = 152;
constexpr int kCodeCDMastering = 153;
constexpr int kCodeCompilation = 154;
constexpr int kCodeReaderToWriter = 155;
constexpr int kCodeDiscToImage = 157;
constexpr int kCodeImageToDisc = 158;
constexpr int kCodeErase = 159;
// An index as kept in m_typeIndex, unlike the codes above, which GetProjectCode returns. The two
// must not be mixed in comparisons.
constexpr int kTypeImageToDisc = 5;
// "%s is no project file and no disc image."
constexpr UINT kTextNotAProject = 7704;

// "Defaults" bits of the thirteen option flags, in declared order (the
// ninth is set only while 0x8000 is clear; the twelfth comes from its own
// setting and the thirteenth starts clear).
constexpr DWORD kOptionBits[CMivoDoc::kOptionFlags] = {0x1000, 0x400,  0x100,    0x20000,   0x10000, 0x200, 0x2000,
                                                       0x8000, 0x4000, 0x800000, 0x1000000, 0,       0};

// Null when the running application is not a CMivoApp or its settings store does not exist, so
// each caller has its own fallback.
COptions* Settings() {
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

// Gives the last extension with its dot, in lower case: "Disc.ISO" gives ".iso" and "a.tar.cdi"
// gives ".cdi". A dot that belongs to a folder name does not count, so a file without an extension
// in such a folder gives an empty string.
std::string LowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < win32::PathNameStart(path)) return "";
  std::string ext = path.substr(dot);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// True for folders as well as files; any failure of stat, including missing access to a parent
// folder, counts as absent.
bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Runs the UI thread's events for a short while.
void PumpBriefly() { qelui::PumpFor(20, true); }

}  // namespace

CMivoDoc::CMivoDoc() = default;

CMivoDoc::~CMivoDoc() {
  // The layout first: its records and write preparation go before the log
  // and events they may name.
  m_layout.reset();
  // After a normal close this finds the pointers already null and does nothing; it matters for a
  // document destroyed without passing through that part of OnCloseDocument.
  CloseOwnedObjects();
}

// The type comes from the document's own template, or from the application's first template when
// the document has none or is null. A template that is not a CDynViewDocTemplate carries no type,
// so the first project type is used.
int CMivoDoc::TemplateType(const CMivoDoc* doc) {
  CDocTemplate* t = doc ? doc->m_pDocTemplate : nullptr;
  if (!t)
    if (CWinApp* app = AfxGetApp()) t = app->GetFirstDocTemplate();
  if (auto* dyn = dynamic_cast<CDynViewDocTemplate*>(t)) return dyn->CurrentType();
  return GetFirstProjectType();
}

int CMivoDoc::GetProjectCode() const { return GetProjectCodeOfIndex(m_typeIndex); }

// Takes a snapshot of the speeds, the through-image choice and the four writer options.
// DeleteContents calls it only after setting all of them; called earlier, it would keep the values
// of the previous project.
void CMivoDoc::CopyDefaults() {
  m_defaultsCopy = {static_cast<DWORD>(m_cdSpeed),         static_cast<DWORD>(m_dvdSpeed),
                    static_cast<DWORD>(m_throughImage),    static_cast<DWORD>(m_writerOption[0]),
                    static_cast<DWORD>(m_writerOption[1]), static_cast<DWORD>(m_writerOption[2]),
                    static_cast<DWORD>(m_writerOption[3])};
}

void CMivoDoc::DeleteContents() {
  // The type must be set first: GetProjectCode further down depends on it for the DVD flag, and
  // that flag selects which layout defaults are read.
  m_typeIndex = TemplateType(this);
  m_jobRunning = 0;
  m_blocksPerTransfer = 0;
  m_busy = 1;
  m_readerIndex = -1;
  m_sourceIsDVD = m_sourceRewritable = FALSE;
  m_sourceChanged = TRUE;
  m_sourceReady = FALSE;
  m_sourceTOC.Clear();
  m_readerRange.MainSet(1, 0);
  m_readerRange.RejectSet(0, 0xFFFFFFFF);
  m_writerIndexes.clear();
  m_targetSpeedBits = 0;
  m_targetIsDVD = m_targetRewritable = FALSE;
  m_targetChanged = TRUE;
  m_targetReady = FALSE;
  m_targetTOC.Clear();
  m_writerRange.MainSet(1, 0);
  m_writerRange.RejectSet(0, 0xFFFFFFFF);
  m_modifiedRequest = FALSE;
  SetModifiedFlag(FALSE);
  m_sourceName.Empty();
  m_targetNames.clear();
  m_stopEvent = nullptr;
  m_tocList.clear();

  COptions* o = Settings();
  const DWORD defaults = o ? o->GetDefaults() : 0;
  int addTwoSec = 0, closeAudio = 0, localDb = 0, updateDb = 0, remoteDb = 0;
  if (o) o->GetAudioDiscSettings(addTwoSec, closeAudio, localDb, updateDb, remoteDb);
  for (int i = 0; i < kOptionFlags; ++i) m_option[static_cast<size_t>(i)] = (defaults & kOptionBits[i]) ? TRUE : FALSE;
  // Replaces what the loop stored for this flag, since 0x8000 overrules 0x4000. With 0xC000,
  // m_option[7] is TRUE and this one FALSE; with 0x4000 alone, this one is TRUE.
  m_option[8] = (defaults & 0x4000) && !(defaults & 0x8000);
  m_option[11] = addTwoSec ? TRUE : FALSE;
  m_option[12] = FALSE;
  m_writeMode = defaults & 0x1F;
  m_throughImage = (defaults & 0x800) ? TRUE : FALSE;
  // The top four bits, 28 to 31, become options 0 to 3. Defaults of 0x90000000 give 1, 0, 0, 1.
  for (int i = 0; i < 4; ++i) m_writerOption[static_cast<size_t>(i)] = (defaults >> (28 + i)) & 1;
  m_dvdJob = (defaults & 0x80) ? TRUE : FALSE;

  m_closeAudioDisc = closeAudio;
  m_cddb = {localDb, updateDb, remoteDb};
  m_readMode = o ? static_cast<DWORD>(o->GetJitterCorrection()) : 0;
  m_cacheMB = o ? static_cast<DWORD>(o->GetCacheMB()) : 0;
  CString temp, work;
  if (o) {
    o->GetTempFolder(temp);
    o->GetWorkFolder(work);
  }
  ShellServices& sv = Services();
  // The path service is optional; without it the folder is kept exactly as the settings give it.
  m_tempFolder = sv.fullPath ? CString(sv.fullPath(static_cast<LPCTSTR>(temp)).c_str()) : temp;
  m_workFolder = sv.fullPath ? CString(sv.fullPath(static_cast<LPCTSTR>(work)).c_str()) : work;
  m_copies = o ? static_cast<DWORD>(o->GetBatchCopies()) : 0;
  if (o) {
    // Read speed goes in the high 16 bits and write speed in the low 16: read 40 and write 16 give
    // 0x00280010. A write speed above 65535 would run into the read half.
    m_cdSpeed = static_cast<DWORD>(o->GetReadSpeed(FALSE)) << 16 | o->GetWriteSpeed(FALSE);
    m_dvdSpeed = static_cast<DWORD>(o->GetReadSpeed(TRUE)) << 16 | o->GetWriteSpeed(TRUE);
  } else {
    // Without settings both halves have all bits set, rather than a speed of zero.
    m_cdSpeed = m_dvdSpeed = 0xFFFFFFFF;
  }
  CopyDefaults();
  m_events.clear();

  // Without settings these fields are not touched here, so they keep the values they had before
  // the reset.
  if (o) {
    CString app, cmdGood, cmdBad, goodParam, badParam;
    o->GetPrinterCommands(app, cmdGood, cmdBad, goodParam, badParam);
    // The order differs from that of GetPrinterCommands: each parameter stands before its command,
    // the good pair ahead of the bad one.
    m_label = {app, goodParam, cmdGood, badParam, cmdBad};
    m_rejectLimit = static_cast<DWORD>(o->GetMaxConsecutiveRejects());
    m_cycleOnly = o->GetCycleOnly();
    m_skipCleanup = o->GetSkipCleanup();
    m_printFirst = o->GetPrintFirst();
    m_cdCapacity = static_cast<DWORD>(o->GetMaxBlocks(FALSE));
    m_dvdCapacity = static_cast<DWORD>(o->GetMaxBlocks(TRUE));
  }
  m_suggested = {0, 0, 2, 0};
  m_eraseWord = 1;
  m_dvdFlag = GetProjectCode() == kCodeDVDMastering;

  LayoutDefaults layout;
  // Without settings the values LayoutDefaults is constructed with are used for all the fields
  // below.
  if (o) o->GetLayoutDefaults(m_dvdFlag, layout);
  m_mediumKind = static_cast<DWORD>(layout.mediaType);
  m_fileSystem = layout.iso9660;
  m_dataType = static_cast<DWORD>(layout.dataType);
  m_closeCD = layout.closeCD;
  m_closeDVD = layout.closeDVD;
  m_postGap = static_cast<DWORD>(layout.postGap);
  m_cav = layout.cav;
  m_fixVideoTS = layout.fixVideoTS;
  m_doNotAppend = layout.doNotAppend;
  m_autoImport = layout.autoImp;
  m_udf = layout.udf;
  m_boot = layout.boot;
  m_hybrid = layout.hybrid;
  m_extensionList = layout.extensionList.c_str();
  m_dateFrom = layout.dateFrom;
  m_dateTo = layout.dateTo;
  m_dateSet = layout.dateSet;
  m_timeSet = layout.timeSet;
  m_volume = {layout.volName.c_str(),      layout.appId.c_str(),      layout.pubId.c_str(),
              layout.abstractFile.c_str(), layout.biblioFile.c_str(), layout.copyrightFile.c_str(),
              layout.prepBy.c_str()};
  m_driveProps.assign(layout.drives.begin(), layout.drives.end());
  CDocument::DeleteContents();
}

// Works in three layers, each over the one before: the reset from the settings, the fixed values
// of the project type, then the saved defaults of that type. A missing defaults file is no error,
// and the first two layers stand.
BOOL CMivoDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return FALSE;  // resets through DeleteContents
  switch (GetProjectCode()) {
    case kCodeDVDMastering:
    case kCodeCDMastering:
    case kCodeCompilation: {
      // These types start with one entry in the layout list, made from the target layout that the
      // reset has just cleared.
      CCdxTOC copy;
      copy = m_targetTOC;
      m_tocList.push_back(copy);
      break;
    }
    case kCodeReaderToWriter: m_throughImage = TRUE; break;
    case kCodeDiscToImage:
      // Bits 4 and 8 are removed for this type, and a mode left with no bits becomes 1: 0x0C turns
      // into 0 and then 1, while 0x14 simply becomes 0x10.
      m_writeMode &= ~static_cast<DWORD>(4 | 8);
      if (m_writeMode == 0) m_writeMode = 1;
      m_throughImage = FALSE;
      m_writerOption = {FALSE, FALSE, FALSE, FALSE};
      m_dvdFlag = FALSE;
      break;
    case kCodeImageToDisc:
      m_option[1] = TRUE;  // "Defaults" 0x400
      m_option[5] = TRUE;  // "Defaults" 0x200
      m_throughImage = FALSE;
      break;
    case kCodeErase:
      m_writeMode = 16;
      m_eraseWord = 1;
      break;
    default: break;
  }
  int loadSave = 0;
  if (COptions* o = Settings(); o && o->ExchangeLoadSaveProfile(FALSE, &loadSave)) ProjectDefaults(FALSE, FALSE);
  KeepProjectState();
  return TRUE;
}

// Serializes the project into memory and returns the bytes, so that two states can be compared as
// strings. The events are swapped out meanwhile, which keeps log entries from counting as changes,
// and swapped back after success or a caught exception. A CException gives "?" instead of the
// bytes.
std::string CMivoDoc::ProjectState() {
  std::vector<SCdxEvent> events;
  events.swap(m_events);
  std::string state;
  try {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      SerializeProject(ar, FALSE);
      // Closing flushes what the archive still buffers; the length and data read below would
      // otherwise lack the end of the project.
      ar.Close();
    }
    const ULONGLONG length = file.GetLength();
    state.assign(reinterpret_cast<const char*>(file.GetData()), static_cast<size_t>(length));
  } catch (CException* e) {
    e->Delete();
    state = "?";
  }
  events.swap(m_events);
  return state;
}

BOOL CMivoDoc::OnOpenDocument(LPCTSTR path) {
  // The type of a file is its final extension, compared without case.
  std::string ext = LowerExtension(path ? path : "");
  if (ext == ".rkw") {
    if (!CDocument::OnOpenDocument(path)) return FALSE;
  } else if (ext == ".cdi" || ext == ".iso") {
    // The reset must come before the next lines, since it empties the source name and takes the
    // type from the template.
    DeleteContents();
    m_sourceName = path;
    m_typeIndex = kTypeImageToDisc;
    m_fromImage = TRUE;
    SetModifiedFlag(FALSE);
  } else {
    // Any other file (a sound file chosen with "All files") is no project:
    // the user is told rather than left with nothing happening.
    const std::string format = qelui::RcString(kTextNotAProject);
    // Room for the format, the whole path and a terminator; the path replaces the placeholder, so
    // the text cannot outgrow it.
    std::vector<char> text(format.size() + std::strlen(path ? path : "") + 16);
    std::snprintf(text.data(), text.size(), format.c_str(), path ? path : "");
    AfxMessageBox(text.data(), MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
  }
  KeepProjectState();
  // A file can be read successfully and still be refused here, when its project type is not
  // available.
  return IsProjectTypeAvailable(m_typeIndex);
}

// Called with the image's own path, this only sets a title and leaves the path name empty, so
// DoFileSave later asks for a name instead of writing over the image. With any other path the
// project becomes an ordinary file and m_fromImage ends.
void CMivoDoc::SetPathName(LPCTSTR path, BOOL addToRecent) {
  if (m_fromImage && GetPathName().empty() && path != nullptr && m_sourceName == path) {
    // The image stays the project's source, never its file: the project is
    // titled as a new one of its template.
    auto* multi = dynamic_cast<CMultiDocTemplate*>(GetDocTemplate());
    CString name;
    if (GetDocTemplate() == nullptr || !GetDocTemplate()->GetDocString(name, CDocTemplate::docName) || name.IsEmpty())
      name = "Untitled";
    // The count is raised before use, so a template named "Disc" whose count stands at 2 gives
    // "Disc3".
    const int number = multi ? ++multi->m_nUntitledCount : 1;
    SetTitle((std::string(static_cast<LPCTSTR>(name)) + std::to_string(number)).c_str());
    return;
  }
  m_fromImage = FALSE;
  CDocument::SetPathName(path, addToRecent);
}

// A project without a path goes through the main frame's Save As. Success is judged by the result,
// a path and a cleared modified flag, so a cancelled dialog gives FALSE.
BOOL CMivoDoc::DoFileSave() {
  if (!GetPathName().empty()) return CDocument::DoFileSave();
  CWinApp* app = AfxGetApp();
  auto* frame = app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
  if (frame == nullptr) return FALSE;
  frame->OnFileSaveAs(this);
  return !GetPathName().empty() && !IsModified();
}

// FALSE keeps the document open. A running job is first confirmed and stopped, then the views hand
// over pending input, and only then is the project compared with its saved state. Comparing
// earlier would miss the last edits.
BOOL CMivoDoc::SaveModified() {
  if (m_jobRunning == 1) {
    CString text;
    std::string format = qelui::RcString(195);
    std::vector<char> buf(format.size() + GetTitle().size() + 16);
    std::snprintf(buf.data(), buf.size(), format.c_str(), GetTitle().c_str());
    if (AfxMessageBox(buf.data(), MB_ICONWARNING | MB_YESNO) != IDYES) return FALSE;
    // Every type's job is asked to stop; a question it is waiting on ends
    // with Cancel. Nothing the job uses is released before it has ended.
    if (m_log) m_log->MessageBoxKill(IDCANCEL);
    if (m_abortEvent) ::SetEvent(m_abortEvent);
    if (GetProjectCode() == kCodeCompilation) {
      if (m_stopEvent) ::CloseHandle(m_stopEvent);
      // A manual-reset event, initially not signalled, created before the abort signal goes out so
      // that it exists when the job reacts. The wait below ends when it is signalled or after 4
      // seconds; the loop on m_jobRunning still follows in either case.
      m_stopEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
      if (m_log) m_log->Signal(CdxSignalAbort, 0);
      if (m_stopEvent) {
        ::WaitForSingleObject(m_stopEvent, 4000);
        ::CloseHandle(m_stopEvent);
        m_stopEvent = nullptr;
      }
    } else if (m_log) {
      m_log->Signal(CdxSignalAbort, 0);
    }
    while (m_jobRunning != 0) PumpBriefly();
  }
  // What the user typed last reaches the project before it is compared.
  if (m_jobRunning == 0) UpdateAllViews(nullptr, static_cast<LPARAM>(-1), nullptr);
  // With no saved state to compare, the modified flag alone decides.
  if (!m_savedState.empty()) {
    // Events logged since are no change the user made: nothing to ask.
    // Any other difference is one, whether or not the page that made it
    // marked the project changed (the write settings' recorders do not).
    if (ProjectState() == m_savedState) {
      // The contents are the same although the flag is set, so the base class and its question are
      // skipped.
      if (IsModified()) return TRUE;
    } else {
      // Sets the flag so that the base class asks about saving.
      SetModifiedFlag(TRUE);
    }
  }
  return CDocument::SaveModified();
}

BOOL CMivoDoc::OnSaveDocument(LPCTSTR path) {
  if (!CDocument::OnSaveDocument(path)) return FALSE;
  KeepProjectState();
  return TRUE;
}

// The write queue goes first because freeing it needs the log, which is deleted next. Each pointer
// is cleared after release, so a second call, from the destructor after a close, does nothing.
void CMivoDoc::CloseOwnedObjects() {
  if (m_writeQueue) {
    if (CMivoApp* app = MivoApp(); app && app->GetDeviceMgr()) app->GetDeviceMgr()->QueueFree(m_writeQueue, m_log);
    m_writeQueue = nullptr;
  }
  delete m_log;
  m_log = nullptr;
  if (m_abortEvent) ::CloseHandle(m_abortEvent);
  m_abortEvent = nullptr;
  if (m_stopEvent) ::CloseHandle(m_stopEvent);
  m_stopEvent = nullptr;
}

void CMivoDoc::OnCloseDocument() {
  // Runs the closing work only while views exist and no close is in progress, so a nested call
  // goes straight to the base class.
  if (!m_closing && !Views().empty()) {
    WriteEventLogFile();
    int loadSave = 0;
    if (COptions* o = Settings()) o->ExchangeLoadSaveProfile(FALSE, &loadSave);
    // A nonzero setting saves this project as the defaults of its type; zero removes the defaults
    // file.
    ProjectDefaults(loadSave, TRUE);
    CloseOwnedObjects();
  }
  // Must stay last: in MFC this call can delete the document, after which no member may be used.
  CDocument::OnCloseDocument();
}

// Save takes precedence: it writes the file whatever erase says. With both FALSE the file is
// loaded into this document, and with erase alone it is deleted. Each type has its own file, so
// index 5 uses "/rkwdoc5.dat" in the data folder.
BOOL CMivoDoc::ProjectDefaults(BOOL save, BOOL erase) {
  CMivoApp* app = MivoApp();
  if (!app || app->GetDataFolder().IsEmpty()) return FALSE;
  char name[64];
  std::snprintf(name, sizeof name, "/rkwdoc%d.dat", m_typeIndex);
  std::string path = std::string(static_cast<LPCTSTR>(app->GetDataFolder())) + name;
  if (save) {
    // Written beside the file and renamed over it, so that a failed write
    // keeps the previous defaults.
    std::string temp = path + ".new";
    CFile file;
    if (!file.Open(temp.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary))
      return FALSE;
    CWaitCursor wait;
    bool ok = false;
    try {
      CArchive ar(&file, CArchive::store);
      SerializeProject(ar, TRUE);
      ar.Close();
      file.Close();
      // Archive and file are closed first, so the complete contents are on the file before it
      // replaces the old one. An exception before this point leaves ok false, and the temporary
      // file is removed.
      ok = ::rename(temp.c_str(), path.c_str()) == 0;
    } catch (CException* e) {
      e->Delete();
    }
    if (!ok) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
    }
    return ok;
  }
  if (!erase) {
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive | CFile::typeBinary)) return FALSE;
    CWaitCursor wait;
    try {
      CArchive ar(&file, CArchive::load);
      SerializeProject(ar, TRUE);
      ar.Close();
    } catch (CException* e) {
      // A damaged defaults file leaves what it had read so far; the
      // document is still a whole, usable project.
      e->Delete();
      return FALSE;
    }
    return TRUE;
  }
  // Erasing a file that does not exist counts as success.
  if (::unlink(path.c_str()) != 0) return errno == ENOENT || errno == ENOTDIR;
  return TRUE;
}

// Compares exactly, with case, and by position: the same targets in another order count as
// changed. The size check must come before the loop, which indexes both lists.
BOOL CMivoDoc::ImagePathsChanged(const CString& source, const std::vector<CString>& targets) const {
  if (std::strcmp(source, m_sourceName) != 0) return TRUE;
  if (targets.size() != m_targetNames.size()) return TRUE;
  for (size_t i = m_targetNames.size(); i-- > 0;)
    if (std::strcmp(m_targetNames[i], targets[i]) != 0) return TRUE;
  return FALSE;
}

// Returns a new buffer the caller must release with FreeText. The length leaves out the closing
// zero. No events, or one event that cannot be converted, gives null and length 0, never a partial
// text.
char* CMivoDoc::EventsToText(DWORD width, DWORD& length) const {
  length = 0;
  if (m_events.empty()) return nullptr;
  std::string all;
  for (const SCdxEvent& e : m_events) {
    CString line;
    if (!CCdxLog::EventToString(width, e, line)) return nullptr;
    all += static_cast<LPCTSTR>(line);
  }
  char* out = new char[all.size() + 1];
  std::memcpy(out, all.data(), all.size());
  out[all.size()] = 0;
  length = static_cast<DWORD>(all.size());
  return out;
}

void CMivoDoc::FreeText(char* text) { delete[] text; }

int CMivoDoc::CountTextLines(const char* text, DWORD length) {
  if (!text || !length) return 0;
  int lines = 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] == '\n') ++lines;
  // A last line without a newline still counts: "a\nb" and "a\nb\n" both give 2.
  return text[length - 1] == '\n' ? lines : lines + 1;
}

CString CMivoDoc::GetTextLine(const char* text, DWORD length, int line) {
  if (!text) return CString();
  DWORD start = 0;
  for (int n = 0; n < line && start < length; ++start)
    if (text[start] == '\n') ++n;
  DWORD end = start;
  while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
  return CString(std::string(text + start, end - start).c_str());
}

void CMivoDoc::WriteEventLogFile() const {
  COptions* o = Settings();
  if (!o) return;
  CString folder;
  o->GetLogPath(folder);
  std::string dir = static_cast<LPCTSTR>(folder);
  // The log folder must already exist; it is not created here.
  if (dir.empty() || !PathExists(dir)) return;
  DWORD length = 0;
  char* text = EventsToText(100, length);
  if (!text) return;
  std::string path = dir + "/log.txt";
  // A folder that cannot take the file ends the attempt; closing goes on.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text, 1, length, f);
    std::fclose(f);
  }
  FreeText(text);
}

// Builds the text from resource strings. A layout without sessions, one of size 0 and one whose
// size calculation throws all give only the capacity, in whole units of 4500 blocks rounded down.
void FormatDiscSummary(BOOL withTime, BOOL withSize, const CCdxTOC& toc, CString& out) {
  // A layout without sessions has written nothing (its addresses would be
  // outside the layout).
  DWORD size = 0;
  if (toc.SessionTot() > 0) {
    try {
      DWORD free = 0;
      size = toc.TOCSize(&free);
    } catch (CException* e) {
      e->Delete();
      size = 0;
    }
  }
  const DWORD capacity = toc.m_capacity;
  // The first snprintf measures, the second writes into a string of that size. The placeholders of
  // the resource string must match the arguments in number and type; a formatting error gives an
  // empty string.
  auto format = [](UINT id, auto... args) {
    std::string f = qelui::RcString(id);
    int n = std::snprintf(nullptr, 0, f.c_str(), args...);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(s.data(), s.size() + 1, f.c_str(), args...);
    return s;
  };
  if (size == 0) {
    out = format(258, capacity / 4500).c_str();
    return;
  }
  std::string name = static_cast<LPCTSTR>(toc.m_title);
  if (name.empty()) {
    DWORD type = toc.SessionTot() ? toc.m_sessions[0].m_type : 0;
    // An untitled layout is named after the type of its first session: type 2 uses string 262.
    name = qelui::RcString(260 + type);
  }
  std::string text;
  DWORD sessions = toc.SessionTot(), tracks = toc.TrackTot();
  if (withTime) {
    DWORD h = 0, m = 0, s = 0, f = 0;
    CdxBlocksToHMSF(size, h, m, s, f);
    // Hours are folded into minutes, so 1 hour 19 minutes is shown as 79.
    text = format(294, name.c_str(), sessions, tracks, h * 60 + m, s, f);
  } else {
    // The used size is rounded up, unlike the capacity above: 333000 blocks give 74 and 333001
    // give 75.
    text = format(293, name.c_str(), sessions, tracks, (size + 4499) / 4500);
  }
  if (withSize) text += format(203, size, toc.SizeKB());
  out = text.c_str();
}
