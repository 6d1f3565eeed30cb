// CTime: an absolute time in whole seconds since 1 January 1970 UTC (64-bit);
// its calendar fields are those of local time. CTimeSpan: a signed number
// of seconds.
//
// Archive form of both: the 64-bit seconds value, little-endian (8 bytes).
#pragma once

#include <ctime>

#include "mfc/cstring.h"
#include "win32/types.h"

class CArchive;

class QEL_EXPORT CTimeSpan {
 public:
  CTimeSpan() noexcept : m_timeSpan(0) {}
  CTimeSpan(LONGLONG seconds) noexcept : m_timeSpan(seconds) {}
  CTimeSpan(LONG lDays, int nHours, int nMins, int nSecs) noexcept;

  LONGLONG GetDays() const noexcept { return m_timeSpan / 86400; }
  LONGLONG GetTotalHours() const noexcept { return m_timeSpan / 3600; }
  LONG GetHours() const noexcept { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
  LONGLONG GetTotalMinutes() const noexcept { return m_timeSpan / 60; }
  LONG GetMinutes() const noexcept { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
  LONGLONG GetTotalSeconds() const noexcept { return m_timeSpan; }
  LONG GetSeconds() const noexcept { return static_cast<LONG>(m_timeSpan - GetTotalMinutes() * 60); }
  LONGLONG GetTimeSpan() const noexcept { return m_timeSpan; }

  // "%D" days, "%H" hours (00-23), "%M" minutes and "%S" seconds (two
  // digits each), "%%" a percent sign; any other "%x" yields nothing.
  CString Format(LPCTSTR pszFormat) const;
  CString Format(UINT nFormatID) const;

  CTimeSpan operator+(CTimeSpan other) const noexcept { return CTimeSpan(m_timeSpan + other.m_timeSpan); }
  CTimeSpan operator-(CTimeSpan other) const noexcept { return CTimeSpan(m_timeSpan - other.m_timeSpan); }
  CTimeSpan& operator+=(CTimeSpan other) noexcept {
    m_timeSpan += other.m_timeSpan;
    return *this;
  }
  CTimeSpan& operator-=(CTimeSpan other) noexcept {
    m_timeSpan -= other.m_timeSpan;
    return *this;
  }
  bool operator==(CTimeSpan other) const noexcept { return m_timeSpan == other.m_timeSpan; }
  bool operator!=(CTimeSpan other) const noexcept { return m_timeSpan != other.m_timeSpan; }
  bool operator<(CTimeSpan other) const noexcept { return m_timeSpan < other.m_timeSpan; }
  bool operator>(CTimeSpan other) const noexcept { return m_timeSpan > other.m_timeSpan; }
  bool operator<=(CTimeSpan other) const noexcept { return m_timeSpan <= other.m_timeSpan; }
  bool operator>=(CTimeSpan other) const noexcept { return m_timeSpan >= other.m_timeSpan; }

 private:
  LONGLONG m_timeSpan;
};

class QEL_EXPORT CTime {
 public:
  static CTime GetCurrentTime();
  static BOOL IsValidFILETIME(const FILETIME& ft);

  CTime() noexcept : m_time(0) {}
  CTime(LONGLONG time) noexcept : m_time(time) {}
  // Local date and time; nDST < 0 lets the system decide daylight saving,
  // 0 standard time, > 0 daylight time. Fields out of range raise
  // CInvalidArgException.
  CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);
  CTime(WORD wDosDate, WORD wDosTime, int nDST = -1);
  // A SYSTEMTIME holds local time.
  CTime(const SYSTEMTIME& st, int nDST = -1);
  // A FILETIME holds UTC in 100-ns units since 1601.
  CTime(const FILETIME& ft, int nDST = -1);

  LONGLONG GetTime() const noexcept { return m_time; }
  // Local calendar fields; -1 for a time the system cannot convert.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  // 1 = Sunday .. 7 = Saturday.
  int GetDayOfWeek() const;

  // Null when the time cannot be converted.
  struct tm* GetLocalTm(struct tm* ptm) const;
  struct tm* GetGmtTm(struct tm* ptm) const;
  BOOL GetAsSystemTime(SYSTEMTIME& st) const;
  BOOL GetAsFILETIME(FILETIME& ft) const;

  // strftime codes as the original platform's runtime reads them: "%#"
  // removes leading zeros of a number, "%c", "%x" and "%X" give the short
  // forms "%m/%d/%y %H:%M:%S", "%m/%d/%y" and "%H:%M:%S", "%#c" and "%#x"
  // the long forms. Empty for a time that cannot be converted.
  CString Format(LPCTSTR pszFormat) const;
  CString Format(UINT nFormatID) const;
  CString FormatGmt(LPCTSTR pszFormat) const;
  CString FormatGmt(UINT nFormatID) const;

  CTimeSpan operator-(CTime other) const noexcept { return CTimeSpan(m_time - other.m_time); }
  CTime operator-(CTimeSpan span) const noexcept { return CTime(m_time - span.GetTimeSpan()); }
  CTime operator+(CTimeSpan span) const noexcept { return CTime(m_time + span.GetTimeSpan()); }
  CTime& operator+=(CTimeSpan span) noexcept {
    m_time += span.GetTimeSpan();
    return *this;
  }
  CTime& operator-=(CTimeSpan span) noexcept {
    m_time -= span.GetTimeSpan();
    return *this;
  }
  bool operator==(CTime other) const noexcept { return m_time == other.m_time; }
  bool operator!=(CTime other) const noexcept { return m_time != other.m_time; }
  bool operator<(CTime other) const noexcept { return m_time < other.m_time; }
  bool operator>(CTime other) const noexcept { return m_time > other.m_time; }
  bool operator<=(CTime other) const noexcept { return m_time <= other.m_time; }
  bool operator>=(CTime other) const noexcept { return m_time >= other.m_time; }

 private:
  LONGLONG m_time;
};

QEL_EXPORT CArchive& operator<<(CArchive& ar, CTime time);
QEL_EXPORT CArchive& operator>>(CArchive& ar, CTime& rtime);
QEL_EXPORT CArchive& operator<<(CArchive& ar, CTimeSpan span);
QEL_EXPORT CArchive& operator>>(CArchive& ar, CTimeSpan& rspan);
