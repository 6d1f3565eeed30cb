// The rules of the write settings sheet that do not depend on its windows:
// the option words of a writer cluster, what the CD and DVD option pages
// show for them, when the boot box may be used, the write modes offered to
// the write pane, and the name of a chosen image file.
#pragma once

#include <vector>

#include "mfc/cstring.h"
#include "win32/windows.h"

namespace writeopts {

// Bits of the option value word (the document's choices) and the option
// mask word (what the writer cluster supports).
inline constexpr DWORD kWriteRW = 0x2;
inline constexpr DWORD kWriteRawSAO = 0x4;
inline constexpr DWORD kDataMode1 = 0x10;
inline constexpr DWORD kCloseDisc = 0x20;
inline constexpr DWORD kWriteCDText = 0x1000;
inline constexpr DWORD kOverburn = 0x2000;
inline constexpr DWORD kOverburnLocked = 0x4000;
inline constexpr DWORD kWriteTAO = 0x8000;

// Controls of the option pages.
inline constexpr int kBoxCloseDisc = 7017;
inline constexpr int kBoxBoot = 6841;
inline constexpr int kBoxCAV = 7042;
inline constexpr int kBoxOverburn = 6863;
inline constexpr int kBoxTAO = 6864;
inline constexpr int kBoxRawSAO = 6865;
inline constexpr int kBoxWriteRW = 7033;
inline constexpr int kBoxCDText = 7038;
inline constexpr int kRadioMode1 = 6880;
inline constexpr int kRadioMode2 = 6881;

// What the reduced writer cluster can write.
struct SClusterCaps {
  BOOL writeRW = FALSE, rawSAO = FALSE, cdText = FALSE, tao = FALSE;
};

// The document's choices that the option words carry.
struct SDocChoices {
  BOOL writeRW = FALSE, rawSAO = FALSE, cdText = FALSE, tao = FALSE;
  BOOL overburn = FALSE, overburnLocked = FALSE;
  BOOL closeDisc = FALSE;  // CloseCD or CloseDVD by project kind
  DWORD dataType = 0;
};

struct SOptionWords {
  DWORD value = 0, mask = 0;
};
SOptionWords OptionWords(const SClusterCaps& caps, const SDocChoices& doc);

// One control as a page's set operation leaves it. `enabled` -1: the
// operation does not touch the enabled state.
struct SBox {
  int id = 0;
  BOOL checked = FALSE;
  int enabled = -1;
};
// The CD page's boxes for the option words, Boot and CAV.
std::vector<SBox> CDPageState(const SOptionWords& words, BOOL boot, BOOL cav);
// The DVD page's boxes.
std::vector<SBox> DVDPageState(const SOptionWords& words, BOOL boot, BOOL cav);

// The refresh's enabling of the CD page's dependent boxes from the boxes'
// current checks: track-at-once and raw session-at-once exclude each other.
struct SCDChecks {
  BOOL tao = FALSE, rawSAO = FALSE;
};
std::vector<SBox> CDPageEnables(const SCDChecks& checks, DWORD mask, BOOL overburnLocked);

// The sessions of the target that count for the boot rule: all of them but
// a last session of type 4 (the open next session).
int CountedSessions(const std::vector<int>& sessionTypes);
// Whether the boot box may be used: layout mode 0, 4096, 0x100000 or
// 0x10000000 with at most one counted session.
BOOL BootBoxAvailable(DWORD layoutMode, int countedSessions);

// The write pane's write-mode mask and whether a copy count is allowed.
struct SWriteModes {
  DWORD mask = 0;
  BOOL copies = FALSE;
};
struct SClusterModes {
  BOOL imageRecorder = FALSE, verify = FALSE, test = FALSE, printer = FALSE, rewritable = FALSE;
};
SWriteModes WriteModes(const SClusterModes& cluster);

// A target name that names an image file: it holds ".iso", ".cue" or "."
// followed by the program's own image extension (`ownExtension`, without
// dot).
BOOL IsImageName(const CString& name, const CString& ownExtension);

// The image file chosen in the file dialog. The name keeps its case. It is
// an ISO image when its final extension is ".iso" in any case; a name with
// neither that, ".cue" nor the own extension gets one appended: the own
// extension with the first filter (index 1), "cue" with the third, "iso"
// with any other (the ISO flag stays clear then).
struct SImageChoice {
  CString file;
  BOOL isoName = FALSE;
};
SImageChoice ChooseImageFile(const CString& chosen, int filterIndex, const CString& ownExtension);

}  // namespace writeopts
