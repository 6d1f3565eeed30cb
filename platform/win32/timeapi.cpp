// System and local time, FILETIME/SYSTEMTIME arithmetic, the time zone, locale
// identifiers and the formats of the built-in locales.
#include "win32/timeapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/errors.h"

namespace win32 {
namespace {

// The conversions below pivot on this day count: the civil-date helpers count days from
// 1970-01-01, while FILETIME counts 100 ns ticks from 1601-01-01. 134774 days are 11644473600
// seconds. ToTicks adds it and FromTicks subtracts it, so the two must keep using the same value.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kSecondsPerDay = 86400;
// The largest FILETIME accepted here, the top of the signed 64-bit range. Staying at or below it
// lets tick values pass through int64_t without changing sign.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the shifted year and keeps the month formula free of leap-year cases.
  y -= m <= 2;
  // An era is a 400-year block of 146097 days. The adjustment for negative years makes the
  // division round down, so yoe stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306. The
  // -3 wraps in unsigned arithmetic, but the sum with m is right again because m is above 2 in
  // that branch.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: era 4, yoe 369 and
  // doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras. It accepts
// negative day counts, which FromTicks produces for dates before 1970.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days that have accumulated before dividing by 365, so the last day of a
  // leap year does not spill into the next one. For day 0, doe is 135080 and (135080 - 92 + 3 - 0)
  // / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0. Day 306 gives 1532 / 153 = 10, which maps back to January; the
  // year is then raised by one for January and February.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The Gregorian century rule matters across the FILETIME range: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Day of week, 0 = Sunday, of a day count since 1970 (a Thursday).
WORD DayOfWeek(int64_t days) { return static_cast<WORD>(((days % 7) + 7 + 4) % 7); }

// The month is tested before the day because DaysInMonth indexes a table with it. 1601 is where
// FILETIME starts, and 30827 is the last year that fits entirely below kMaxFileTime. wDayOfWeek is
// not looked at, so a wrong weekday does not make a date invalid.
bool ValidDate(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

// A leap second written as 60 is rejected; FromTm never produces one because it clamps to 59.
bool ValidTime(const SYSTEMTIME& st) {
  return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Turns a broken-down C time into a SYSTEMTIME. struct tm counts years from 1900 and months from
// 0, hence the two adjustments; nanoseconds are cut, not rounded, to milliseconds.
SYSTEMTIME FromTm(const struct tm& tm, long nanoseconds) {
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  // The C library may report second 60 for a leap second, which ValidTime would refuse, so it is
  // held at 59.
  st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
  return st;
}

// Expects fields that have passed ValidDate and ValidTime; it checks nothing itself. 1601-01-01
// 00:00 gives day -134774 + 134774 = 0 and so tick 0. One millisecond is 10000 ticks.
ULONGLONG ToTicks(const SYSTEMTIME& st) {
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
  int64_t seconds = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  return static_cast<ULONGLONG>(seconds) * kFileTimeTicksPerSecond + st.wMilliseconds * 10000ULL;
}

// Inverse of ToTicks down to the millisecond; the remaining ticks below 10000 are dropped. The
// weekday is computed from the day count, so it always agrees with the date.
SYSTEMTIME FromTicks(ULONGLONG ticks) {
  int64_t seconds = static_cast<int64_t>(ticks / kFileTimeTicksPerSecond);
  // The division happens on the 1601 scale, where seconds cannot be negative, so it rounds down
  // properly. Only afterwards is the day count moved to 1970, where earlier dates become negative.
  int64_t days = seconds / kSecondsPerDay - kDaysFrom1601To1970;
  int64_t rest = seconds % kSecondsPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = DayOfWeek(days);
  st.wHour = static_cast<WORD>(rest / 3600);
  st.wMinute = static_cast<WORD>(rest / 60 % 60);
  st.wSecond = static_cast<WORD>(rest % 60);
  st.wMilliseconds = static_cast<WORD>(ticks % kFileTimeTicksPerSecond / 10000);
  return st;
}

// Offset of local time from UTC in seconds at a moment (east positive).
long OffsetAt(time_t when, int* isDst = nullptr) {
  // localtime_r is not required to reread the TZ setting, so callers run tzset first.
  struct tm tm;
  localtime_r(&when, &tm);
  if (isDst) *isDst = tm.tm_isdst > 0;
  return tm.tm_gmtoff;
}

// Offset in force right now, daylight saving included. The file-time conversions apply it to
// whatever moment they are given.
long CurrentOffset() {
  tzset();
  return OffsetAt(time(nullptr));
}

}  // namespace

// Clamps rather than fails: moments at or before 1601 become 0, and later ones than FILETIME can
// hold become the last whole second that fits. Both limits are applied before the multiplication,
// so it cannot overflow.
FILETIME FileTimeFromUnix(int64_t seconds) {
  const int64_t minSeconds = -static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
  if (seconds <= minSeconds) return U64ToFileTime(0);
  const int64_t maxSeconds = static_cast<int64_t>((kMaxFileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  if (seconds > maxSeconds) seconds = maxSeconds;
  // Subtracting the negative minSeconds adds the 1601 to 1970 distance, so Unix second 0 becomes
  // 11644473600 seconds of ticks.
  return U64ToFileTime(static_cast<ULONGLONG>(seconds - minSeconds) * kFileTimeTicksPerSecond);
}

// Rounds down to a whole second on both sides of 1970. TimespecFromFileTime relies on this to get
// a fraction that is never negative.
int64_t UnixFromFileTime(const FILETIME& ft) {
  ULONGLONG v = FileTimeToU64(ft);
  if (v >= kFileTimeUnixEpoch) return static_cast<int64_t>((v - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  ULONGLONG before = kFileTimeUnixEpoch - v;
  // Rounds the distance up before negating it. One tick before 1970 has a distance of 1 and yields
  // -1, not 0.
  return -static_cast<int64_t>((before + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

// Whole seconds go through the clamping of FileTimeFromUnix; the nanoseconds are then added as
// ticks of 100 ns, dropping any remainder.
FILETIME FileTimeFromTimespec(const struct timespec& ts) {
  FILETIME whole = FileTimeFromUnix(ts.tv_sec);
  ULONGLONG v = FileTimeToU64(whole);
  // Zero means the time was at or before the start of 1601. Adding the fraction would move a
  // clamped value away from the limit.
  if (v == 0) return whole;
  ULONGLONG extra = static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  if (v > kMaxFileTime - extra) return U64ToFileTime(kMaxFileTime);
  return U64ToFileTime(v + extra);
}

// Splits a file time into whole seconds and a fraction, as timespec wants them. One tick before
// 1970 becomes tv_sec = -1 and tv_nsec = 999999900, because the seconds were rounded down.
struct timespec TimespecFromFileTime(const FILETIME& ft) {
  struct timespec ts;
  ULONGLONG v = FileTimeToU64(ft);
  ts.tv_sec = static_cast<time_t>(UnixFromFileTime(ft));
  // What is left after taking the whole seconds back out, in ticks; each one is 100 ns.
  int64_t rest = static_cast<int64_t>(v) -
                 (static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kFileTimeTicksPerSecond) +
                  static_cast<int64_t>(kFileTimeUnixEpoch));
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

// Seconds west of UTC for standard time, the opposite sign to OffsetAt. The result code is ignored
// because _get_timezone fails only for a null pointer.
long CrtTimezone() {
  long seconds = 0;
  _get_timezone(&seconds);
  return seconds;
}

}  // namespace win32

using namespace win32;

// A null pointer is ignored silently, as the function has no way to return an error.
void GetSystemTime(LPSYSTEMTIME systemTime) {
  if (!systemTime) return;
  struct timespec ts;
  // One clock reading supplies both the seconds and the milliseconds; two readings could straddle
  // a second and give a time that never existed.
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  *systemTime = FromTm(tm, ts.tv_nsec);
}

void GetLocalTime(LPSYSTEMTIME systemTime) {
  if (!systemTime) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Picks up a changed TZ setting, which localtime_r alone need not do.
  tzset();
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  *systemTime = FromTm(tm, ts.tv_nsec);
}

// Keeps the clock's precision down to 100 ns, where GetSystemTime stops at milliseconds.
void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
  if (!fileTime) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *fileTime = FileTimeFromTimespec(ts);
}

// The null tests come first so that the validity checks can dereference the pointer. On failure
// the output is left as it was. The caller's wDayOfWeek has no influence on the result.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (!systemTime || !fileTime || !ValidDate(*systemTime) || !ValidTime(*systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = U64ToFileTime(ToTicks(*systemTime));
  return TRUE;
}

// Values above kMaxFileTime are refused because FromTicks works with signed numbers. Ticks below a
// millisecond are lost, so a round trip through SYSTEMTIME can return a slightly smaller file
// time.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime || FileTimeToU64(*fileTime) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = FromTicks(FileTimeToU64(*fileTime));
  return TRUE;
}

namespace {
// Common part of the UTC and local conversions: moves a file time by a signed number of seconds.
// The output is written only after the range check has passed, and in and out may be the same
// object.
BOOL ShiftFileTime(const FILETIME* in, LPFILETIME out, int64_t seconds) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = seconds * static_cast<int64_t>(kFileTimeTicksPerSecond);
  ULONGLONG v = FileTimeToU64(*in);
  // Tests both directions before adding: a result below 0 would wrap to a huge value, and one
  // above kMaxFileTime would be refused by FileTimeToSystemTime. The negative ticks added further
  // down as unsigned then act as a plain subtraction.
  if ((ticks < 0 && v < static_cast<ULONGLONG>(-ticks)) ||
      (ticks > 0 && v > kMaxFileTime - static_cast<ULONGLONG>(ticks))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = U64ToFileTime(v + static_cast<ULONGLONG>(ticks));
  return TRUE;
}
}  // namespace

// Uses the offset in force now, not the one at the given moment. A January time converted in July
// is shifted by the summer offset. SystemTimeToTzSpecificLocalTime, by contrast, looks up the
// offset for the moment itself.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  return ShiftFileTime(fileTime, localFileTime, CurrentOffset());
}

// Undoes FileTimeToLocalFileTime as long as the current offset has not changed between the two
// calls.
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  return ShiftFileTime(localFileTime, fileTime, -CurrentOffset());
}

// Compares the full 64-bit values as unsigned numbers. Both pointers must be valid; they are not
// checked.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  ULONGLONG x = FileTimeToU64(*a), y = FileTimeToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// The first second in [from, to) whose daylight flag differs from that of
// `from`; `to` when there is none. Bisection over whole seconds.
time_t FindTransition(time_t from, time_t to) {
  int dst0;
  OffsetAt(from, &dst0);
  time_t lo = from, hi = to;
  // lo always has the daylight flag of the start. When the flag at the far end differs, hi always
  // has the other one, so the loop closes in on the change itself. A range of one day needs at
  // most 17 rounds. With several changes in the range it would find just one of them.
  while (hi - lo > 1) {
    time_t mid = lo + (hi - lo) / 2;
    int dst;
    OffsetAt(mid, &dst);
    if (dst == dst0) lo = mid;
    else hi = mid;
  }
  return hi;
}

// A transition as Windows encodes it: the local wall-clock time before the
// change, with the day given as the n-th weekday of the month (5 = last).
SYSTEMTIME RelativeDate(time_t transition, long offsetBefore) {
  // Adding the offset and then reading the result with gmtime_r gives the wall clock as it stood
  // before the change. localtime_r would already apply the new offset and show, for example, 3:00
  // instead of 2:00.
  time_t local = transition + offsetBefore;
  struct tm tm;
  gmtime_r(&local, &tm);
  SYSTEMTIME st{};
  // A year of 0 marks the date as a yearly rule, which makes wDay a week number instead of a day
  // of the month.
  st.wYear = 0;
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  // Days 1 to 7 are the first occurrence of their weekday, 8 to 14 the second, and so on.
  int week = (tm.tm_mday - 1) / 7 + 1;
  // If the same weekday does not come again this month, it is the last one and is written as 5. In
  // a 31-day month the 25th gives 32 > 31 and becomes 5, while the 24th gives 31 and stays 4.
  if (tm.tm_mday + 7 > DaysInMonth(tm.tm_year + 1900, tm.tm_mon + 1)) week = 5;
  st.wDay = static_cast<WORD>(week);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  return st;
}

// Copies at most 31 characters and a terminator, so out needs room for 32. Each byte becomes one
// wide character without any decoding; the cast keeps bytes above 0x7F from being sign-extended. A
// null name gives an empty string.
void WidenName(WCHAR* out, const char* name) {
  size_t i = 0;
  if (name)
    for (; name[i] && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[i] = 0;
}

}  // namespace

// Derives the Windows description of the zone from the C library, which offers only the offset and
// daylight flag of a given moment. It samples the current year day by day, narrows each change
// down to the second, and turns the results into biases and yearly rules.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();
  // The early return for a zone without usable daylight rules leaves the dates and DaylightBias
  // untouched, so they have to be zero already.
  memset(info, 0, sizeof *info);
  time_t now = time(nullptr);
  int nowDst = 0;
  OffsetAt(now, &nowDst);

  // Walk this year in steps of a day to find the daylight saving changes.
  struct tm tm;
  gmtime_r(&now, &tm);
  struct tm start {};
  start.tm_year = tm.tm_year;
  // Days of the month start at 1; a 0 here would be normalised to December 31 of the year before.
  start.tm_mday = 1;
  time_t yearStart = timegm(&start);
  start.tm_year += 1;
  time_t yearEnd = timegm(&start);
  time_t toDst = 0, toStd = 0;
  long stdOffset = 0, dstOffset = 0;
  bool haveStd = false, haveDst = false;
  int prevDst;
  long prevOffset = OffsetAt(yearStart, &prevDst);
  time_t prev = yearStart;
  // The end is included so that a change on the last day of the year is still enclosed by two
  // samples. The steps are counted in UTC, so each is exactly one day even when local clocks
  // change.
  for (time_t t = yearStart; t <= yearEnd; t += kSecondsPerDay) {
    int dst;
    long off = OffsetAt(t, &dst);
    if (dst) {
      haveDst = true;
      dstOffset = off;
    } else {
      haveStd = true;
      stdOffset = off;
    }
    if (dst != prevDst) {
      // The flag changed somewhere after the previous sample and no later than this one, which is
      // the range FindTransition needs. The first sample cannot get here, as it equals its own
      // predecessor.
      time_t at = FindTransition(prev, t);
      if (dst) toDst = at;
      else toStd = at;
    }
    prev = t;
    prevDst = dst;
    prevOffset = off;
  }
  (void)prevOffset;
  if (!haveStd) stdOffset = OffsetAt(now) - 3600;  // all-year daylight time: assume one hour
  // Windows counts minutes to add to local time to reach UTC, so the sign flips: an offset of
  // +3600 becomes -60, and -18000 becomes 300.
  info->Bias = static_cast<LONG>(-stdOffset / 60);
  info->StandardBias = 0;
  WidenName(info->StandardName, tzname[0]);
  WidenName(info->DaylightName, tzname[1]);
  // Windows needs both changes to describe daylight time. A zone that never switches, or that
  // switches only once this year, is reported without a rule.
  if (!haveDst || !toDst || !toStd) return TIME_ZONE_ID_UNKNOWN;
  // Relative to standard time: offsets of 7200 and 3600 seconds give -60.
  info->DaylightBias = static_cast<LONG>(-(dstOffset - stdOffset) / 60);
  // Each date is expressed in the wall time that ends with the change: daylight time begins on the
  // standard clock, and standard time begins on the daylight clock.
  info->DaylightDate = RelativeDate(toDst, stdOffset);
  info->StandardDate = RelativeDate(toStd, dstOffset);
  return nowDst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Works for the system's own zone only, so zone must be null; an explicit one is refused. A null
// or invalid universal is caught by SystemTimeToFileTime.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                     LPSYSTEMTIME local) {
  FILETIME ft;
  if (zone || !local || !SystemTimeToFileTime(universal, &ft)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tzset();
  time_t when = static_cast<time_t>(UnixFromFileTime(ft));
  FILETIME shifted;
  // Uses the offset valid at the converted moment, so a winter date gets the winter offset even
  // when called in summer.
  if (!ShiftFileTime(&ft, &shifted, OffsetAt(when))) return FALSE;
  return FileTimeToSystemTime(&shifted, local);
}

// Opposite direction of SystemTimeToTzSpecificLocalTime, with the same rule that zone must be
// null. mktime does the reverse lookup, since the offset depends on the very moment being sought.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME universal) {
  if (zone || !local || !universal || !ValidDate(*local) || !ValidTime(*local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tzset();
  struct tm tm {};
  tm.tm_year = local->wYear - 1900;
  tm.tm_mon = local->wMonth - 1;
  tm.tm_mday = local->wDay;
  tm.tm_hour = local->wHour;
  tm.tm_min = local->wMinute;
  tm.tm_sec = local->wSecond;
  // Lets mktime work out whether daylight time applies. A 0 here would make it read a summer time
  // as standard time.
  tm.tm_isdst = -1;
  time_t when = mktime(&tm);
  FILETIME ft = FileTimeFromUnix(when);
  // struct tm has no field below a second, so the milliseconds are added back afterwards.
  ft = U64ToFileTime(FileTimeToU64(ft) + local->wMilliseconds * 10000ULL);
  return FileTimeToSystemTime(&ft, universal);
}

void _tzset() { tzset(); }

// Reports the error through the return value alone; errno is not set. The result is in seconds
// west of UTC and leaves daylight saving out.
int _get_timezone(long* seconds) {
  if (!seconds) return EINVAL;
  tzset();
  *seconds = ::timezone;
  return 0;
}

// Tells whether the zone has daylight rules at all, not whether daylight time is in force now.
int _get_daylight(int* hours) {
  if (!hours) return EINVAL;
  tzset();
  *hours = ::daylight;
  return 0;
}

// Seconds to add to the standard offset during daylight time, negative when clocks go forward: a
// DaylightBias of -60 minutes gives -3600.
int _get_dstbias(long* seconds) {
  if (!seconds) return EINVAL;
  TIME_ZONE_INFORMATION tz;
  DWORD id = GetTimeZoneInformation(&tz);
  *seconds = id == TIME_ZONE_ID_UNKNOWN ? 0 : tz.DaylightBias * 60L;
  // The C library knows daylight rules for the zone, but this year yielded no bias; the usual one
  // hour is assumed. GetTimeZoneInformation has already run tzset, so the flag is current.
  if (*seconds == 0 && ::daylight) *seconds = -3600;
  return 0;
}

// ---- Locales ------------------------------------------------------------------

namespace win32 {
namespace {

// One locale's answers, kept as the text GetLocaleInfo returns, numeric settings included. The
// rows are initialised by position, so a field added or moved here needs the same change in every
// row and in kInvariant. All text is UTF-8.
struct LocaleData {
  // Compared with a language identifier in DataFor, so it carries no sort bits.
  LCID lcid;
  const char* iso639;
  const char* iso3166;
  const char* abbrevLang;
  const char* language;  // "English (United States)"
  const char* englishLanguage;
  const char* nativeLanguage;
  const char* country;
  const char* nativeCountry;
  const char* abbrevCountry;
  const char* countryCode;
  const char* oemCodePage;
  // Separator between list items; a semicolon in the rows that use the comma as decimal sign.
  const char* list;
  const char* measure;
  const char* decimal;
  const char* thousand;
  const char* currency;
  const char* intlSymbol;
  // Position of the currency sign: 0 puts it directly in front, 2 in front with a space, 3 behind
  // with a space.
  const char* iCurrency;
  const char* iNegCurr;
  const char* dateSep;
  const char* timeSep;
  // Default picture for GetDateFormat. LocaleItem also reads it to answer the questions about
  // century and leading zeros, so those answers follow any change made here.
  const char* shortDate;
  const char* longDate;
  const char* timeFormat;
  const char* yearMonth;
  // Order of the date fields: 0 month first, 1 day first, 2 year first. It is stored separately
  // from shortDate and has to be kept in step with it.
  const char* iDate;
  const char* iTime;
  const char* iTimeMarkPosn;
  // Empty in several rows that use the 24-hour clock, so code that takes its first character must
  // check for that.
  const char* am;
  const char* pm;
  // 0 is Monday and 6 is Sunday, unlike wDayOfWeek, where 0 is Sunday.
  const char* firstDay;
  const char* firstWeek;
  const char* days[7];  // Monday first
  const char* abbrevDays[7];
  // January first; GetDateFormat indexes it with wMonth - 1.
  const char* months[12];
  const char* abbrevMonths[12];
};

// clang-format off
const LocaleData kLocales[] = {
    {1033, "en", "US", "ENU", "English (United States)", "English", "English", "United States", "United States",
     "USA", "1", "437", ",", "1", ".", ",", "$", "USD", "0", "0", "/", ":", "M/d/yyyy", "dddd, MMMM dd, yyyy",
     "h:mm:ss tt", "MMMM, yyyy", "0", "0", "0", "AM", "PM", "6", "0",
     {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
     {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}},
    {2057, "en", "GB", "ENG", "English (United Kingdom)", "English", "English", "United Kingdom",
     "United Kingdom", "GBR", "44", "850", ",", "0", ".", ",", "\xC2\xA3", "GBP", "0", "1", "/", ":",
     "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss", "MMMM yyyy", "1", "1", "0", "AM", "PM", "0", "0",
     {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
     {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}},
    {1031, "de", "DE", "DEU", "German (Germany)", "German", "Deutsch", "Germany", "Deutschland", "DEU", "49",
     "850", ";", "0", ",", ".", "\xE2\x82\xAC", "EUR", "3", "8", ".", ":", "dd.MM.yyyy", "dddd, d. MMMM yyyy",
     "HH:mm:ss", "MMMM yyyy", "1", "1", "0", "", "", "0", "2",
     {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
     {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"},
     {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
      "November", "Dezember"},
     {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"}},
    {1036, "fr", "FR", "FRA", "French (France)", "French", "fran\xC3\xA7" "ais", "France", "France", "FRA", "33",
     "850", ";", "0", ",", "\xC2\xA0", "\xE2\x82\xAC", "EUR", "3", "8", "/", ":", "dd/MM/yyyy",
     "dddd d MMMM yyyy", "HH:mm:ss", "MMMM yyyy", "1", "1", "0", "", "", "0", "2",
     {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
     {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."},
     {"janvier", "f\xC3\xA9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xC3\xBBt", "septembre",
      "octobre", "novembre", "d\xC3\xA9" "cembre"},
     {"janv.", "f\xC3\xA9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xC3\xBBt", "sept.", "oct.", "nov.",
      "d\xC3\xA9" "c."}},
    {1040, "it", "IT", "ITA", "Italian (Italy)", "Italian", "italiano", "Italy", "Italia", "ITA", "39", "850",
     ";", "0", ",", ".", "\xE2\x82\xAC", "EUR", "2", "9", "/", ".", "dd/MM/yyyy", "dddd d MMMM yyyy", "H.mm.ss",
     "MMMM yyyy", "1", "1", "0", "", "", "0", "2",
     {"luned\xC3\xAC", "marted\xC3\xAC", "mercoled\xC3\xAC", "gioved\xC3\xAC", "venerd\xC3\xAC", "sabato",
      "domenica"},
     {"lun", "mar", "mer", "gio", "ven", "sab", "dom"},
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
      "novembre", "dicembre"},
     {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"}},
    {1034, "es", "ES", "ESP", "Spanish (Traditional Sort)", "Spanish", "espa\xC3\xB1ol", "Spain",
     "Espa\xC3\xB1" "a", "ESP", "34", "850", ";", "0", ",", ".", "\xE2\x82\xAC", "EUR", "3", "8", "/", ":",
     "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss", "MMMM' de 'yyyy", "1", "1", "0", "", "", "0", "2",
     {"lunes", "martes", "mi\xC3\xA9rcoles", "jueves", "viernes", "s\xC3\xA1" "bado", "domingo"},
     {"lun", "mar", "mi\xC3\xA9", "jue", "vie", "s\xC3\xA1" "b", "dom"},
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"},
     {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"}},
    {3082, "es", "ES", "ESN", "Spanish (International Sort)", "Spanish", "espa\xC3\xB1ol", "Spain",
     "Espa\xC3\xB1" "a", "ESP", "34", "850", ";", "0", ",", ".", "\xE2\x82\xAC", "EUR", "3", "8", "/", ":",
     "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss", "MMMM' de 'yyyy", "1", "1", "0", "", "", "0", "2",
     {"lunes", "martes", "mi\xC3\xA9rcoles", "jueves", "viernes", "s\xC3\xA1" "bado", "domingo"},
     {"lun", "mar", "mi\xC3\xA9", "jue", "vie", "s\xC3\xA1" "b", "dom"},
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"},
     {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"}},
    {1041, "ja", "JP", "JPN", "Japanese", "Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Japan",
     "\xE6\x97\xA5\xE6\x9C\xAC", "JPN", "81", "932", ",", "0", ".", ",", "\xC2\xA5", "JPY", "0", "1", "/", ":",
     "yyyy/MM/dd", "yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'd'\xE6\x97\xA5'", "H:mm:ss",
     "yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'", "2", "1", "1", "\xE5\x8D\x88\xE5\x89\x8D", "\xE5\x8D\x88\xE5\xBE\x8C",
     "6", "0",
     {"\xE6\x9C\x88\xE6\x9B\x9C\xE6\x97\xA5", "\xE7\x81\xAB\xE6\x9B\x9C\xE6\x97\xA5",
      "\xE6\xB0\xB4\xE6\x9B\x9C\xE6\x97\xA5", "\xE6\x9C\xA8\xE6\x9B\x9C\xE6\x97\xA5",
      "\xE9\x87\x91\xE6\x9B\x9C\xE6\x97\xA5", "\xE5\x9C\x9F\xE6\x9B\x9C\xE6\x97\xA5",
      "\xE6\x97\xA5\xE6\x9B\x9C\xE6\x97\xA5"},
     {"\xE6\x9C\x88", "\xE7\x81\xAB", "\xE6\xB0\xB4", "\xE6\x9C\xA8", "\xE9\x87\x91", "\xE5\x9C\x9F",
      "\xE6\x97\xA5"},
     {"1\xE6\x9C\x88", "2\xE6\x9C\x88", "3\xE6\x9C\x88", "4\xE6\x9C\x88", "5\xE6\x9C\x88", "6\xE6\x9C\x88",
      "7\xE6\x9C\x88", "8\xE6\x9C\x88", "9\xE6\x9C\x88", "10\xE6\x9C\x88", "11\xE6\x9C\x88", "12\xE6\x9C\x88"},
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
};

// The locale-independent formats.
const LocaleData kInvariant = {
    0x7F, "iv", "IV", "IVL", "Invariant Language (Invariant Country)", "Invariant Language",
    "Invariant Language", "Invariant Country", "Invariant Country", "IVC", "1", "437", ",", "0", ".", ",",
    "\xC2\xA4", "XDR", "0", "0", "/", ":", "MM/dd/yyyy", "dddd, dd MMMM yyyy", "HH:mm:ss", "yyyy MMMM", "0",
    "1", "0", "AM", "PM", "6", "0",
    {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
    {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
                                // clang-format on
                                {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}};

// Always finds a row: first the exact language, then the first row with the same primary language,
// and finally English (United States). Swiss German, 2055, gets the German row 1031; Chinese has
// no row and gets the English one. Row order in kLocales therefore decides which variant stands in
// for its relatives.
const LocaleData& DataFor(LCID lcid) {
  LANGID lang = LANGIDFROMLCID(lcid);
  if (lang == LOCALE_INVARIANT) return kInvariant;
  for (const LocaleData& d : kLocales)
    if (d.lcid == lang) return d;
  for (const LocaleData& d : kLocales)
    if (PRIMARYLANGID(d.lcid) == PRIMARYLANGID(lang)) return d;
  return kLocales[0];
}

struct NameToLcid {
  const char* language;
  const char* territory;  // null: the language's default
  LCID lcid;
  // clang-format off
};

// Covers more languages than kLocales has rows for. Such identifiers are still returned to
// callers, while their formats come from the fallback in DataFor.
const NameToLcid kNames[] = {
    {"en", "US", 1033}, {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129},
    {"en", "IE", 6153}, {"en", nullptr, 1033}, {"de", "DE", 1031}, {"de", "CH", 2055}, {"de", "AT", 3079},
    {"de", "LU", 4103}, {"de", "LI", 5127}, {"de", nullptr, 1031}, {"fr", "FR", 1036}, {"fr", "BE", 2060},
    {"fr", "CA", 3084}, {"fr", "CH", 4108}, {"fr", "LU", 5132}, {"fr", nullptr, 1036}, {"it", "IT", 1040},
    {"it", "CH", 2064}, {"it", nullptr, 1040}, {"es", "ES", 1034}, {"es", "MX", 2058}, {"es", "AR", 11274},
    {"es", nullptr, 1034}, {"ja", nullptr, 1041}, {"zh", "TW", 1028}, {"zh", "CN", 2052}, {"zh", "HK", 3076},
    {"zh", "SG", 4100}, {"zh", nullptr, 2052}, {"ko", nullptr, 1042}, {"nl", "BE", 2067}, {"nl", nullptr, 1043},
    {"pt", "PT", 2070}, {"pt", nullptr, 1046}, {"sv", nullptr, 1053}, {"da", nullptr, 1030}, {"fi", nullptr, 1035},
    {"nb", nullptr, 1044}, {"no", nullptr, 1044}, {"nn", nullptr, 2068}, {"pl", nullptr, 1045},
    {"cs", nullptr, 1029}, {"hu", nullptr, 1038}, {"ru", nullptr, 1049}, {"tr", nullptr, 1055},
    {"el", nullptr, 1032}, {"he", nullptr, 1037}, {"ar", nullptr, 1025},
};
// clang-format on

LCID DefaultLcid() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (v && *v) return LcidFromLocaleName(v);
  }
  return 1033;
}

// Replaces the placeholders for user, system and neutral default with the locale from the
// environment. Other identifiers lose their sort bits, so DataFor can compare them directly.
LCID ResolveLcid(LCID lcid) {
  LANGID lang = LANGIDFROMLCID(lcid);
  if (lang == LOCALE_USER_DEFAULT || lang == LOCALE_SYSTEM_DEFAULT || lang == LOCALE_NEUTRAL ||
      lang == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT))
    return DefaultLcid();
  return lang;
}

// The text of one locale item; false for an unknown item.
bool LocaleItem(const LocaleData& d, LCTYPE type, std::string* out) {
  char buf[16];
  // This and the next three ranges rely on the item constants being consecutive; the distance from
  // the first one is the table index. Day 1 is Monday, matching the tables.
  if (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SDAYNAME7) {
    *out = d.days[type - LOCALE_SDAYNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVDAYNAME1 && type <= LOCALE_SABBREVDAYNAME7) {
    *out = d.abbrevDays[type - LOCALE_SABBREVDAYNAME1];
    return true;
  }
  if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12) {
    *out = d.months[type - LOCALE_SMONTHNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVMONTHNAME1 && type <= LOCALE_SABBREVMONTHNAME12) {
    *out = d.abbrevMonths[type - LOCALE_SABBREVMONTHNAME1];
    return true;
  }
  bool fullYear = std::string_view(d.shortDate).find("yyyy") != std::string_view::npos;
  // For the picture "M/d/yyyy" and the letter d the answer is "0"; for "dd/MM/yyyy" it is "1".
  auto leadingZero = [&](const char* picture, char letter) {
    // "1" when the picture writes the field with two letters.
    std::string_view p(picture);
    std::string two(2, letter);
    return p.find(two) != std::string_view::npos ? "1" : "0";
  };
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
      // Four hexadecimal digits, so 1033 becomes "0409"; GetLocaleInfo reads it back in base 16.
      // The identifier is that of the row found, so a locale served by a fallback row reports the
      // fallback's.
      snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(d.lcid));
      *out = buf;
      return true;
    case LOCALE_SLANGUAGE: *out = d.language; return true;
    case LOCALE_SENGLANGUAGE: *out = d.englishLanguage; return true;
    case LOCALE_SABBREVLANGNAME: *out = d.abbrevLang; return true;
    case LOCALE_SNATIVELANGNAME: *out = d.nativeLanguage; return true;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY: *out = d.countryCode; return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY: *out = d.country; return true;
    case LOCALE_SABBREVCTRYNAME: *out = d.abbrevCountry; return true;
    case LOCALE_SNATIVECTRYNAME: *out = d.nativeCountry; return true;
    case LOCALE_IDEFAULTCODEPAGE: *out = d.oemCodePage; return true;
    case LOCALE_IDEFAULTANSICODEPAGE: *out = "65001"; return true;  // text is UTF-8 throughout
    case LOCALE_SLIST: *out = d.list; return true;
    case LOCALE_IMEASURE: *out = d.measure; return true;
    case LOCALE_SDECIMAL:
    case LOCALE_SMONDECIMALSEP: *out = d.decimal; return true;
    case LOCALE_STHOUSAND:
    case LOCALE_SMONTHOUSANDSEP: *out = d.thousand; return true;
    case LOCALE_SGROUPING:
    // Groups of three digits, repeated to the left.
    case LOCALE_SMONGROUPING: *out = "3;0"; return true;
    // Yen amounts have no decimals, but plain numbers in the Japanese locale still get two, hence
    // the extra test on the item.
    case LOCALE_IDIGITS:
    case LOCALE_ICURRDIGITS:
    case LOCALE_IINTLCURRDIGITS:
      *out = PRIMARYLANGID(d.lcid) == LANG_JAPANESE && type != LOCALE_IDIGITS ? "0" : "2";
      return true;
    case LOCALE_ILZERO: *out = "1"; return true;
    case LOCALE_INEGNUMBER: *out = "1"; return true;
    case LOCALE_SNATIVEDIGITS: *out = "0123456789"; return true;
    case LOCALE_SCURRENCY: *out = d.currency; return true;
    case LOCALE_SINTLSYMBOL: *out = d.intlSymbol; return true;
    case LOCALE_ICURRENCY: *out = d.iCurrency; return true;
    case LOCALE_INEGCURR: *out = d.iNegCurr; return true;
    case LOCALE_SDATE: *out = d.dateSep; return true;
    case LOCALE_STIME: *out = d.timeSep; return true;
    case LOCALE_SSHORTDATE: *out = d.shortDate; return true;
    case LOCALE_SLONGDATE: *out = d.longDate; return true;
    case LOCALE_STIMEFORMAT: *out = d.timeFormat; return true;
    case LOCALE_SYEARMONTH: *out = d.yearMonth; return true;
    case LOCALE_IDATE:
    case LOCALE_ILDATE: *out = d.iDate; return true;
    case LOCALE_ITIME: *out = d.iTime; return true;
    case LOCALE_ITIMEMARKPOSN: *out = d.iTimeMarkPosn; return true;
    case LOCALE_ICENTURY: *out = fullYear ? "1" : "0"; return true;
    case LOCALE_ITLZERO:
      *out = std::string_view(d.timeFormat).find("HH") != std::string_view::npos ||
                     std::string_view(d.timeFormat).find("hh") != std::string_view::npos
                 ? "1"
                 : "0";
      return true;
    case LOCALE_IDAYLZERO: *out = leadingZero(d.shortDate, 'd'); return true;
    case LOCALE_IMONLZERO: *out = leadingZero(d.shortDate, 'M'); return true;
    case LOCALE_S1159: *out = d.am; return true;
    case LOCALE_S2359: *out = d.pm; return true;
    case LOCALE_ICALENDARTYPE: *out = "1"; return true;
    case LOCALE_IFIRSTDAYOFWEEK: *out = d.firstDay; return true;
    case LOCALE_IFIRSTWEEKOFYEAR: *out = d.firstWeek; return true;
    case LOCALE_SPOSITIVESIGN: *out = ""; return true;
    case LOCALE_SNEGATIVESIGN: *out = "-"; return true;
    case LOCALE_SISO639LANGNAME: *out = d.iso639; return true;
    case LOCALE_SISO3166CTRYNAME: *out = d.iso3166; return true;
    // Leaves the output untouched; GetLocaleInfo turns this into ERROR_INVALID_FLAGS.
    default: return false;
  }
}

// Copies a result with its terminator the Win32 way.
int CopyOut(const std::string& text, LPSTR out, int size) {
  // Counts bytes, not characters, plus the terminator: "Jan" needs 4.
  int needed = static_cast<int>(text.size()) + 1;
  // Size 0 asks for the length only. It is tested before the pointer, so a null buffer is fine in
  // that case.
  if (size == 0) return needed;
  if (!out || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Nothing is copied when the buffer is too small, not even a truncated text.
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return needed;
}

// Number of equal characters starting at p, such as 4 for "yyyy". p must not point at the
// terminator: a zero would match itself and the scan would start beyond the end of the string.
size_t RunLength(const char* p) {
  size_t n = 1;
  while (p[n] == p[0]) ++n;
  return n;
}

// The width is a minimum, filled with zeros: 5 with width 2 gives "05", and 2024 with width 1 is
// written in full.
void AppendNumber(std::string& out, unsigned value, int width) {
  char buf[16];
  snprintf(buf, sizeof buf, "%0*u", width, value);
  out += buf;
}

}  // namespace

// Accepts POSIX names and the hyphenated form. "de_AT.UTF-8" is cut to "de_AT" and gives 3079;
// "de_XX" has no row and falls back to the German default 1031. Null, empty, "C", "POSIX" and
// unknown languages give 1033.
LCID LcidFromLocaleName(const char* name) {
  if (!name) return 1033;
  std::string s = name;
  size_t cut = s.find_first_of(".@");
  if (cut != std::string::npos) s.resize(cut);
  if (s.empty() || s == "C" || s == "POSIX") return 1033;
  std::string lang = s, territory;
  size_t us = s.find_first_of("_-");
  if (us != std::string::npos) {
    lang = s.substr(0, us);
    territory = s.substr(us + 1);
  }
  // tolower and toupper are undefined for negative values, which bytes above 0x7F become where
  // char is signed.
  for (char& c : lang) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : territory) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Exact pairs are searched in a full pass of their own, so a language's default row never hides
  // a territory listed after it.
  for (const NameToLcid& n : kNames)
    if (lang == n.language && n.territory && territory == n.territory) return n.lcid;
  for (const NameToLcid& n : kNames)
    if (lang == n.language && !n.territory) return n.lcid;
  return 1033;
}

}  // namespace win32

// User, system, UI and thread locale are all the same here: each asks the environment anew through
// DefaultLcid.
LCID GetUserDefaultLCID() { return win32::DefaultLcid(); }
LCID GetSystemDefaultLCID() { return win32::DefaultLcid(); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(win32::DefaultLcid()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(win32::DefaultLcid()); }
LANGID GetUserDefaultUILanguage() { return LANGIDFROMLCID(win32::DefaultLcid()); }
LCID GetThreadLocale() { return win32::DefaultLcid(); }

int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR data, int size) {
  const win32::LocaleData& d = win32::DataFor(win32::ResolveLcid(locale));
  // Read before the next statement strips the modifier bits, which LocaleItem would not recognise.
  bool asNumber = (type & LOCALE_RETURN_NUMBER) != 0;
  type &= ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  std::string text;
  if (!win32::LocaleItem(d, type, &text)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // In this mode the buffer receives a binary DWORD instead of text, and the return value is its
  // size in bytes.
  if (asNumber) {
    // Items such as "AM" or a separator have no numeric value and are refused. The letters a to f
    // are allowed for the hexadecimal language identifiers.
    if (text.empty() || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    int base = (type == LOCALE_ILANGUAGE || type == LOCALE_IDEFAULTLANGUAGE) ? 16 : 10;
    DWORD value = static_cast<DWORD>(strtoul(text.c_str(), nullptr, base));
    if (size == 0) return static_cast<int>(sizeof value);
    if (!data || size < static_cast<int>(sizeof value)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Copied bytewise because a character buffer need not be aligned for a DWORD.
    memcpy(data, &value, sizeof value);
    return static_cast<int>(sizeof value);
  }
  return win32::CopyOut(text, data, size);
}

// Expands a date picture, either the caller's or one from the locale row. The caller's date is
// validated first because its month and day later serve as table indexes and calendar input.
int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int size) {
  const win32::LocaleData& d = win32::DataFor(win32::ResolveLcid(locale));
  DWORD kinds = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  // Refuses unknown flags, a format combined with a predefined kind, and more than one kind: kinds
  // & (kinds - 1) is nonzero once two bits are set.
  if ((flags & ~(LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH | DATE_USE_ALT_CALENDAR)) ||
      (format && kinds) || (kinds & (kinds - 1))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME st;
  if (date) {
    st = *date;
    if (!win32::ValidDate(st)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    GetLocalTime(&st);
  }
  // The weekday is always computed from the date, so a wrong wDayOfWeek from the caller does not
  // reach the text.
  st.wDayOfWeek = win32::DayOfWeek(win32::DaysFromCivil(st.wYear, st.wMonth, st.wDay));
  if (!format) format = kinds == DATE_LONGDATE ? d.longDate : kinds == DATE_YEARMONTH ? d.yearMonth : d.shortDate;
  std::string text;
  // Sunday, 0, becomes 6 and Monday, 1, becomes 0.
  const int dayIndex = (st.wDayOfWeek + 6) % 7;  // tables start on Monday
  for (const char* p = format; *p;) {
    char c = *p;
    // Quoted text is copied as it stands, so the letters of "MMMM' de 'yyyy" between the quotes
    // are not taken as fields. Two quotes in a row inside it give one apostrophe, and a missing
    // closing quote makes the rest of the picture literal.
    if (c == '\'') {
      ++p;
      while (*p) {
        if (*p == '\'') {
          if (p[1] == '\'') {
            text += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        text += *p++;
      }
      continue;
    }
    // Field letters are consumed as a whole run, whose length selects the form; other characters
    // go through one at a time.
    size_t n = (c == 'd' || c == 'M' || c == 'y' || c == 'g') ? win32::RunLength(p) : 1;
    switch (c) {
      case 'd':
        if (n == 1) win32::AppendNumber(text, st.wDay, 1);
        else if (n == 2) win32::AppendNumber(text, st.wDay, 2);
        else if (n == 3) text += d.abbrevDays[dayIndex];
        else text += d.days[dayIndex];
        break;
      case 'M':
        if (n == 1) win32::AppendNumber(text, st.wMonth, 1);
        else if (n == 2) win32::AppendNumber(text, st.wMonth, 2);
        else if (n == 3) text += d.abbrevMonths[st.wMonth - 1];
        else text += d.months[st.wMonth - 1];
        break;
      case 'y':
        // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
        if (n == 1) win32::AppendNumber(text, st.wYear % 100, 1);
        else if (n == 2) win32::AppendNumber(text, st.wYear % 100, 2);
        else win32::AppendNumber(text, st.wYear, 1);
        break;
      case 'g': text += "A.D."; break;
      default: text += c; break;
    }
    p += n;
  }
  return win32::CopyOut(text, out, size);
}

// Works like GetDateFormat, but the flags can leave out fields, and the separators around them
// must then vanish as well. For 15:04:05, "h:mm:ss tt" with TIME_NOSECONDS gives "3:04 PM".
int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR out, int size) {
  const win32::LocaleData& d = win32::DataFor(win32::ResolveLcid(locale));
  if (flags & ~(LOCALE_NOUSEROVERRIDE | TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                TIME_FORCE24HOURFORMAT)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME st;
  if (time) {
    st = *time;
    if (!win32::ValidTime(st)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    GetLocalTime(&st);
  }
  if (!format) format = d.timeFormat;
  std::string text;
  size_t lastFieldEnd = 0;  // where the text of the last field written ends
  bool anyField = false;
  bool skipLiterals = false;  // a dropped field at the start drops what follows it
  for (const char* p = format; *p;) {
    char c = *p;
    if (c == '\'') {
      std::string literal;
      ++p;
      while (*p) {
        if (*p == '\'') {
          if (p[1] == '\'') {
            literal += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        literal += *p++;
      }
      // Quoted text obeys the same rule as bare separators: it is left out while it follows a
      // dropped field at the start.
      if (!skipLiterals) text += literal;
      continue;
    }
    bool field = c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't';
    if (!field) {
      if (!skipLiterals) text += c;
      ++p;
      continue;
    }
    size_t n = win32::RunLength(p);
    p += n;
    bool two = n >= 2;
    bool drop = ((c == 'm' || c == 's') && (flags & TIME_NOMINUTESORSECONDS)) ||
                (c == 's' && (flags & TIME_NOSECONDS)) || (c == 't' && (flags & TIME_NOTIMEMARKER));
    // With "h:mm:ss tt" and no seconds, the text is "3:04:" on reaching ss and is cut back to
    // "3:04". The blank before tt comes later and survives.
    if (drop) {
      // The separator in front of a dropped field goes with it.
      if (anyField) text.resize(lastFieldEnd);
      else skipLiterals = true;
      continue;
    }
    skipLiterals = false;
    switch (c) {
      case 'h':
        // Turns the 12-hour field into 0 to 23. The time marker stays unless TIME_NOTIMEMARKER is
        // given too.
        if (flags & TIME_FORCE24HOURFORMAT) {
          win32::AppendNumber(text, st.wHour, two ? 2 : 1);
        } else {
          // Hours 0 and 12 both leave 0 and are shown as 12; 13 becomes 1.
          unsigned h = st.wHour % 12;
          win32::AppendNumber(text, h ? h : 12, two ? 2 : 1);
        }
        break;
      case 'H': win32::AppendNumber(text, st.wHour, two ? 2 : 1); break;
      case 'm': win32::AppendNumber(text, st.wMinute, two ? 2 : 1); break;
      case 's': win32::AppendNumber(text, st.wSecond, two ? 2 : 1); break;
      case 't': {
        // Noon already counts as PM. The marker may be empty, in which case nothing is added.
        std::string_view marker = st.wHour < 12 ? d.am : d.pm;
        if (two) text += marker;
        else if (!marker.empty()) {
          // The first character (a whole UTF-8 sequence).
          size_t len = 1;
          while (len < marker.size() && (static_cast<unsigned char>(marker[len]) & 0xC0) == 0x80) ++len;
          text += marker.substr(0, len);
        }
        break;
      }
    }
    anyField = true;
    // Remembers where to cut if the next field is dropped; separators appended after this point
    // are still provisional.
    lastFieldEnd = text.size();
  }
  return win32::CopyOut(text, out, size);
}
