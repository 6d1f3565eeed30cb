/*
 * Keeps a point in time as whole seconds relative to 1970 and a span as whole seconds, and
 * converts them to and from calendar fields, DOS dates, SYSTEMTIME, FILETIME, text and archives.
 * Calendar input passes through one range-checked mktime step that throws on bad fields. Output
 * goes the other way: the seconds are broken down again on each call, in local time or UTC, and
 * failure is reported by -1, null, FALSE or an empty string. Formatting first rewrites the pattern
 * for strftime.
 */
#include "mfc/ctime.h"

#include <cstring>

#include "mfc/archive.h"
#include "mfc/exceptions.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kFileTimeEpochSeconds = 11644473600LL;

// localtime_r fills the caller's struct instead of a shared static one. It fails when the year
// does not fit the struct, and then the fields must not be read.
bool LocalTm(LONGLONG t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

bool GmtTm(LONGLONG t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, out) != nullptr;
}

// Takes the fields as local time. The day is checked only against 31, so mktime carries 30
// February 2023 over to 2 March 2023.
LONGLONG MakeLocal(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
  if (nYear < 1900 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour < 0 || nHour > 23 || nMin < 0 ||
      nMin > 59 || nSec < 0 || nSec > 59) {
    AfxThrowInvalidArgException();
  }
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = nYear - 1900;
  t.tm_mon = nMonth - 1;
  t.tm_mday = nDay;
  t.tm_hour = nHour;
  t.tm_min = nMin;
  t.tm_sec = nSec;
  // A negative nDST lets mktime decide whether daylight time applies; zero states standard time
  // and a positive value daylight time.
  t.tm_isdst = nDST < 0 ? -1 : (nDST > 0 ? 1 : 0);
  time_t r = mktime(&t);
  // mktime returns -1 for failure but also for the second before the epoch, so -1 is accepted when
  // the local date is 31 December 1969.
  if (r == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31)) {
    AfxThrowInvalidArgException();
  }
  return static_cast<LONGLONG>(r);
}

// Rewrites a format from the original platform's strftime dialect into the
// C library's.
std::string TranslateFormat(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    // A lone percent sign at the end is dropped, as strftime has no defined result for it.
    if (p[1] == 0) break;
    bool alt = false;
    ++p;
    if (*p == '#') {
      alt = true;
      ++p;
      if (*p == 0) break;
    }
    char c = *p;
    switch (c) {
      // Spelled out field by field, so the order does not follow the C locale's own date layout.
      case 'c': out += alt ? "%A, %B %d, %Y %H:%M:%S" : "%m/%d/%y %H:%M:%S"; break;
      case 'x': out += alt ? "%A, %B %d, %Y" : "%m/%d/%y"; break;
      case 'X': out += "%H:%M:%S"; break;
      case 'd':
      case 'H':
      case 'I':
      case 'j':
      case 'm':
      case 'M':
      case 'S':
      case 'U':
      case 'w':
      case 'W':
      case 'y':
      case 'Y':
        // The "%-" flag is a C library extension that removes padding: on 5 March "%#d" becomes
        // "%-d" and gives "5", not "05".
        out += alt ? "%-" : "%";
        out.push_back(c);
        break;
      case 'a':
      case 'A':
      case 'b':
      case 'B':
      case 'p':
      case 'z':
      case 'Z':
      case '%':
        out.push_back('%');
        out.push_back(c);
        break;
      default:
        // Not a code of the original runtime: dropped.
        break;
    }
  }
  return out;
}

CString FormatTm(const struct tm& t, LPCTSTR pszFormat) {
  if (pszFormat == nullptr) return CString();
  std::string f = TranslateFormat(pszFormat);
  // An empty pattern makes strftime return 0 every time, which the loop below would take for a
  // short buffer.
  if (f.empty()) return CString();
  std::string buf(256, '\0');
  // strftime returns 0 both when the buffer is too small and when the result is truly empty, so
  // the retries are bounded: from 256 bytes, times four each round, to 4 MB on the eighth.
  for (int attempt = 0; attempt < 8; ++attempt) {
    size_t n = strftime(&buf[0], buf.size(), f.c_str(), &t);
    if (n > 0) return CString(buf.data(), static_cast<int>(n));
    buf.resize(buf.size() * 4);
  }
  return CString();
}

}  // namespace

// ---------------------------------------------------------------------------
// CTimeSpan

CTimeSpan::CTimeSpan(LONG lDays, int nHours, int nMins, int nSecs) noexcept
    : m_timeSpan(static_cast<LONGLONG>(lDays) * 86400 + static_cast<LONGLONG>(nHours) * 3600 +
                 static_cast<LONGLONG>(nMins) * 60 + nSecs) {}

CString CTimeSpan::Format(LPCTSTR pszFormat) const {
  CString out;
  if (pszFormat == nullptr) return out;
  for (const char* p = pszFormat; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case '%': out += '%'; break;
      case 'D': out.AppendFormat("%I64d", GetDays()); break;
      case 'H': out.AppendFormat("%02d", GetHours()); break;
      case 'M': out.AppendFormat("%02d", GetMinutes()); break;
      case 'S': out.AppendFormat("%02d", GetSeconds()); break;
      // The pattern ended right after a percent sign; returning here keeps the loop's ++p from
      // stepping past the terminator.
      case 0: return out;
      default: break;
    }
  }
  return out;
}

CString CTimeSpan::Format(UINT nFormatID) const {
  CString fmt;
  fmt.LoadString(nFormatID);
  return Format(fmt.GetString());
}

// ---------------------------------------------------------------------------
// CTime

CTime CTime::GetCurrentTime() { return CTime(static_cast<LONGLONG>(::time(nullptr))); }

// True from 1970-01-01 UTC onwards. The FILETIME constructor does not apply this test.
BOOL CTime::IsValidFILETIME(const FILETIME& ft) {
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return v >= static_cast<ULONGLONG>(kFileTimeEpochSeconds) * 10000000ULL ? TRUE : FALSE;
}

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST)
    : m_time(MakeLocal(nYear, nMonth, nDay, nHour, nMin, nSec, nDST)) {}

// Unpacks 7 bits of year from 1980, 4 of month and 5 of day, then hours, minutes and two-second
// units. Date 0x5A6F gives 45, 3, 15: 15 March 2025. A zero date has month 0, so MakeLocal throws.
CTime::CTime(WORD wDosDate, WORD wDosTime, int nDST)
    : m_time(MakeLocal(((wDosDate >> 9) & 0x7F) + 1980, (wDosDate >> 5) & 0x0F, wDosDate & 0x1F,
                       (wDosTime >> 11) & 0x1F, (wDosTime >> 5) & 0x3F, (wDosTime & 0x1F) * 2, nDST)) {}

// The milliseconds and the day of week in st are ignored.
CTime::CTime(const SYSTEMTIME& st, int nDST)
    : m_time(MakeLocal(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, nDST)) {}

CTime::CTime(const FILETIME& ft, int) {
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Drops the fraction of a second, then subtracts as signed, so a FILETIME before 1970 gives a
  // negative time.
  m_time = static_cast<LONGLONG>(v / 10000000ULL) - kFileTimeEpochSeconds;
}

struct tm* CTime::GetLocalTm(struct tm* ptm) const {
  if (ptm == nullptr) return nullptr;
  return LocalTm(m_time, ptm) ? ptm : nullptr;
}

struct tm* CTime::GetGmtTm(struct tm* ptm) const {
  if (ptm == nullptr) return nullptr;
  return GmtTm(m_time, ptm) ? ptm : nullptr;
}

int CTime::GetYear() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_year + 1900 : -1;
}

int CTime::GetMonth() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_mon + 1 : -1;
}

int CTime::GetDay() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_mday : -1;
}

int CTime::GetHour() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_hour : -1;
}

int CTime::GetMinute() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_min : -1;
}

int CTime::GetSecond() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_sec : -1;
}

// Counts from 1 for Sunday to 7 for Saturday, or -1 if the conversion fails.
int CTime::GetDayOfWeek() const {
  struct tm t;
  return LocalTm(m_time, &t) ? t.tm_wday + 1 : -1;
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME& st) const {
  struct tm t;
  // LocalTm must come first, since t is unset if it fails. Years outside SYSTEMTIME's range of
  // 1601 to 30827 are refused with st untouched.
  if (!LocalTm(m_time, &t) || t.tm_year + 1900 > 30827 || t.tm_year + 1900 < 1601) return FALSE;
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  // SYSTEMTIME counts Sunday as 0, like tm_wday, hence no +1 as in GetDayOfWeek.
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  st.wMilliseconds = 0;
  return TRUE;
}

BOOL CTime::GetAsFILETIME(FILETIME& ft) const {
  // A time before 1601 would give a negative sum that wraps to a huge unsigned value.
  if (m_time < -kFileTimeEpochSeconds) return FALSE;
  ULONGLONG v = static_cast<ULONGLONG>(m_time + kFileTimeEpochSeconds) * 10000000ULL;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}

CString CTime::Format(LPCTSTR pszFormat) const {
  struct tm t;
  if (!LocalTm(m_time, &t)) return CString();
  return FormatTm(t, pszFormat);
}

CString CTime::Format(UINT nFormatID) const {
  CString fmt;
  fmt.LoadString(nFormatID);
  return Format(fmt.GetString());
}

CString CTime::FormatGmt(LPCTSTR pszFormat) const {
  struct tm t;
  if (!GmtTm(m_time, &t)) return CString();
  return FormatTm(t, pszFormat);
}

CString CTime::FormatGmt(UINT nFormatID) const {
  CString fmt;
  fmt.LoadString(nFormatID);
  return FormatGmt(fmt.GetString());
}

// Stored as a plain 64-bit number of seconds with no type tag, so the reader must extract in the
// same order and width.
CArchive& operator<<(CArchive& ar, CTime time) { return ar << static_cast<LONGLONG>(time.GetTime()); }

CArchive& operator>>(CArchive& ar, CTime& rtime) {
  LONGLONG v = 0;
  ar >> v;
  rtime = CTime(v);
  return ar;
}

CArchive& operator<<(CArchive& ar, CTimeSpan span) { return ar << static_cast<LONGLONG>(span.GetTimeSpan()); }

CArchive& operator>>(CArchive& ar, CTimeSpan& rspan) {
  LONGLONG v = 0;
  ar >> v;
  rspan = CTimeSpan(v);
  return ar;
}
