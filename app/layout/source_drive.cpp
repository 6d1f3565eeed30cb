#include "layout/source_drive.h"

#include "ui/wnd.h"
#include "win32/files.h"

namespace {

constexpr int kStop = 2, kExempt = 3, kSkip = 4, kBuffer = 5, kYes = 6;

// The questions show the answers their texts name, and a "Do not ask again"
// box whose tick lets the answer stand for the rest of the addition.
constexpr UINT kWriterDriveFlags = qelui::kMbDoNotAskAgain | qelui::kMbYesAbortRetryCancel | MB_ICONQUESTION;
constexpr UINT kOtherDriveFlags = qelui::kMbDoNotAskAgain | qelui::kMbYesIgnoreRetryCancel | MB_ICONQUESTION;
static_assert(kWriterDriveFlags == 0xC0000023u && kOtherDriveFlags == 0xC0000024u);

// The answer of a question, or the one that stands for the call.
int Answer(SSourceDriveCheck& check, int& standing, UINT flags, UINT id, const CString& path) {
  if (standing != 0) return standing;
  if (!check.ask) return kYes;
  const int raw = check.ask(flags, id, path);
  const int answer = raw & 0xFFFF;
  if ((static_cast<unsigned>(raw) & 0x80000000u) != 0) standing = answer;
  return answer;
}

}  // namespace

DWORD SourceDriveIndex(const CString& path) {
  if (path.IsEmpty()) return 26;
  const char c = path[0];
  if (c >= 'A' && c <= 'Z') return static_cast<DWORD>(c - 'A');
  if (c != '/') return 26;
  // A disc mounted from one of the optical drives counts under the drive's
  // letter.
  const char letter = win32::OpticalDriveLetterOf(path.GetString());
  return letter >= 'A' && letter <= 'Z' ? static_cast<DWORD>(letter - 'A') : 26;
}

BOOL SourceOnOwnMedium(const CString& path) {
  if (path.IsEmpty() || path[0] != '/') return TRUE;
  switch (::GetDriveType(path.GetString())) {
    case DRIVE_REMOVABLE:
    case DRIVE_REMOTE:
    case DRIVE_CDROM: return TRUE;
    default: return FALSE;
  }
}

DWORD SSourceDriveCheck::DriveOf(const CString& path) {
  // The files of one folder lie on one drive: the folder's answer is kept.
  const int slash = path.ReverseFind('/');
  const CString folder = slash > 0 ? path.Left(slash) : path;
  if (m_folderKnown && folder == m_folder) return m_folderDrive;
  m_folder = folder;
  m_folderDrive = SourceDriveIndex(path);
  m_folderMedium = -1;
  m_folderKnown = true;
  return m_folderDrive;
}

BOOL SSourceDriveCheck::OnOwnMedium(const CString& path) {
  if (m_folderMedium < 0) m_folderMedium = SourceOnOwnMedium(path) ? 1 : 0;
  return m_folderMedium != 0;
}

BOOL CheckSourceDrive(SSourceDriveCheck& check, SLayoutTotals& totals, const CString& path, ULONGLONG fileSize) {
  check.bufferFile = check.exemptFile = FALSE;
  if (check.cancel != 0) return FALSE;
  const DWORD drive = check.DriveOf(path);
  check.driveIndex = drive;
  const DWORD props = check.driveProps != nullptr && drive < check.driveProps->size() ? (*check.driveProps)[drive] : 0;
  const DWORD firstWriter = check.writers != nullptr && !check.writers->empty() ? (*check.writers)[0]
                                                                                : check.firstWriter;
  if ((props & 1) != 0) {
    // A drive of the project's own writers: it does not count as a source.
    switch (Answer(check, check.writerAnswer, kWriterDriveFlags, kMsgSourceOnWriterDrive, path)) {
      case kStop: check.cancel = 1; return FALSE;
      case kExempt: check.exemptFile = TRUE; return TRUE;
      case kSkip: return FALSE;
      default: return TRUE;
    }
  }
  if (props == 0) {
    int answer = kYes;
    // A path outside the drive letters is on "another drive" only when it
    // lies on a medium of its own; the local file systems are not asked
    // about.
    const BOOL ownMedium = drive != 26 || check.OnOwnMedium(path);
    if (firstWriter != 0 && (check.confirmations & 0x400) != 0 && ownMedium) {
      answer = Answer(check, check.otherAnswer, kOtherDriveFlags, kMsgSourceOnOtherDrive, path);
    }
    switch (answer) {
      case kStop: check.cancel = 1; return FALSE;
      case kExempt: check.exemptFile = TRUE; return TRUE;
      case kSkip: return FALSE;
      case kBuffer:
        ++totals.driveCounts[drive];
        check.bufferFile = fileSize != 0;
        return TRUE;
      default: ++totals.driveCounts[drive]; return TRUE;
    }
  }
  if (((props >> 1) & 0x7F) == 3) {
    // A drive of mode 3: its files are read into the buffer file unless
    // they are larger than the drive's size word allows.
    if (firstWriter == 0) return TRUE;
    ++totals.driveCounts[drive];
    const BOOL tooLarge = (props < 0x4100 && fileSize > static_cast<ULONGLONG>(props >> 8) * 1000) ||
                          fileSize >= 0x100000000ull;
    if (!tooLarge) check.bufferFile = fileSize != 0;
    return TRUE;
  }
  return TRUE;
}
