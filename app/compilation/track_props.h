// The in-place attribute editor of the target tree (the state of CTProp
// without its window): the attribute flag word of a target or track row
// with its check boxes, and the catalogue number or ISRC checked when the
// editor commits; and the fold and unfold steps both in-place editors share.
#pragma once

#include <string>

#include "win32/types.h"

namespace compilation {

// Controls of the attribute editor.
enum PropControl : int {
  kPropCopyPermitted = 7054,  // track: bit 30
  kPropPreEmphasis = 7055,    // track: bit 31
  kPropCdText = 7038,         // target: 0x800000
  kPropJobOption = 7033,      // target: 0x4000000
  kPropCutToCapacity = 6817,  // target: 0x1000000
  kPropCdMaximum = 6818,      // target: 0x2000000
};

// The bit a check box stands for (0 for another control).
DWORD PropControlBit(int control);

class CTPropState {
 public:
  static constexpr DWORD kRowTarget = 2, kRowTrack = 5;
  static constexpr DWORD kCatalogBit = 0x400000;
  static constexpr DWORD kIsrcBit = 0x1000000;

  void Init(DWORD rowKind, DWORD flags, const std::string& text);
  // A check box was clicked: its bit toggles in the flag word.
  void Toggle(int control);
  // Whether a check box is enabled (6817 and 6818 exclude each other).
  bool Enabled(int control) const;
  bool Checked(int control) const { return (m_flags & PropControlBit(control)) != 0; }
  // The flag edit changed: the boxes follow the edited word.
  void SetFlags(DWORD flags) { m_flags = flags; }
  void SetText(const std::string& text) { m_text = text; }

  // The commit of a confirmed edit: the text is checked against the row's
  // kind. False when an ISRC of twelve characters has the wrong shape: the
  // editor then stays open with the text and nothing is handed to the tree.
  bool Commit();

  DWORD Flags() const { return m_flags; }
  const std::string& Text() const { return m_text; }
  DWORD RowKind() const { return m_rowKind; }

 private:
  DWORD m_rowKind = kRowTrack;
  DWORD m_flags = 0;
  std::string m_text;
};

// One 10 ms step of unfolding (grow) or folding (shrink) by 10 pixels in
// each direction, stopping at `target`; true when the size was reached.
bool AnimationStep(int& width, int& height, int targetWidth, int targetHeight);

}  // namespace compilation
