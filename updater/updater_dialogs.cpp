/*
 * Runs the updater as a chain of modal dialogs that share one state object. The start dialog
 * queries the service and opens the new version dialog, which opens the download dialog; each
 * hides its parent, and the results travel back up the chain. The download runs on a worker thread
 * that leaves its values in locked fields and posts messages, so the controls are changed on the
 * dialog's thread. A failure is recorded once in the shared state and shown by the start dialog
 * after the others have closed. UpdaterState::Start must run before the first dialog opens.
 */
#include "updater_dialogs.h"

#include <sys/stat.h>

#include "package_signature.h"
#include "ui/appext.h"
#include "ui/folderdlg.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"
#include "update_query.h"
#include "updater_state.h"
#include "win32/files.h"
#include "win32/process.h"

namespace {

// Messages from the download worker to its dialog.
constexpr UINT kWmSizeKnown = WM_APP + 0x10;
constexpr UINT kWmProgress = WM_APP + 0x11;
constexpr UINT kWmFinished = WM_APP + 0x12;

constexpr size_t kSignatureLimit = 65536;
constexpr int kFolderChars = 260;
// COLORREF keeps red in the lowest byte, so 0x0000FF is pure red.
constexpr COLORREF kRed = 0x0000FF;

std::string Text(UINT id) { return qelui::RcString(id); }

// A text of the table with "%s" filled in.
std::string Filled(UINT id, const std::string& value) {
  std::string text = Text(id);
  // Only the first "%s" is replaced, and a text without one comes back unchanged.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// "/tmp" becomes "/tmp/", "/tmp/" stays as it is, and an empty folder becomes "/".
std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// ---------------------------------------------------------------------------
// State

UpdaterState& Updater() {
  static UpdaterState state;
  return state;
}

void UpdaterState::Start() {
  char temp[4096] = {};
  GetTempPath(sizeof temp, temp);
  downloadFolder = WithSeparator(temp);
  installedVersion = InstalledVersionText();
  settings = ReadUpdaterSettings();
  versionFound.clear();
  url.clear();
  // True means that no failure has been recorded yet, not that a download took place. The first
  // failure clears it and sets the report.
  downloadSuccessful = true;
  downloadCompleted = false;
  runInstallation = false;
  installerStarted = false;
  cancel = false;
  report.clear();
  haveRect = false;
}

// ---------------------------------------------------------------------------
// Common part

CUpdaterDialog::CUpdaterDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

BOOL CUpdaterDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  if (HBITMAP picture = qelui::LoadBitmapResource(108))
    SendDlgItemMessage(kIdPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  PlaceAtRememberedPosition();
  return TRUE;
}

// Takes only the corner from the remembered rectangle and keeps the dialog's own size: a 400 by
// 300 dialog moved to (100, 50) is still 400 by 300. Before any rectangle is remembered, the
// window stays where it was created.
void CUpdaterDialog::PlaceAtRememberedPosition() {
  const UpdaterState& state = Updater();
  if (!state.haveRect) return;
  RECT own{};
  GetWindowRect(&own);
  MoveWindow(state.lastRect.left, state.lastRect.top, own.right - own.left, own.bottom - own.top);
}

// Must be called while the window still exists, and before the next dialog opens, because that one
// reads the rectangle while it initialises.
void CUpdaterDialog::RememberRect() {
  GetWindowRect(&Updater().lastRect);
  Updater().haveRect = true;
}

// Used after a child dialog ended with kResultBack. That child hid this window and remembered its
// own place before ending, so both have to be applied here.
void CUpdaterDialog::ShowAtRememberedPlace() {
  PlaceAtRememberedPosition();
  ShowWindow(SW_SHOW);
}

void CUpdaterDialog::HideParent() {
  if (m_pParentWnd != nullptr && m_pParentWnd->m_hWnd != nullptr) m_pParentWnd->ShowWindow(SW_HIDE);
}

// ---------------------------------------------------------------------------
// Start dialog 104

CStartDlg::CStartDlg(CWnd* parent) : CUpdaterDialog(104, parent) {}

BOOL CStartDlg::OnInitDialog() {
  CUpdaterDialog::OnInitDialog();
  SetDlgItemText(kIdInstalledVersion, Updater().installedVersion.c_str());
  return TRUE;
}

BOOL CStartDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kIdCheck && HIWORD(wp) == BN_CLICKED) {
    Check();
    return TRUE;
  }
  return CUpdaterDialog::OnCommand(wp, lp);
}

// The report dialog takes its text from the shared state, so it is stored before the dialog opens.
// Check may pass state.report itself; assigning a string to itself leaves it intact. Closing the
// report also ends the start dialog, and with it the updater.
void CStartDlg::Report(const std::string& text) {
  Updater().report = text;
  CReportDlg report(this);
  report.DoModal();
  EndDialog(IDCANCEL);
}

void CStartDlg::Check() {
  UpdaterState& state = Updater();
  // The query blocks this thread until it returns. The button comes back only on the Back path at
  // the end, since the other paths close the dialog.
  GetDlgItem(kIdCheck)->EnableWindow(FALSE);
  int result;
  {
    // The block ends the wait cursor before any further dialog opens.
    CWaitCursor wait;
    char url[kUrlSize] = {};
    char found[kVersionFoundSize] = {};
    result = UpdateQuery(state.installedVersion.c_str(), url, sizeof url, found, sizeof found);
    // The buffers start zeroed and are filled only for a new version, so any other result clears
    // what an earlier check left in the state.
    state.url = url;
    state.versionFound = found;
  }
  RememberRect();
  switch (result) {
    case kQueryNewVersion: {
      CNewVersionDlg next(this);
      if (next.DoModal() == kResultBack) {
        ShowAtRememberedPlace();
        break;
      }
      // Anything but Back ends the updater. The dialogs below do not show their failure
      // themselves; they leave it in the state, and it is reported here.
      if (!state.downloadSuccessful) {
        Report(state.report);
      } else {
        EndDialog(IDCANCEL);
      }
      return;
    }
    // A refusal by the service is shown to the user as being up to date.
    case kQueryUpToDate:
    case kQueryRefused: Report(Text(kTextUpToDate)); return;
    case kQueryNetwork: Report(Text(kTextNetworkError)); return;
    case kQueryBusy: Report(Text(kTextServerBusy)); return;
    default: Report(Filled(kTextUnknownError, state.settings.supportAddress)); return;
  }
  GetDlgItem(kIdCheck)->EnableWindow(TRUE);
}

// ---------------------------------------------------------------------------
// New version dialog 103

CNewVersionDlg::CNewVersionDlg(CWnd* parent) : CUpdaterDialog(103, parent) {}

BOOL CNewVersionDlg::OnInitDialog() {
  CUpdaterDialog::OnInitDialog();
  HideParent();
  UpdaterState& state = Updater();
  // Going back and checking again opens a new dialog, so an earlier choice is dropped and the
  // folder controls are enabled to match.
  state.runInstallation = false;
  GetDlgItem(kIdFolder)->EnableWindow(TRUE);
  GetDlgItem(kIdBrowse)->EnableWindow(TRUE);
  SendDlgItemMessage(kIdFolder, EM_LIMITTEXT, kFolderChars);
  SetDlgItemText(kIdFolder, state.downloadFolder.c_str());
  SetDlgItemText(kIdVersionFound, state.versionFound.c_str());
  // The warning to close the main program stands out in red on the
  // dialog's own background.
  m_hint.SubclassDlgItem(kIdCloseHint, this);
  m_hint.SetTextColor(kRed);
  return TRUE;
}

BOOL CNewVersionDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) != BN_CLICKED) return CUpdaterDialog::OnCommand(wp, lp);
  switch (LOWORD(wp)) {
    case kIdRunAfter: {
      const bool run = IsDlgButtonChecked(kIdRunAfter) == BST_CHECKED;
      Updater().runInstallation = run;
      // Choosing to run the package locks the folder as it stands. Next still reads the text of
      // the disabled field.
      GetDlgItem(kIdFolder)->EnableWindow(!run);
      GetDlgItem(kIdBrowse)->EnableWindow(!run);
      return TRUE;
    }
    case kIdBrowse: Browse(); return TRUE;
    case kIdNext: Next(); return TRUE;
    case kIdBack:
      RememberRect();
      EndDialog(kResultBack);
      return TRUE;
    default: return CUpdaterDialog::OnCommand(wp, lp);
  }
}

void CNewVersionDlg::Browse() {
  CString current;
  GetDlgItemText(kIdFolder, current);
  // The folder picker titled "Download directory".
  CFolderPickerDialog picker(static_cast<LPCTSTR>(current), 0, this);
  picker.m_ofn.lpstrTitle = Text(kTextDownloadFolder);
  // Cancelling the picker leaves the folder field as it was.
  if (picker.DoModal() != IDOK) return;
  SetDlgItemText(kIdFolder, WithSeparator(static_cast<LPCTSTR>(picker.GetPathName())).c_str());
}

// Checks the folder, stores it in the shared state and opens the download dialog. The stored
// folder is also what this dialog shows when it is opened again.
void CNewVersionDlg::Next() {
  CString field;
  GetDlgItemText(kIdFolder, field);
  std::string folder = static_cast<LPCTSTR>(field);
  // A drive letter and colon alone mean that drive's root folder.
  if (folder.size() == 2 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':') folder += '\\';
  const DWORD attributes = GetFileAttributes(folder.c_str());
  // An existing path that is a plain file is turned down just like a missing one.
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    MessageBox(m_hWnd, Text(kTextPathNotFound).c_str(), Text(kTextWarning).c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  UpdaterState& state = Updater();
  state.downloadFolder = WithSeparator(win32::NormalizePath(folder.c_str()));
  RememberRect();
  CDownloadDlg download(this);
  if (download.DoModal() == kResultBack) {
    ShowAtRememberedPlace();
    return;
  }
  // Even an IDOK from the download dialog ends as IDCANCEL here. Check tells success from failure
  // by state.downloadSuccessful, not by this code.
  EndDialog(IDCANCEL);
}

// ---------------------------------------------------------------------------
// Download dialog 102

CDownloadDlg::CDownloadDlg(CWnd* parent) : CUpdaterDialog(102, parent) {}

// The worker uses this object's members, and destroying a joinable std::thread terminates the
// program, so it must be joined first. The cancel flag is raised before the wait because the
// transfer holds a pointer to it.
CDownloadDlg::~CDownloadDlg() {
  Updater().cancel = true;
  JoinWorker();
}

// Finish and the destructor both call this; the test makes the second call do nothing.
void CDownloadDlg::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

BOOL CDownloadDlg::OnInitDialog() {
  CUpdaterDialog::OnInitDialog();
  SendDlgItemMessage(kIdProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendDlgItemMessage(kIdProgress, PBM_SETSTEP, 1);
  HideParent();
  SetDlgItemText(kIdStartDownload, Text(Updater().runInstallation ? kTextInstall : kTextDownload).c_str());
  return TRUE;
}

BOOL CDownloadDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdStartDownload) {
    StartDownload();
    return TRUE;
  }
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdBack) {
    RememberRect();
    EndDialog(kResultBack);
    return TRUE;
  }
  return CUpdaterDialog::OnCommand(wp, lp);
}

void CDownloadDlg::StartDownload() {
  UpdaterState& state = Updater();
  GetDlgItem(kIdBack)->EnableWindow(FALSE);
  if (m_pParentWnd != nullptr && m_pParentWnd->GetDlgItem(kIdRunAfter) != nullptr)
    m_pParentWnd->GetDlgItem(kIdRunAfter)->EnableWindow(FALSE);
  // The destructor of an earlier download dialog leaves this flag set, so going back and trying
  // again needs it cleared before the worker starts.
  state.cancel = false;
  // Set before the thread exists: the worker clears m_running at its end, and a later store here
  // could overwrite that. m_target is read by the worker without the lock, so it too must be in
  // place first.
  m_running = true;
  m_target = m_hWnd;
  try {
    // std::thread copies these arguments, so the worker has its own URL, folder and choice.
    m_worker = std::thread(&CDownloadDlg::Work, this, state.url, state.downloadFolder, state.runInstallation);
  } catch (const std::system_error&) {
    // No thread was started, so no message will come. The controls are put back and the start
    // button, not yet disabled, allows another try.
    m_running = false;
    GetDlgItem(kIdBack)->EnableWindow(TRUE);
    if (m_pParentWnd != nullptr && m_pParentWnd->GetDlgItem(kIdRunAfter) != nullptr)
      m_pParentWnd->GetDlgItem(kIdRunAfter)->EnableWindow(TRUE);
    return;
  }
  SetDlgItemText(kIdState, Text(kTextWaiting).c_str());
  // A second start while the worker is joinable would assign over a live std::thread, which
  // terminates the program.
  GetDlgItem(kIdStartDownload)->EnableWindow(FALSE);
}

// The worker: the transfer, then, when the package is to be started, its
// signature fetched from beside it and checked.
void CDownloadDlg::Work(std::string url, std::string folder, bool verify) {
  UpdaterState& state = Updater();
  DownloadOutcome outcome = DownloadPackage(url, folder, state.settings.anonymousPassword, this, &state.cancel);
  bool verified = false;
  // The signature has the package's URL plus ".sig", so "package.run" is checked against
  // "package.run.sig". When the fetch fails, verified stays false, the same as for a failed check.
  if (outcome.ok && verify) {
    std::string signature;
    if (FetchSmallFile(url + ".sig", state.settings.anonymousPassword, kSignatureLimit, &state.cancel, &signature))
      verified = VerifyPackage(outcome.localPath, signature, state.settings.updateKey) == SignatureCheck::kVerified;
  }
  {
    // The results are stored before the message is posted, so Finish finds them complete.
    std::lock_guard<std::mutex> guard(m_lock);
    m_outcome = outcome;
    m_verified = verified;
  }
  // Cleared before posting, so a cancel from here on no longer counts as an interrupted download.
  m_running = false;
  ::PostMessage(m_target, kWmFinished, 0, 0);
}

// Posting returns at once, whereas a sent message could deadlock with a dialog thread that is
// waiting in JoinWorker. The message carries no data; its handler reads the fields under the lock.
void CDownloadDlg::OnSize(uint64_t size, const std::string& localPath) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_size = size;
    m_localPath = localPath;
  }
  ::PostMessage(m_target, kWmSizeKnown, 0, 0);
}

void CDownloadDlg::OnProgress(int percent) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_percent = percent;
  }
  ::PostMessage(m_target, kWmProgress, 0, 0);
}

LRESULT CDownloadDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kWmSizeKnown: ShowSize(); return 0;
    // Shows the newest percentage rather than the one at posting time, so messages that pile up do
    // no harm. The value is copied out so that the lock is not held while the control is updated.
    case kWmProgress: {
      int percent;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        percent = m_percent;
      }
      SendDlgItemMessage(kIdProgress, PBM_SETPOS, static_cast<WPARAM>(percent));
      return 0;
    }
    case kWmFinished: Finish(); return 0;
    default: return CUpdaterDialog::WindowProc(msg, wp, lp);
  }
}

void CDownloadDlg::ShowSize() {
  uint64_t size;
  std::string path;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    size = m_size;
    path = m_localPath;
  }
  // The size passes through a double, which is exact for whole numbers up to 2 to the power of 53.
  SetDlgItemText(kIdDimension,
                 Filled(kTextBytes, GroupedNumber(static_cast<double>(size), LocaleThousandsSeparator())).c_str());
  SetDlgItemText(kIdDownloadTo, path.c_str());
  SetDlgItemText(kIdState, Text(kTextDownloading).c_str());
}

void CDownloadDlg::Finish() {
  // The message is the worker's last action, so this wait is short.
  JoinWorker();
  DownloadOutcome outcome;
  bool verified;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    outcome = m_outcome;
    verified = m_verified;
  }
  UpdaterState& state = Updater();
  if (!outcome.ok) {
    // When OnCancel has already recorded the interruption, that reason is kept and the transfer's
    // own report is dropped.
    if (state.downloadSuccessful) {
      state.downloadSuccessful = false;
      state.report = Text(outcome.report);
    }
    // OnCancel may have ended the dialog before this message was handled.
    if (IsModalRunning()) EndDialog(IDCANCEL);
    return;
  }
  state.downloadCompleted = true;
  Complete(verified, outcome.localPath);
  GetDlgItem(kIdStartDownload)->EnableWindow(TRUE);
}

// Turns the dialog into its final form: the cancel button becomes a close button, and the controls
// for going back, starting and progress disappear. It then either reports the finished download or
// starts the installer and closes.
void CDownloadDlg::Complete(bool verified, const std::string& localPath) {
  UpdaterState& state = Updater();
  SetDlgItemText(IDCANCEL, Text(kTextClose).c_str());
  GetDlgItem(kIdBack)->ShowWindow(SW_HIDE);
  GetDlgItem(kIdStartDownload)->ShowWindow(SW_HIDE);
  GetDlgItem(kIdProgress)->ShowWindow(SW_HIDE);
  if (!state.runInstallation) {
    SetDlgItemText(kIdState, Text(kTextDownloadSuccessful).c_str());
    return;
  }
  // Only a package whose signature checked is started; any other is kept
  // in the download folder and the dialog stays open to say so.
  if (!verified || !StartInstaller(localPath)) {
    // OnCancel ignores a close while an installation is still due, so without this the dialog
    // could not be closed.
    state.runInstallation = false;
    SetDlgItemText(kIdState, Text(kTextNotVerified).c_str());
    return;
  }
  SetDlgItemText(kIdState, Text(kTextStarting).c_str());
  GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
  state.installerStarted = true;
  EndDialog(IDOK);
}

void CDownloadDlg::OnCancel() {
  UpdaterState& state = Updater();
  state.cancel = true;
  RememberRect();
  // Only a cancel during the transfer is reported as an interruption. Before the start, or after
  // the worker has finished, the dialog closes without a report.
  if (m_running && state.downloadSuccessful) {
    state.downloadSuccessful = false;
    state.report = Text(kTextInterrupted);
  }
  // With the package complete and due to be started, closing is refused until Complete has started
  // it or given up the installation.
  if (state.runInstallation && state.downloadCompleted && !state.installerStarted) return;
  EndDialog(IDCANCEL);
}

bool StartInstaller(const std::string& path) {
  if (chmod(path.c_str(), 0700) != 0) return false;
  // CreateProcess takes a writable command line, hence the local string. Quoting keeps a path with
  // spaces as one argument.
  std::string commandLine = win32::QuoteArgument(path);
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcess(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                     &startup, &process))
    return false;
  // Closing the handles does not end the new process; it only gives up this program's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// ---------------------------------------------------------------------------
// Report dialog 105

CReportDlg::CReportDlg(CWnd* parent) : CUpdaterDialog(105, parent) {}

BOOL CReportDlg::OnInitDialog() {
  CUpdaterDialog::OnInitDialog();
  HideParent();
  // The read-only field keeps the window colour of an edit field.
  SetDlgItemText(kIdReportText, Updater().report.c_str());
  return TRUE;
}

// ---------------------------------------------------------------------------

int RunUpdater() {
  // The start dialog shows the installed version as it opens, so the state has to be filled first.
  Updater().Start();
  CStartDlg start;
  start.DoModal();
  return 0;
}
