// The file list of the explorer panes apart from its window: the texts of
// the size column and the sort by column header, as the list's header click
// does it (a quicksort on the middle row, not stable).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "mfc/cstring.h"
#include "win32/windows.h"

namespace explorer {

// Kilobytes shown for a file size: 0 for an empty file, 1 up to 1,024
// bytes, else rounded up.
ULONGLONG SizeKB(ULONGLONG bytes);
// Column 1's text for a file size: "<KB> KB".
CString SizeText(ULONGLONG bytes);

// One row of the list: the four column texts with everything that moves
// with them.
struct SRow {
  std::array<CString, 4> texts;  // name, size, type, modified
  int image = -1;
  UINT state = 0;
  LPARAM data = 0;
};

// The header's sort state: a click on another column sorts it ascending, a
// second click on the same column turns the direction.
struct SSortState {
  int column = -1;
  BOOL ascending = TRUE;
  void Click(int clicked);
};

// A date and time as the list shows them (short date and time of the
// user's locale, as CdxCTime2CString writes them) read back; nullopt when
// the text is not one.
std::optional<time_t> ReadLocalDateTime(const CString& text);

// Compares two texts of a column: 0 and 2 as text (case-sensitive), 1 by
// the integers they start with, 3 as dates (equal when either is no date).
int CompareColumn(int column, const CString& a, const CString& b);

// Sorts the rows in place by a column.
void SortRows(std::vector<SRow>& rows, int column, BOOL ascending);

}  // namespace explorer
