/*
 * Turns file sizes into list texts and compares and sorts list rows by the texts they show. Sizes
 * and dates are parsed back out of the cells; a date is matched against the user's locale
 * pictures, range-checked and passed to mktime. SortRows builds one key per row up front, and the
 * quicksort swaps keys and rows together, so an index means the same row in both vectors. Nothing
 * is kept between calls: the caller holds the sort state and passes column and direction in.
 */
#include "masteringviews/explorer_rows.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "win32/timeapi.h"

namespace explorer {

ULONGLONG SizeKB(ULONGLONG bytes) {
  if (bytes == 0) return 0;
  if (bytes <= 1024) return 1;
  // Adding 1023 before the division rounds up: 1025 bytes give 2048 / 1024 = 2.
  return (bytes + 1023) / 1024;
}

CString SizeText(ULONGLONG bytes) {
  CString text;
  text.Format("%llu KB", static_cast<unsigned long long>(SizeKB(bytes)));
  return text;
}

void SSortState::Click(int clicked) {
  // The direction is worked out before column is overwritten, as it depends on the previous one:
  // from the initial -1 a click on 1 sorts ascending, the next click on 1 descending.
  ascending = clicked != column ? TRUE : !ascending;
  column = clicked;
}

namespace {

std::string LocaleText(LCTYPE type) {
  char buffer[128] = {};
  GetLocaleInfo(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  return buffer;
}

// Date parts start at -1, so a picture that lacks one fails the range check in ReadLocalDateTime;
// time parts start at 0, so a cell with a date alone reads as midnight.
struct SParsed {
  int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int pm = -1;  // -1 no designator, 0 AM, 1 PM
  bool twelveHour = false;
};

// Stops after maxDigits digits and leaves out untouched when there is none. The callers ask for 4
// at most, so value cannot overflow.
bool ReadNumber(const std::string& text, size_t& at, int maxDigits, int& out) {
  size_t digits = 0;
  int value = 0;
  while (at < text.size() && digits < static_cast<size_t>(maxDigits) &&
         std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + (text[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0) return false;
  out = value;
  return true;
}

// Reads `text` from `at` by a date or time picture of the locale.
bool ReadByPicture(const std::string& picture, const std::string& text, size_t& at, SParsed& p) {
  const std::string am = LocaleText(LOCALE_S1159), pm = LocaleText(LOCALE_S2359);
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {  // quoted literal
      size_t end = picture.find('\'', i + 1);
      if (end == std::string::npos) end = picture.size();
      const std::string literal = picture.substr(i + 1, end - i - 1);
      // at never passes the end of text, so compare does not throw; a text too short for the
      // literal simply differs.
      if (text.compare(at, literal.size(), literal) != 0) return false;
      at += literal.size();
      i = end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    switch (c) {
      case 'd':
        if (run >= 3) {  // a day name: skip its letters
          while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        } else if (!ReadNumber(text, at, 2, p.day)) {
          return false;
        }
        break;
      case 'M':
        // Month names are not read: three or more M in the picture fail the whole text.
        if (run >= 3 || !ReadNumber(text, at, 2, p.month)) return false;
        break;
      case 'y':
        if (!ReadNumber(text, at, run <= 2 ? 2 : 4, p.year)) return false;
        // Two-digit years turn at 30: 29 becomes 2029, 30 becomes 1930.
        if (run <= 2) p.year += p.year < 30 ? 2000 : 1900;
        break;
      case 'h':
      case 'H':
        if (!ReadNumber(text, at, 2, p.hour)) return false;
        p.twelveHour = c == 'h';
        break;
      case 'm':
        if (!ReadNumber(text, at, 2, p.minute)) return false;
        break;
      case 's':
        if (!ReadNumber(text, at, 2, p.second)) return false;
        break;
      case 't': {
        const std::string& amText = am;
        // A single t compares one letter of the designator, a longer run all of it. When neither
        // matches, nothing is consumed and pm stays -1.
        if (!pm.empty() && text.compare(at, run == 1 ? 1 : pm.size(), pm, 0, run == 1 ? 1 : pm.size()) == 0) {
          p.pm = 1;
          at += run == 1 ? 1 : pm.size();
        } else if (!amText.empty() &&
                   text.compare(at, run == 1 ? 1 : amText.size(), amText, 0, run == 1 ? 1 : amText.size()) == 0) {
          p.pm = 0;
          at += run == 1 ? 1 : amText.size();
        }
        break;
      }
      default:
        for (size_t k = 0; k < run; ++k) {
          if (at >= text.size() || text[at] != c) return false;
          ++at;
        }
        break;
    }
    i += run;
  }
  return true;
}

}  // namespace

std::optional<time_t> ReadLocalDateTime(const CString& cell) {
  const std::string text = cell.GetString();
  SParsed p;
  size_t at = 0;
  if (!ReadByPicture(LocaleText(LOCALE_SSHORTDATE), text, at, p)) return std::nullopt;
  if (at < text.size()) {
    if (text[at] != ' ') return std::nullopt;
    ++at;
    if (!ReadByPicture(LocaleText(LOCALE_STIMEFORMAT), text, at, p)) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15; without a designator the hour stays as
  // read.
  if (p.twelveHour && p.pm >= 0) p.hour = p.hour % 12 + (p.pm == 1 ? 12 : 0);
  if (p.year < 1601 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 ||
      p.second > 59)
    return std::nullopt;
  struct tm tm {};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return t;
}

int CompareColumn(int column, const CString& a, const CString& b) {
  switch (column) {
    case 1: {
      // atoll stops at the blank before the unit, so "9 KB" sorts before "12 KB"; as text it would
      // come after.
      const long long x = std::atoll(a.GetString()), y = std::atoll(b.GetString());
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 3: {
      const auto x = ReadLocalDateTime(a), y = ReadLocalDateTime(b);
      if (!x || !y) return 0;
      const double seconds = difftime(*x, *y);
      return seconds < 0 ? -1 : seconds > 0 ? 1 : 0;
    }
    default: return std::strcmp(a.GetString(), b.GetString());
  }
}

namespace {

// Column 3 is read as dates once per row rather than at every comparison.
struct SKey {
  std::optional<time_t> time;
};

void QuickSort(std::vector<SRow>& rows, std::vector<SKey>& keys, long low, long high, int column, BOOL ascending) {
  while (low < high) {
    const long middle = low + (high - low) / 2;
    // The pivot is copied because the swaps below can move the middle row.
    const CString pivot = rows[middle].texts[column];
    const SKey pivotKey = keys[middle];
    auto order = [&](long i) {
      int c;
      if (column == 3) {
        c = (!keys[i].time || !pivotKey.time) ? 0
            : *keys[i].time < *pivotKey.time  ? -1
            : *keys[i].time > *pivotKey.time  ? 1
                                              : 0;
      } else {
        c = CompareColumn(column, rows[i].texts[column], pivot);
      }
      return ascending ? c : -c;
    };
    long i = low, j = high;
    // The inner scans need no bounds check: at first the pivot row stops both, later the rows
    // already swapped to either side do.
    while (i <= j) {
      while (order(i) < 0) ++i;
      while (order(j) > 0) --j;
      if (i <= j) {
        if (i != j) {
          std::swap(rows[i], rows[j]);
          std::swap(keys[i], keys[j]);
        }
        // Both indexes move even when i equals j, otherwise the loop would not end.
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop on the larger one.
    if (j - low < high - i) {
      // Recursing into the smaller part keeps the depth near log2 of the row count, even for badly
      // split input.
      QuickSort(rows, keys, low, j, column, ascending);
      low = i;
    } else {
      QuickSort(rows, keys, i, high, column, ascending);
      high = j;
    }
  }
}

}  // namespace

void SortRows(std::vector<SRow>& rows, int column, BOOL ascending) {
  // The initial column -1 of SSortState falls out here and leaves the rows in their order.
  if (column < 0 || column > 3 || rows.size() < 2) return;
  std::vector<SKey> keys(rows.size());
  if (column == 3)
    for (size_t i = 0; i < rows.size(); ++i) keys[i].time = ReadLocalDateTime(rows[i].texts[3]);
  QuickSort(rows, keys, 0, static_cast<long>(rows.size()) - 1, column, ascending);
}

}  // namespace explorer
