// Which display the window tests run on: offscreen (the default of the
// window layer's test kit) or a real X display (the CTest entries labelled
// "xcb" run every window test program a second time under
// testing/xdisplay/with-display).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "qeltest/peer_tool.h"

namespace qeltest {

inline bool OnXDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::strcmp(platform, "xcb") == 0;
}

// Holds a key down on the X display's own keyboard (through the XTEST
// extension, as xdotool sends it) for the object's life. On a real display
// the window layer reads the modifier keys from the X server, which events
// made inside the program (QTest) do not reach; offscreen it does nothing.
// The key goes up again however the test ends, so that the next test on the
// same display starts with no key down.
class XKeyHeld {
 public:
  explicit XKeyHeld(const std::string& keysym) : keysym_(keysym) {
    held_ = OnXDisplay() && RunTool("xdotool keydown " + ShellQuote(keysym_)).Ok();
  }
  ~XKeyHeld() { Release(); }
  XKeyHeld(const XKeyHeld&) = delete;
  XKeyHeld& operator=(const XKeyHeld&) = delete;
  // False on an X display when the key could not be pressed.
  bool Ok() const { return held_ || !OnXDisplay(); }
  void Release() {
    if (held_) RunTool("xdotool keyup " + ShellQuote(keysym_));
    held_ = false;
  }

 private:
  std::string keysym_;
  bool held_ = false;
};

}  // namespace qeltest
