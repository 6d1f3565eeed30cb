// The resource script of a program whose texts come in German, English,
// Japanese and Spanish (the network console, the updater).
#pragma once

#include <string>

#include "win32/types.h"

namespace qelui {

// Loads "<folder>/<name><lcid>.rc" beside the program file for the user's
// language (win32::ProgramLanguage), the English script when that one is
// missing; null when neither loads (the reason in *error).
HINSTANCE RcLoadProgramModule(const std::string& programFile, std::string* error);

}  // namespace qelui
