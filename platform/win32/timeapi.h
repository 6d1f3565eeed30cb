// System time, local time, time zone, locale identifiers and the locale's
// number, date and time formats.
//
// FILETIME counts 100-nanosecond intervals since 1 January 1601 UTC; SYSTEMTIME
// is the broken-down form (day of week 0 = Sunday). Local time is the zone of
// the TZ environment variable / the system (tzset).
//
// Locale identifiers come from the environment: LC_ALL, then LC_MESSAGES, then
// LANG ("de_DE.UTF-8" -> 1031); the C and POSIX locales and unknown languages
// are 1033 (English, United States). Spanish of Spain maps to 1034, the
// identifier under which the toolkit's language table lists Spanish. Format
// data is built in for English (United States, United Kingdom), German,
// French, Italian, Spanish and Japanese; other identifiers use the data of
// their primary language when present, else that of English (United States).
#pragma once

#include <ctime>

#include "win32/types.h"

typedef DWORD LCTYPE;

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // month 0: the zone keeps no daylight saving time
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u

QEL_EXPORT void GetSystemTime(LPSYSTEMTIME systemTime);
QEL_EXPORT void GetLocalTime(LPSYSTEMTIME systemTime);
QEL_EXPORT void GetSystemTimeAsFileTime(LPFILETIME fileTime);
// Fails (ERROR_INVALID_PARAMETER) for a field out of range; the day of week is
// not read.
QEL_EXPORT BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Fails for values from 0x8000000000000000 up.
QEL_EXPORT BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// These two apply the zone's current offset (daylight saving time included when
// it is in effect now), whatever the date converted; the Tz functions below
// apply the offset in effect at the date.
QEL_EXPORT BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
QEL_EXPORT BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// -1, 0 or 1.
QEL_EXPORT LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
QEL_EXPORT DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);
// zone must be null (the current zone).
QEL_EXPORT BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                                LPSYSTEMTIME local);
QEL_EXPORT BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                                LPSYSTEMTIME universal);

// ---- Locales ----------------------------------------------------------------

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#endif
#ifndef LANG_INVARIANT
#define LANG_INVARIANT 0x7f
#endif
#ifndef LANG_ENGLISH
#define LANG_ENGLISH 0x09
#endif
#ifndef LANG_GERMAN
#define LANG_GERMAN 0x07
#endif
#ifndef LANG_FRENCH
#define LANG_FRENCH 0x0c
#endif
#ifndef LANG_ITALIAN
#define LANG_ITALIAN 0x10
#endif
#ifndef LANG_SPANISH
#define LANG_SPANISH 0x0a
#endif
#ifndef LANG_JAPANESE
#define LANG_JAPANESE 0x11
#endif
#ifndef LANG_CHINESE
#define LANG_CHINESE 0x04
#endif
#ifndef SUBLANG_NEUTRAL
#define SUBLANG_NEUTRAL 0x00
#endif
#ifndef SUBLANG_DEFAULT
#define SUBLANG_DEFAULT 0x01
#endif
#ifndef SUBLANG_SYS_DEFAULT
#define SUBLANG_SYS_DEFAULT 0x02
#endif
#ifndef SORT_DEFAULT
#define SORT_DEFAULT 0x0
#endif

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u

#define LOCALE_ILANGUAGE 0x0001u
#define LOCALE_SLANGUAGE 0x0002u
#define LOCALE_SENGLANGUAGE 0x1001u
#define LOCALE_SENGLISHLANGUAGENAME 0x1001u
#define LOCALE_SABBREVLANGNAME 0x0003u
#define LOCALE_SNATIVELANGNAME 0x0004u
#define LOCALE_ICOUNTRY 0x0005u
#define LOCALE_SCOUNTRY 0x0006u
#define LOCALE_SENGCOUNTRY 0x1002u
#define LOCALE_SENGLISHCOUNTRYNAME 0x1002u
#define LOCALE_SABBREVCTRYNAME 0x0007u
#define LOCALE_SNATIVECTRYNAME 0x0008u
#define LOCALE_IDEFAULTLANGUAGE 0x0009u
#define LOCALE_IDEFAULTCOUNTRY 0x000Au
#define LOCALE_IDEFAULTCODEPAGE 0x000Bu
#define LOCALE_IDEFAULTANSICODEPAGE 0x1004u
#define LOCALE_SLIST 0x000Cu
#define LOCALE_IMEASURE 0x000Du
#define LOCALE_SDECIMAL 0x000Eu
#define LOCALE_STHOUSAND 0x000Fu
#define LOCALE_SGROUPING 0x0010u
#define LOCALE_IDIGITS 0x0011u
#define LOCALE_ILZERO 0x0012u
#define LOCALE_INEGNUMBER 0x1010u
#define LOCALE_SNATIVEDIGITS 0x0013u
#define LOCALE_SCURRENCY 0x0014u
#define LOCALE_SINTLSYMBOL 0x0015u
#define LOCALE_SMONDECIMALSEP 0x0016u
#define LOCALE_SMONTHOUSANDSEP 0x0017u
#define LOCALE_SMONGROUPING 0x0018u
#define LOCALE_ICURRDIGITS 0x0019u
#define LOCALE_IINTLCURRDIGITS 0x001Au
#define LOCALE_ICURRENCY 0x001Bu
#define LOCALE_INEGCURR 0x001Cu
#define LOCALE_SDATE 0x001Du
#define LOCALE_STIME 0x001Eu
#define LOCALE_SSHORTDATE 0x001Fu
#define LOCALE_SLONGDATE 0x0020u
#define LOCALE_STIMEFORMAT 0x1003u
#define LOCALE_SYEARMONTH 0x1006u
#define LOCALE_IDATE 0x0021u
#define LOCALE_ILDATE 0x0022u
#define LOCALE_ITIME 0x0023u
#define LOCALE_ITIMEMARKPOSN 0x1005u
#define LOCALE_ICENTURY 0x0024u
#define LOCALE_ITLZERO 0x0025u
#define LOCALE_IDAYLZERO 0x0026u
#define LOCALE_IMONLZERO 0x0027u
#define LOCALE_S1159 0x0028u
#define LOCALE_S2359 0x0029u
#define LOCALE_ICALENDARTYPE 0x1009u
#define LOCALE_IFIRSTDAYOFWEEK 0x100Cu
#define LOCALE_IFIRSTWEEKOFYEAR 0x100Du
#define LOCALE_SDAYNAME1 0x002Au  // Monday; up to LOCALE_SDAYNAME7 (Sunday) = 0x0030
#define LOCALE_SDAYNAME7 0x0030u
#define LOCALE_SABBREVDAYNAME1 0x0031u
#define LOCALE_SABBREVDAYNAME7 0x0037u
#define LOCALE_SMONTHNAME1 0x0038u  // January; up to LOCALE_SMONTHNAME12 = 0x0043
#define LOCALE_SMONTHNAME12 0x0043u
#define LOCALE_SABBREVMONTHNAME1 0x0044u
#define LOCALE_SABBREVMONTHNAME12 0x004Fu
#define LOCALE_SPOSITIVESIGN 0x0050u
#define LOCALE_SNEGATIVESIGN 0x0051u
#define LOCALE_SISO639LANGNAME 0x0059u
#define LOCALE_SISO3166CTRYNAME 0x005Au

#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define DATE_USE_ALT_CALENDAR 0x00000004u
#define DATE_YEARMONTH 0x00000008u

#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

QEL_EXPORT LCID GetUserDefaultLCID();
QEL_EXPORT LCID GetSystemDefaultLCID();
QEL_EXPORT LANGID GetUserDefaultLangID();
QEL_EXPORT LANGID GetSystemDefaultLangID();
QEL_EXPORT LANGID GetUserDefaultUILanguage();
QEL_EXPORT LCID GetThreadLocale();

// Number of characters written with the terminator; with size 0 the size
// needed. 0 on failure (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS,
// ERROR_INVALID_PARAMETER).
QEL_EXPORT int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR data, int size);
// Format pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g gg; text in
// single quotes is copied ('' is a quote). A null date is today (local time).
QEL_EXPORT int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int size);
// Format pictures: h hh (12-hour), H HH, m mm, s ss, t tt (time marker).
QEL_EXPORT int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR out, int size);

#define GetLocaleInfoA GetLocaleInfo
#define GetDateFormatA GetDateFormat
#define GetTimeFormatA GetTimeFormat

// ---- C run-time time zone ------------------------------------------------------

// Seconds west of UTC of standard time, daylight saving flag and the daylight
// saving bias in seconds (-3600 for one hour), as the C run-time keeps them.
QEL_EXPORT void _tzset();
QEL_EXPORT int _get_timezone(long* seconds);
QEL_EXPORT int _get_daylight(int* hours);
QEL_EXPORT int _get_dstbias(long* seconds);

namespace win32 {

QEL_EXPORT long CrtTimezone();

// 1 January 1970 as a FILETIME count.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000ULL;

inline ULONGLONG FileTimeToU64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(ULONGLONG value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// POSIX times and FILETIME. Times before 1601 give 0; FILETIME values beyond
// the range of time_t are clamped.
QEL_EXPORT FILETIME FileTimeFromUnix(int64_t seconds);
QEL_EXPORT int64_t UnixFromFileTime(const FILETIME& ft);  // whole seconds, rounded down
QEL_EXPORT FILETIME FileTimeFromTimespec(const struct timespec& ts);
QEL_EXPORT struct timespec TimespecFromFileTime(const FILETIME& ft);

// The LCID for a POSIX locale name ("de_DE.UTF-8", "C"); 1033 when unknown.
QEL_EXPORT LCID LcidFromLocaleName(const char* name);

}  // namespace win32

#define _timezone (::win32::CrtTimezone())
