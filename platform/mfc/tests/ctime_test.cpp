// CTime and CTimeSpan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mfc/afx.h"
#include "qeltest/expect_raise.h"

namespace {

// Runs the tests of this file in a fixed time zone.
class CTimeTest : public ::testing::Test {
 protected:
  // The time zone belongs to the whole process, so the old value is saved here and put back in
  // TearDown for the tests that follow.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    saved_ = tz != nullptr ? tz : "";
    // An unset variable and an empty one both save as "", so this flag tells TearDown which state
    // to restore.
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    // The C library takes up the changed variable when tzset is called.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

}  // namespace

TEST_F(CTimeTest, FieldsAndConversions) {
  CTime t(2004, 2, 29, 13, 5, 9);
  EXPECT_EQ(t.GetTime(), 1078059909);
  EXPECT_EQ(t.GetYear(), 2004);
  EXPECT_EQ(t.GetMonth(), 2);
  EXPECT_EQ(t.GetDay(), 29);
  EXPECT_EQ(t.GetHour(), 13);
  EXPECT_EQ(t.GetMinute(), 5);
  EXPECT_EQ(t.GetSecond(), 9);
  // Days count from 1 for Sunday here, while SYSTEMTIME below counts from 0.
  EXPECT_EQ(t.GetDayOfWeek(), 1);  // a Sunday
  SYSTEMTIME st;
  ASSERT_TRUE(t.GetAsSystemTime(st));
  EXPECT_EQ(st.wYear, 2004);
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(CTime(st), t);
  FILETIME ft;
  ASSERT_TRUE(t.GetAsFILETIME(ft));
  EXPECT_EQ(CTime(ft), t);
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100-nanosecond steps from 1601. The seconds between 1601 and 1970 are added
  // before scaling by ten million.
  EXPECT_EQ(v, (1078059909ULL + 11644473600ULL) * 10000000ULL);
  // DOS date 2000-01-01, time 12:30:10.
  EXPECT_EQ(CTime(static_cast<WORD>((20 << 9) | (1 << 5) | 1), static_cast<WORD>((12 << 11) | (30 << 5) | 5)),
            CTime(2000, 1, 1, 12, 30, 10));
  EXPECT_RAISES(CTime(2004, 13, 1, 0, 0, 0), CInvalidArgException);
  EXPECT_RAISES(CTime(1800, 1, 1, 0, 0, 0), CInvalidArgException);
  EXPECT_GT(CTime::GetCurrentTime().GetTime(), 1700000000);
}

TEST_F(CTimeTest, FormatWithTheOriginalRuntimeCodes) {
  CTime t(2003, 7, 4, 9, 8, 7);
  struct Case {
    const char* fmt;
    const char* want;
  };
  // The '#' flag drops leading zeros, so day 04 prints as 4. "%j" is the day of the year: 181 days
  // up to the end of June plus 4 give 185. An unknown code such as "%Q" yields nothing.
  const Case cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2003-07-04 09:08:07"},
      {"%#d.%#m.%y %#H", "4.7.03 9"},
      {"%c", "07/04/03 09:08:07"},
      {"%x|%X", "07/04/03|09:08:07"},
      {"%A %a %B %b %j %p %I", "Friday Fri July Jul 185 AM 09"},
      {"%#x", "Friday, July 04, 2003"},
      {"100%%", "100%"},
      {"%Q|", "|"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(t.Format(c.fmt), c.want) << c.fmt;
  // Local time and GMT agree only because the fixture sets the zone to UTC.
  EXPECT_STREQ(t.FormatGmt("%H:%M"), "09:08");
}

TEST_F(CTimeTest, ArithmeticAndSpans) {
  CTime a(2003, 7, 4, 9, 0, 0);
  CTime b = a + CTimeSpan(1, 2, 3, 4);
  CTimeSpan d = b - a;
  // 1 day, 2 hours, 3 minutes and 4 seconds are 86400 + 7200 + 180 + 4 seconds.
  EXPECT_EQ(d.GetTotalSeconds(), 93784);
  EXPECT_EQ(d.GetDays(), 1);
  EXPECT_EQ(d.GetHours(), 2);
  EXPECT_EQ(d.GetMinutes(), 3);
  EXPECT_EQ(d.GetSeconds(), 4);
  // The totals cover the whole span, 24 + 2 hours, whereas GetHours gives what is left after full
  // days.
  EXPECT_EQ(d.GetTotalHours(), 26);
  EXPECT_EQ(d.GetTotalMinutes(), 1563);
  EXPECT_TRUE(b > a);
  EXPECT_EQ(b - d, a);
  struct Case {
    LONGLONG seconds;
    const char* fmt;
    const char* want;
  };
  // "%D" prints all the days without wrapping, so 400 stays 400, while the smaller units are
  // remainders padded to two digits.
  const Case cases[] = {
      {93784, "%D %H %M %S %%", "1 02 03 04 %"},
      {59, "%H:%M:%S", "00:00:59"},
      {86400 * 400 + 3600 * 23, "%D days %H h", "400 days 23 h"},
      {5, "%X%S", "05"},  // an unknown code yields nothing
  };
  for (const Case& c : cases) EXPECT_STREQ(CTimeSpan(c.seconds).Format(c.fmt), c.want) << c.fmt;
}
