// Wrapping of a log text line (used by CCdxLog::EventToString).
#pragma once

#include <string>

#include "win32/types.h"

namespace cdx {

// Blanks at the start of every continuation line.
constexpr DWORD kLogIndent = 31;

// Wraps one log line: the first output line takes at most `width`
// characters, each continuation line 31 blanks and at most width - 31 more.
// Lines break at the last word start within the limit, else hard at the
// limit. Every output line ends in CR LF. Width 0xFFFFFFFF: no wrapping.
QEL_EXPORT std::string WrapLogLine(const std::string& line, DWORD width);

}  // namespace cdx
