// The server program on the console's own machine: its state, its start,
// its stop and removal. With a service manager (systemd) the server is the
// installed unit and the state is the unit's. Without one the console runs
// the server itself, in the background under the console's user, on the
// server folder of the program beside the console; the state is whether a
// server runs on that folder, and the stop reaches the server of that
// folder only.
#pragma once

#include <functional>
#include <string>

namespace console {

inline constexpr const char* kServerServiceName = "Tamix Foundation Class - Network Server";

// 1 stopped, 2 start pending, 3 stop pending, 4 running (service manager
// states); 0 when the process list cannot be read.
int LocalServerState(const std::string& serverProgram);

// What a command of the server program wrote on its error stream when it
// failed (or, without any, its exit code).
using LocalServerFailure = std::function<void(const std::string& text)>;

// Installs and starts the server ("<server> -install") with a service
// manager; without one starts "<server> -alone" in the background. Returns
// an empty text when the program started, else why not. Without waiting:
// when the command ends later with a failure (an installation that wrote an
// error, a server that could not start), `failed` hears what it said; it
// runs on the thread of the event loop, and only when given.
std::string RunServerProgram(const std::string& serverProgram, const LocalServerFailure& failed = nullptr);

// mode 1: stop and remove; other modes: stop only. With a service manager
// the unit is stopped (and removed with "<server> -remove"); without one
// "<server> -stop" or "<server> -remove" stops the server of the folder.
// Returns an empty text when the stop was sent, else why not; `failed` as
// above.
std::string StopServer(const std::string& serverProgram, int mode, const LocalServerFailure& failed = nullptr);

// The server folder of the program: QEL_SERVER_DIR when set, else the
// program's folder (as the server takes it).
std::string ServerFolderOf(const std::string& serverProgram);

}  // namespace console
