/*
 * Checks Windows-style time and locale calls against fixed expected values: tick conversions, the
 * system clock, time zone rules, locale identifiers, and date and time formatting. Table-driven
 * tests loop over rows and stream a key from the row, so that a failure names the case. Tests that
 * depend on TZ or the locale variables change them through EnvGuard, which puts the process
 * environment back when it goes out of scope, so later tests don't inherit the change. The
 * formatting tests compare both the text and the returned length, which counts the terminating
 * zero.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "win32/errors.h"
#include "win32/program_language.h"
#include "win32/timeapi.h"

namespace {

// Narrows plain ints to the WORD fields without checking them, so impossible dates such as month
// 13 reach the call under test as given. The day of the week stays 0, so a conversion that reports
// it has to work it out from the date.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Copies the old value before the change, since the pointer from getenv may not survive a
  // setenv. A null value removes the variable, which is not the same as making it empty. The tzset
  // at the end makes the C library read TZ again.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    tzset();
  }
  ~EnvGuard() {
    // Undone in reverse because one guard may set the same variable twice. With TZ set to EST5EDT
    // and then UTC0, the second entry brings back EST5EDT and the first then brings back the value
    // from before the test; forward order would leave EST5EDT behind.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
      else unsetenv(it->name.c_str());
    }
    tzset();
  }

 private:
  struct Saved {
    std::string name, value;
    // Tells a variable that was unset from one that was set but empty, since value is an empty
    // string in both cases.
    bool had;
  };
  std::vector<Saved> saved_;
};

}  // namespace

TEST(FileTimes, KnownValues) {
  struct Row {
    SYSTEMTIME st;
    // Ticks of 100 nanoseconds since 1601-01-01. The leap-day row shows the sum: 31 days of
    // January and 28 of February make 59 full days, noon adds 43200 seconds, and a second is
    // 10,000,000 ticks.
    ULONGLONG ticks;
    // Counted from Sunday as 0, so the 1 for 1601-01-01 is a Monday.
    WORD dayOfWeek;
  } rows[] = {
      {Make(1601, 1, 1), 0, 1},
      {Make(1970, 1, 1), 116444736000000000ULL, 4},
      {Make(1980, 1, 1), 119600064000000000ULL, 2},
      {Make(2000, 1, 1), 125911584000000000ULL, 6},
      {Make(2000, 2, 29, 12, 0, 0), 125911584000000000ULL + (59ULL * 86400 + 43200) * 10000000ULL, 2},
      {Make(2038, 1, 19, 3, 14, 7), 137919572470000000ULL, 2},
      {Make(2004, 3, 7, 13, 5, 9, 250), 127231383092500000ULL, 0},
      {Make(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, 5},
  };
  for (const Row& row : rows) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&row.st, &ft)) << row.st.wYear;
    EXPECT_EQ(win32::FileTimeToU64(ft), row.ticks) << row.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, row.st.wYear);
    EXPECT_EQ(back.wMonth, row.st.wMonth);
    EXPECT_EQ(back.wDay, row.st.wDay);
    EXPECT_EQ(back.wHour, row.st.wHour);
    EXPECT_EQ(back.wMinute, row.st.wMinute);
    EXPECT_EQ(back.wSecond, row.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, row.st.wMilliseconds);
    // Compared with the table and not with the input, where Make left the field at 0.
    EXPECT_EQ(back.wDayOfWeek, row.dayOfWeek) << row.st.wYear;
  }
}

// The odd 13 seconds in the step shift the time of day from one sample to the next. Steps are
// whole seconds, so the milliseconds in SYSTEMTIME lose nothing and the tick counts must match
// exactly.
TEST(FileTimes, RoundTripAcrossCenturies) {
  // Every 37 days and 7 hours over four centuries, leap years included.
  for (ULONGLONG t = 0; t < 0x0800000000000000ULL; t += (37ULL * 86400 + 7 * 3600 + 13) * 10000000ULL) {
    FILETIME ft = win32::U64ToFileTime(t), again;
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    ASSERT_EQ(win32::FileTimeToU64(again), t);
  }
}

TEST(FileTimes, InvalidInputsFail) {
  // Each entry breaks one rule while its other fields stay valid. 2001 is no leap year, and
  // 1600-12-31 is a real date that lies one day before the first one a FILETIME can hold.
  SYSTEMTIME bad[] = {Make(2001, 2, 29),          Make(2000, 13, 1),
                      Make(2000, 0, 1),           Make(1600, 12, 31),
                      Make(2000, 1, 1, 24),       Make(2000, 1, 1, 0, 60),
                      Make(2000, 1, 1, 0, 0, 60), Make(2000, 1, 1, 0, 0, 0, 1000),
                      Make(2000, 4, 31)};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    // Cleared for each entry so that the code left by the previous failure can't satisfy the
    // check.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The lowest value with the top bit set, one past the largest that converts.
  FILETIME tooLarge = win32::U64ToFileTime(0x8000000000000000ULL);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

TEST(FileTimes, CompareAndPosixConversions) {
  // The low halves are 5 and 0 and the high halves 0 and 1, so a comparison that looked at the low
  // half first would order them the wrong way round.
  FILETIME a = win32::U64ToFileTime(5), b = win32::U64ToFileTime(0x100000000ULL);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);

  EXPECT_EQ(win32::FileTimeToU64(win32::FileTimeFromUnix(0)), win32::kFileTimeUnixEpoch);
  // Unix second -11644473600 is the start of 1601. Five seconds earlier would be a negative tick
  // count, and the result is held at 0 instead of wrapping to a huge one.
  EXPECT_EQ(win32::FileTimeToU64(win32::FileTimeFromUnix(-11644473600LL - 5)), 0u);  // before 1601
  // 999 ns hold 9 whole ticks and the remaining 99 ns are dropped, so the sum is 10,000,000 + 9.
  struct timespec ts = {1, 999};
  EXPECT_EQ(win32::FileTimeToU64(win32::FileTimeFromTimespec(ts)), win32::kFileTimeUnixEpoch + 10000009ULL);
  // Times before 1970 round down, not toward zero: -500 ns becomes second -1 plus 999,999,500 ns,
  // which keeps tv_nsec in its range of 0 to 999,999,999.
  FILETIME before = win32::U64ToFileTime(win32::kFileTimeUnixEpoch - 5);  // 0.5 us before 1970
  EXPECT_EQ(win32::UnixFromFileTime(before), -1);
  struct timespec back = win32::TimespecFromFileTime(before);
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_nsec, 999999500);
  // 12,345,678,901 ticks are 1234 seconds and 5,678,901 ticks, or 567,890,100 ns. The value is a
  // whole number of ticks, so the way back is exact.
  FILETIME later = win32::U64ToFileTime(win32::kFileTimeUnixEpoch + 12345678901ULL);
  back = win32::TimespecFromFileTime(later);
  EXPECT_EQ(back.tv_sec, 1234);
  EXPECT_EQ(back.tv_nsec, 567890100);
  EXPECT_EQ(win32::FileTimeToU64(win32::FileTimeFromTimespec(back)), win32::FileTimeToU64(later));
}

TEST(SystemClock, SystemTimeMatchesFileTime) {
  SYSTEMTIME st;
  // The two FILETIME samples bracket the SYSTEMTIME one, so the test needs no fixed clock.
  FILETIME before, after, fromSt;
  GetSystemTimeAsFileTime(&before);
  GetSystemTime(&st);
  GetSystemTimeAsFileTime(&after);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &fromSt));
  // SYSTEMTIME carries milliseconds only.
  EXPECT_LE(win32::FileTimeToU64(before) / 10000, win32::FileTimeToU64(fromSt) / 10000);
  // No division is needed on this side: cutting to milliseconds can only lower fromSt, so it stays
  // at or below the later sample.
  EXPECT_LE(win32::FileTimeToU64(fromSt), win32::FileTimeToU64(after));
  SYSTEMTIME check;
  FileTimeToSystemTime(&fromSt, &check);
  EXPECT_EQ(check.wDayOfWeek, st.wDayOfWeek);
}

TEST(TimeZone, CentralEuropeanRules) {
  EnvGuard env;
  // POSIX counts offsets west of UTC, so CET-1 is one hour east. M3.5.0 is the last Sunday (day 0,
  // week 5) of March, and /3 moves the October change to 03:00.
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  TIME_ZONE_INFORMATION tz;
  // The answer depends on the day the test runs, so either season is accepted.
  DWORD id = GetTimeZoneInformation(&tz);
  EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(tz.Bias, -60);  // UTC = local + bias
  EXPECT_EQ(tz.StandardBias, 0);
  // Added to Bias while daylight time holds: -60 + -60 = -120 minutes, two hours east of UTC.
  EXPECT_EQ(tz.DaylightBias, -60);
  EXPECT_EQ(tz.DaylightDate.wMonth, 3);
  EXPECT_EQ(tz.DaylightDate.wDay, 5);  // last
  EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 0);
  // The March rule gives no hour, and POSIX then takes 02:00.
  EXPECT_EQ(tz.DaylightDate.wHour, 2);
  EXPECT_EQ(tz.StandardDate.wMonth, 10);
  EXPECT_EQ(tz.StandardDate.wDay, 5);
  EXPECT_EQ(tz.StandardDate.wHour, 3);
  EXPECT_EQ(tz.StandardName[0], 'C');
  // In seconds, where Bias above is in minutes.
  EXPECT_EQ(_timezone, -3600);
  long bias = 0;
  _get_dstbias(&bias);
  EXPECT_EQ(bias, -3600);

  // The offset in effect at the date converted.
  SYSTEMTIME summer = Make(2021, 7, 1, 10), winter = Make(2021, 1, 1, 10), local, utc;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &summer, &local));
  EXPECT_EQ(local.wHour, 12);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &winter, &local));
  EXPECT_EQ(local.wHour, 11);
  // Takes the 11:00 that the January call left in local, so it must come after that call.
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  EXPECT_EQ(utc.wHour, 10);
}

TEST(TimeZone, UnitedStatesAndUtc) {
  EnvGuard env;
  // Five hours west gives a positive bias of 300 minutes. The changes fall on the second Sunday of
  // March and the first of November, both at the default 02:00.
  env.Set("TZ", "EST5EDT,M3.2.0,M11.1.0");
  TIME_ZONE_INFORMATION tz;
  GetTimeZoneInformation(&tz);
  EXPECT_EQ(tz.Bias, 300);
  EXPECT_EQ(tz.DaylightDate.wMonth, 3);
  EXPECT_EQ(tz.DaylightDate.wDay, 2);
  EXPECT_EQ(tz.DaylightDate.wHour, 2);
  EXPECT_EQ(tz.StandardDate.wMonth, 11);
  EXPECT_EQ(tz.StandardDate.wDay, 1);
  EXPECT_EQ(tz.StandardDate.wHour, 2);
  EXPECT_EQ(_timezone, 18000);

  // Reuses tz on purpose of showing that a zone without daylight time overwrites the earlier
  // rules: month 0 marks that there is no change date.
  env.Set("TZ", "UTC0");
  EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tz.Bias, 0);
  EXPECT_EQ(tz.StandardDate.wMonth, 0);
  EXPECT_EQ(_timezone, 0);
}

TEST(TimeZone, LocalFileTimeUsesCurrentOffset) {
  EnvGuard env;
  // With no daylight time the current offset is the same all year, so the difference below is 7200
  // seconds on whatever day the test runs.
  env.Set("TZ", "XYZ-2");  // two hours east of UTC, no daylight saving
  FILETIME utc = win32::FileTimeFromUnix(1000000000), local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(win32::FileTimeToU64(local) - win32::FileTimeToU64(utc), 7200ULL * 10000000ULL);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(win32::FileTimeToU64(back), win32::FileTimeToU64(utc));
  // Two hours less than tick 0 would wrap around in unsigned arithmetic; the call has to fail
  // instead.
  FILETIME zero = win32::U64ToFileTime(0);
  EXPECT_FALSE(LocalFileTimeToFileTime(&zero, &back));  // would fall before 1601
}

TEST(Locale, IdentifiersFromLocaleNames) {
  // The low ten bits of an identifier are the language and the bits above them the region: 1031 is
  // 0x407 and 3079 is 0xC07, both German (7). Encoding and modifier suffixes don't change the
  // result, a bare language gets its default region, and an unknown name falls back to 1033.
  struct Row {
    const char* name;
    LCID lcid;
  } rows[] = {{"C", 1033},           {"POSIX", 1033},       {"", 1033},
              {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"de_DE.UTF-8", 1031},
              {"de_AT@euro", 3079},  {"de", 1031},          {"ja_JP.UTF-8", 1041},
              {"es_ES.UTF-8", 1034}, {"es_MX", 2058},       {"fr_CA.UTF-8", 3084},
              {"fr_FR", 1036},       {"it_IT", 1040},       {"zh_TW.UTF-8", 1028},
              {"zh_CN.UTF-8", 2052}, {"xx_YY", 1033}};
  for (const Row& row : rows) EXPECT_EQ(win32::LcidFromLocaleName(row.name), row.lcid) << row.name;
}

TEST(Locale, DefaultFollowsEnvironmentOrder) {
  EnvGuard env;
  // The two stronger variables are cleared first, or a setting on the host would hide LANG.
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(GetUserDefaultLCID(), 1031u);
  env.Set("LC_MESSAGES", "ja_JP.UTF-8");
  EXPECT_EQ(GetUserDefaultLCID(), 1041u);
  // C counts as a real choice: it gives English although both weaker variables name other
  // languages.
  env.Set("LC_ALL", "C");
  EXPECT_EQ(GetUserDefaultLCID(), 1033u);
  EXPECT_EQ(GetUserDefaultLangID(), 1033);
  env.Set("LC_ALL", "fr_FR.UTF-8");
  char buf[16];
  // LOCALE_USER_DEFAULT has to resolve through the environment too; the comma comes from the
  // French data.
  ASSERT_GT(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, ",");
}

// The server, the console and the updater come in four languages; the
// first locale variable set picks one of them by its language.
TEST(Locale, ProgramLanguageIsTheLocalesOfFourOrEnglish) {
  // A null means unset. An empty string is passed over as well, as the last row shows, while C
  // ends the search with English. Regions are folded together, so es_ES and es_MX both give 3082,
  // unlike the 1034 and 2058 of LcidFromLocaleName.
  const struct {
    const char *all, *messages, *lang;
    LCID language;
  } rows[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 1031},
      {nullptr, nullptr, "de_AT", 1031},
      {nullptr, nullptr, "ja_JP.UTF-8", 1041},
      {nullptr, nullptr, "es_ES.UTF-8", 3082},
      {nullptr, nullptr, "es_MX.UTF-8", 3082},
      {nullptr, nullptr, "en_GB.UTF-8", 1033},
      {nullptr, nullptr, "fr_FR.UTF-8", 1033},
      {nullptr, nullptr, "C.UTF-8", 1033},
      {nullptr, nullptr, nullptr, 1033},
      {nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", 1041},
      {"es_ES.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", 3082},
      {"C", nullptr, "de_DE.UTF-8", 1033},
      {"", "", "de_DE.UTF-8", 1031},
  };
  for (const auto& row : rows) {
    // Made inside the loop so that a row's variables are restored before the next row sets its
    // own.
    EnvGuard env;
    env.Set("LC_ALL", row.all);
    env.Set("LC_MESSAGES", row.messages);
    env.Set("LANG", row.lang);
    EXPECT_EQ(win32::ProgramLanguage(), row.language)
        << (row.all ? row.all : "-") << " " << (row.messages ? row.messages : "-") << " "
        << (row.lang ? row.lang : "-");
  }
}

TEST(Locale, InfoTable) {
  // clang-format off
  struct Row {
    LCID lcid;
    // Month and day constants run in sequence: LOCALE_SMONTHNAME1 + 1 is February, and day 7 is
    // Sunday because day 1 is Monday.
    LCTYPE type;
    const char* text;
  } rows[] = {
      {1033, LOCALE_SDECIMAL, "."},          {1033, LOCALE_STHOUSAND, ","},
      {1031, LOCALE_SDECIMAL, ","},          {1031, LOCALE_STHOUSAND, "."},
      {1033, LOCALE_SSHORTDATE, "M/d/yyyy"}, {1031, LOCALE_SSHORTDATE, "dd.MM.yyyy"},
      {1041, LOCALE_SSHORTDATE, "yyyy/MM/dd"}, {2057, LOCALE_SSHORTDATE, "dd/MM/yyyy"},
      {1033, LOCALE_STIMEFORMAT, "h:mm:ss tt"}, {1031, LOCALE_STIMEFORMAT, "HH:mm:ss"},
      {1033, LOCALE_SDATE, "/"},             {1031, LOCALE_SDATE, "."},
      {1033, LOCALE_STIME, ":"},             {1033, LOCALE_IDATE, "0"},
      {1031, LOCALE_IDATE, "1"},             {1041, LOCALE_IDATE, "2"},
      {1033, LOCALE_ITIME, "0"},             {1031, LOCALE_ITIME, "1"},
      {1033, LOCALE_S1159, "AM"},            {1033, LOCALE_S2359, "PM"},
      {1033, LOCALE_SLANGUAGE, "English (United States)"}, {1031, LOCALE_SENGLANGUAGE, "German"},
      {1034, LOCALE_SENGLANGUAGE, "Spanish"}, {3082, LOCALE_SABBREVLANGNAME, "ESN"},
      {1036, LOCALE_SMONTHNAME1 + 1, "f\xC3\xA9vrier"}, {1031, LOCALE_SDAYNAME7, "Sonntag"},
      {1033, LOCALE_SABBREVDAYNAME1, "Mon"}, {1033, LOCALE_ILANGUAGE, "0409"},
      {1033, LOCALE_SISO639LANGNAME, "en"}, {1031, LOCALE_SISO3166CTRYNAME, "DE"},
      {1033 | LOCALE_NOUSEROVERRIDE, LOCALE_SDECIMAL, "."},
      {1031, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE, ","},
      {3079, LOCALE_SDECIMAL, ","},  // Austria: German data
      {1049, LOCALE_SDECIMAL, "."},  // no data built in: English formats
      {LOCALE_INVARIANT, LOCALE_SSHORTDATE, "MM/dd/yyyy"},
  };
  // clang-format on
  for (const Row& row : rows) {
    // Filled beforehand so that a call which writes nothing can't pass as one that wrote text.
    char buf[64] = "x";
    int n = GetLocaleInfo(row.lcid, row.type, buf, sizeof buf);
    // Counts bytes and not letters: the accented French month takes 8 bytes in UTF-8, so 9 are
    // expected.
    EXPECT_EQ(n, static_cast<int>(strlen(row.text)) + 1) << row.lcid << "/" << row.type;
    EXPECT_STREQ(buf, row.text) << row.lcid << "/" << row.type;
  }
}

TEST(Locale, InfoBufferRules) {
  // A size of 0 asks for the space needed: 8 characters of M/d/yyyy plus the terminator.
  EXPECT_EQ(GetLocaleInfo(1033, LOCALE_SSHORTDATE, nullptr, 0), 9);
  char small[4] = "abc";
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfo(1033, LOCALE_SSHORTDATE, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The last error now has to change from the buffer code to the flags code, so no reset is
  // needed.
  EXPECT_EQ(GetLocaleInfo(1033, 0x7777, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  DWORD number = 0;
  // With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD instead of text, and the result
  // is its 4 bytes.
  EXPECT_EQ(GetLocaleInfo(1031, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&number),
                          sizeof number),
            4);
  EXPECT_EQ(number, 0x407u);
}

TEST(Locale, DatePictures) {
  SYSTEMTIME sunday = Make(2004, 3, 7, 13, 5, 9);
  sunday.wDayOfWeek = 3;  // ignored: the day of week is computed
  struct Row {
    LCID lcid;
    DWORD flags;
    // Null picks the picture of the locale, the short one when flags is 0. In a given picture,
    // quoted text is copied, a doubled quote stands for one quote, an unclosed quote runs to the
    // end, and letters that are no date codes, such as hh:mm, pass through.
    const char* format;
    const char* text;
  } rows[] = {
      {1033, 0, "dd.MM.yyyy", "07.03.2004"},
      {1033, 0, "d/M/yy", "7/3/04"},
      {1033, 0, "y", "4"},
      {1033, 0, "dddd, MMMM dd, yyyy", "Sunday, March 07, 2004"},
      {1033, 0, "ddd MMM", "Sun Mar"},
      {1033, 0, "'Day' d", "Day 7"},
      {1033, 0, "'It''s' yyyy", "It's 2004"},
      {1033, 0, "hh:mm 'x", "hh:mm x"},
      {1033, DATE_SHORTDATE, nullptr, "3/7/2004"},
      {1033, DATE_LONGDATE, nullptr, "Sunday, March 07, 2004"},
      {1033, 0, nullptr, "3/7/2004"},
      {1031, DATE_SHORTDATE, nullptr, "07.03.2004"},
      {1031, DATE_LONGDATE, nullptr, "Sonntag, 7. M\xC3\xA4rz 2004"},
      {1041, DATE_SHORTDATE, nullptr, "2004/03/07"},
      {3082, DATE_LONGDATE, nullptr, "domingo, 07 de marzo de 2004"},
      {2057, DATE_SHORTDATE, nullptr, "07/03/2004"},
  };
  for (const Row& row : rows) {
    char buf[64];
    int n = GetDateFormat(row.lcid, row.flags, &sunday, row.format, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(row.text)) + 1) << (row.format ? row.format : "(locale)");
    EXPECT_STREQ(buf, row.text);
  }
  char buf[64];
  // Ten characters and the terminator; the next call offers 5 bytes and must fail.
  EXPECT_EQ(GetDateFormat(1033, 0, &sunday, "dd.MM.yyyy", nullptr, 0), 11);
  EXPECT_EQ(GetDateFormat(1033, 0, &sunday, "dd.MM.yyyy", buf, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // 2003 has no February 29. The picture asks for the day alone, yet the whole date is checked.
  SYSTEMTIME bad = Make(2003, 2, 29);
  EXPECT_EQ(GetDateFormat(1033, 0, &bad, "d", buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A flag that picks a locale picture conflicts with a picture given by the caller.
  EXPECT_EQ(GetDateFormat(1033, DATE_SHORTDATE, &sunday, "d", buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // A null time means now, so no more than a positive length can be expected.
  EXPECT_GT(GetDateFormat(1033, DATE_SHORTDATE, nullptr, nullptr, buf, sizeof buf), 0);  // today
}

TEST(Locale, TimePictures) {
  SYSTEMTIME afternoon = Make(2004, 3, 7, 13, 5, 9), night = Make(2004, 3, 7, 0, 30, 0);
  struct Row {
    LCID lcid;
    // A flag removes the separator along with the field: TIME_NOSECONDS turns h:mm:ss tt into 1:05
    // PM, and TIME_NOTIMEMARKER also drops the space beside the marker. TIME_FORCE24HOURFORMAT
    // makes hh print 13.
    DWORD flags;
    // The 12-hour clock has two edges to cover: 13 becomes 1 PM, and hour 0 becomes 12 AM, not 0.
    const SYSTEMTIME* time;
    const char* format;
    const char* text;
  } rows[] = {
      {1033, 0, &afternoon, "HH:mm:ss", "13:05:09"},
      {1033, 0, &afternoon, "h:mm tt", "1:05 PM"},
      {1033, 0, &afternoon, "hh:mm:ss t", "01:05:09 P"},
      {1033, 0, &afternoon, "H 'h' m 'min'", "13 h 5 min"},
      {1033, 0, &night, "h:mm tt", "12:30 AM"},
      {1033, 0, &night, "HH:mm", "00:30"},
      {1033, 0, &afternoon, nullptr, "1:05:09 PM"},
      {1033, TIME_NOSECONDS, &afternoon, nullptr, "1:05 PM"},
      {1033, TIME_NOTIMEMARKER, &afternoon, nullptr, "1:05:09"},
      {1033, TIME_NOMINUTESORSECONDS, &afternoon, nullptr, "1 PM"},
      {1033, TIME_FORCE24HOURFORMAT, &afternoon, "hh:mm", "13:05"},
      {1041, TIME_NOTIMEMARKER, &afternoon, "tt h:mm", "1:05"},
      {1031, 0, &afternoon, nullptr, "13:05:09"},
      {1031, TIME_NOSECONDS, &afternoon, nullptr, "13:05"},
      {1040, 0, &afternoon, nullptr, "13.05.09"},
  };
  for (const Row& row : rows) {
    char buf[64];
    int n = GetTimeFormat(row.lcid, row.flags, row.time, row.format, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(row.text)) + 1) << (row.format ? row.format : "(locale)") << " " << row.flags;
    EXPECT_STREQ(buf, row.text);
  }
  // Hour 24 is out of range; midnight is hour 0.
  SYSTEMTIME bad = Make(2004, 3, 7, 24);
  char buf[32];
  EXPECT_EQ(GetTimeFormat(1033, 0, &bad, nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetTimeFormat(1033, 0, &afternoon, nullptr, nullptr, 0), 11);
}
