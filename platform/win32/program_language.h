// The language of the programs whose texts come in German, English, Japanese
// and Spanish (the server, the network console, the updater).
#pragma once

#include "win32/types.h"

namespace win32 {

// 1031, 1041 or 3082 when the user's locale (LC_ALL, LC_MESSAGES, LANG: the
// first one set) names German, Japanese or Spanish; 1033 for any other.
QEL_EXPORT LCID ProgramLanguage();

}  // namespace win32
