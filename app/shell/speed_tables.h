// Speed values of drives and the speed lists of the speed combo boxes.
// A speed factor of 1 is single speed; 80 stands for the maximum. Speed bit
// masks hold one bit per speed, bit 31 (0x80000000) for the maximum.
#pragma once

#include "win32/types.h"

class CWnd;

// Speed factor of one bit of a CD or DVD speed mask; 0 for any other bit.
UINT SpeedBitToFactor(DWORD bit, BOOL dvd);
// The bit of a speed factor; 0 for a factor without one.
DWORD SpeedFactorToBit(UINT factor, BOOL dvd);

// The speed lists of the combo boxes: read (first and second read list),
// CD write and DVD write. Index = position in the combo box; the last entry
// is the maximum speed.
int SpeedListCount(BOOL write, BOOL dvd);
// Position of a factor in its list; a factor not in the list gives the
// position of the maximum.
int SpeedToIndex(UINT factor, BOOL write, BOOL dvd);
// Factor at a position; -1 for the maximum position or any position outside
// the list.
int IndexToSpeed(int index, BOOL write, BOOL dvd);
// Bits 8-9 of a copy option word as a mode combo index: 0x200 gives 1, 0x300
// gives 2, anything else 0; and back (1 -> 0x200, 2 -> 0x300, else 0x100).
int SpeedModeFromFlags(DWORD flags);
DWORD SpeedModeToFlags(int index);

// Empty up to four combo boxes of a dialog (an id of 0 is skipped).
void ResetSpeedCombos(CWnd* dialog, int id1, int id2, int id3, int id4);
// Empty and fill up to four combo boxes with the read list (first two), the
// CD write list and the DVD write list.
void FillSpeedCombos(CWnd* dialog, int read1, int read2, int cdWrite, int dvdWrite);
// Adds the three speed-mode entries (strings 312, 313, 314).
void FillSpeedModeCombo(CWnd* dialog, int id);
void ResetCombo(CWnd* dialog, int id);
