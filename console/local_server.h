// The server program on the console's own machine: its state, its
// installation and start, its stop and removal. With a service manager
// (systemd) the state is the unit's; without one, a process whose
// executable is the server program beside the console counts as running.
#pragma once

#include <string>

namespace console {

inline constexpr const char* kServerServiceName = "Tamix Foundation Class - Network Server";

// 1 stopped, 2 start pending, 3 stop pending, 4 running (service manager
// states); 0 when the process list cannot be read.
int LocalServerState(const std::string& serverProgram);
// Runs "<server> -install" (absolute path, no shell, no waiting).
bool RunServerProgram(const std::string& serverProgram);
// mode 1: stop and remove; other modes: stop only.
bool StopServer(const std::string& serverProgram, int mode);

}  // namespace console
