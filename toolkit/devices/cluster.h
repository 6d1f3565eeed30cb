// The set of units of a writer cluster that take part in a job, and the slot
// ranges of a disc changer.
#pragma once

#include "win32/windows.h"

class QEL_EXPORT CCdxActiveCluster {
 public:
  CCdxActiveCluster() = default;
  // The first n units active (n above 32 counts as 32).
  explicit CCdxActiveCluster(unsigned long n) { SetTotActiveUnit(static_cast<DWORD>(n > 32 ? 32 : n)); }

  BOOL IsUnitActive(DWORD unit) const { return unit < 32 && ((m_units >> unit) & 1u) ? TRUE : FALSE; }
  BOOL IsAnyUnitActive() const { return m_units != 0 ? TRUE : FALSE; }
  void ActivateUnit(DWORD unit) {
    if (unit < 32) m_units |= 1u << unit;
  }
  void DeactivateUnit(DWORD unit) {
    if (unit < 32) m_units &= ~(1u << unit);
  }
  // The set becomes the first n units less those that were active.
  void ReverseStatus(DWORD n) {
    if (n > 32) return;
    m_units = FirstUnits(n) & ~m_units;
  }
  void SetTotActiveUnit(DWORD n) { m_units = FirstUnits(n >= 32 ? 32 : n); }
  DWORD GetTotActiveUnit() const { return static_cast<DWORD>(__builtin_popcount(m_units)); }

  DWORD Mask() const { return m_units; }
  void SetMask(DWORD mask) { m_units = mask; }

 private:
  static DWORD FirstUnits(DWORD n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }
  DWORD m_units = 0;
};

class QEL_EXPORT CCdxCDChangerRange {
 public:
  BOOL MainSet(DWORD first, DWORD second) {
    m_main[0] = first;
    m_main[1] = second;
    return TRUE;
  }
  BOOL MainGet(DWORD& first, DWORD& second) const {
    first = m_main[0];
    second = m_main[1];
    return TRUE;
  }
  BOOL RejectSet(DWORD first, DWORD second) {
    m_reject[0] = first;
    m_reject[1] = second;
    return TRUE;
  }
  BOOL RejectGet(DWORD& first, DWORD& second) const {
    first = m_reject[0];
    second = m_reject[1];
    return TRUE;
  }
  BOOL RejectIsValid() const {
    return m_reject[0] != 0 && m_reject[0] != 0xFFFFFFFFu && m_reject[1] != 0xFFFFFFFFu ? TRUE : FALSE;
  }

 private:
  DWORD m_main[2] = {1, 0};
  DWORD m_reject[2] = {0, 0};
};
