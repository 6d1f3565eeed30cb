/*
 * Keeps the attribute editor's rules free of any window. Init loads a row's flag word and text,
 * Toggle flips bits that Enabled permits for that row kind, and Commit settles the text and its
 * presence bit before the result is read back. AnimationStep is independent of that state.
 */
#include "compilation/track_props.h"

#include <algorithm>

namespace compilation {

DWORD PropControlBit(int control) {
  switch (control) {
    case kPropCopyPermitted: return 0x40000000u;
    case kPropPreEmphasis: return 0x80000000u;
    case kPropCdText: return 0x800000u;
    case kPropJobOption: return 0x4000000u;
    case kPropCutToCapacity: return 0x1000000u;
    case kPropCdMaximum: return 0x2000000u;
    default: return 0;
  }
}

void CTPropState::Init(DWORD rowKind, DWORD flags, const std::string& text) {
  m_rowKind = rowKind;
  m_flags = flags;
  m_text = text;
}

// A control that is disabled or unknown leaves the word as it is.
void CTPropState::Toggle(int control) {
  if (!Enabled(control)) return;
  m_flags ^= PropControlBit(control);
}

bool CTPropState::Enabled(int control) const {
  const bool target = m_rowKind == kRowTarget;
  switch (control) {
    case kPropCopyPermitted:
    case kPropPreEmphasis: return !target;
    case kPropCdText:
    case kPropJobOption: return target;
    // The two boxes lock each other, so the ticked one must be cleared before the other can be
    // chosen.
    case kPropCutToCapacity: return target && !(m_flags & PropControlBit(kPropCdMaximum));
    case kPropCdMaximum: return target && !(m_flags & PropControlBit(kPropCutToCapacity));
    default: return false;
  }
}

bool CTPropState::Commit() {
  if (m_rowKind == kRowTarget) {
    // A catalogue number has 13 characters; anything else is dropped.
    if (m_text.size() == 13) {
      m_flags |= kCatalogBit;
    } else {
      m_text.clear();
      m_flags &= ~kCatalogBit;
    }
    return true;
  }
  if (m_text.size() == 12) {
    // Country (two letters A-Z), owner (three), year (two) and designation
    // (five digits): characters 7 to 12 are digits.
    const bool letters = std::all_of(m_text.begin(), m_text.begin() + 2, [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool digits = std::all_of(m_text.begin() + 6, m_text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Leaving before any member changes keeps the typed text in the editor for correction.
    if (!letters || !digits) return false;
    // The same bit value means cut to capacity on a target row, so it can only be read together
    // with the row kind.
    m_flags |= kIsrcBit;
    return true;
  }
  m_text.clear();
  m_flags &= ~kIsrcBit;
  return true;
}

bool AnimationStep(int& width, int& height, int targetWidth, int targetHeight) {
  auto step = [](int& v, int target) {
    // Clamping handles the last partial step: 35 towards 50 gives 45, then 50.
    if (v < target) v = std::min(v + 10, target);
    else if (v > target) v = std::max(v - 10, target);
  };
  step(width, targetWidth);
  step(height, targetHeight);
  return width == targetWidth && height == targetHeight;
}

}  // namespace compilation
