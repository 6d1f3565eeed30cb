// The desktop session's screen saver, held off while a program does work
// that must not be interrupted (as keeping the display required does).
#pragma once

#include <string>

namespace qelui {

// With `on`, asks the session's screen-saver service to stay off for
// `program`, giving `reason`; without, gives that back. The service drops
// the request when the process ends, however it ends. False when the
// session has no such service or it refused.
bool InhibitScreenSaver(bool on, const std::string& program, const std::string& reason);

}  // namespace qelui
