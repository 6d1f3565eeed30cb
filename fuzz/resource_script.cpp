// Harness: a resource script (dialogs, menus, accelerators, toolbars,
// images, string tables) parsed by the window layer's reader.
#include <cstdint>
#include <string>

#include "ui/rcscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelui::RcScript script;
  std::string error;
  script.Parse(std::string(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
