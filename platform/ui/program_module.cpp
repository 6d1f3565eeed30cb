/*
 * Tries the resource script of the user's language first, then script 1033 unless that one has
 * just failed; the last attempt decides the handle returned.
 */
#include "ui/program_module.h"

#include "ui/rcscript.h"
#include "win32/program_language.h"
#include "win32/resources.h"

namespace qelui {

HINSTANCE RcLoadProgramModule(const std::string& programFile, std::string* error) {
  const LCID language = win32::ProgramLanguage();
  HINSTANCE module = RcLoadModule(win32::ResourceScriptPathFor(programFile, language), error);
  if (module == nullptr && language != 1033)
    module = RcLoadModule(win32::ResourceScriptPathFor(programFile, 1033), error);
  return module;
}

}  // namespace qelui
