/*
 * Maps the user's locale to one of four LCIDs by its primary language, so regional variants share
 * one result.
 */
#include "win32/program_language.h"

#include "win32/timeapi.h"

namespace win32 {

LCID ProgramLanguage() {
  switch (PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID()))) {
    case LANG_GERMAN: return 1031;
    case LANG_JAPANESE: return 1041;
    case LANG_SPANISH: return 3082;
    default: return 1033;
  }
}

}  // namespace win32
