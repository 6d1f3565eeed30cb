// Socket helpers shared by the client library, the scripting client and the
// updater: host look-up, connecting with a time-out, whole sends and bounded
// receives over BSD sockets (IPv4, as the suite's wire formats carry IPv4
// address texts).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qelnet {

// Resolves a host the way the suite's network code does: a text whose first
// character is a digit is taken as a dotted IPv4 address (at most 15
// characters); otherwise the name is looked up and its first IPv4 address
// taken. Fills the address and its dotted text; false when neither works.
bool ResolveHost(const std::string& host, in_addr* address, std::string* dotted);

// True for a text of four decimal numbers 0-255 separated by dots.
bool IsDottedAddress(const std::string& text);

// The dotted text of an address ("%d.%d.%d.%d").
std::string DottedText(const in_addr& address);

// A TCP connection to the address and port, waiting at most `timeoutMs` for
// the connect to finish. The socket is blocking and close-on-exec; -1 on
// failure.
int ConnectWithTimeout(const in_addr& address, uint16_t port, int timeoutMs);

// How long a send waits for a peer that takes no more bytes: as long as the
// dialogues wait for a peer's next byte.
constexpr int kSendTimeoutMs = 60000;

// Asked while a send or receive waits (every kStopSliceMs): true ends the
// wait at once, so that a user's abort or a stopping service reaches a call
// whose peer has gone quiet.
using StopTest = std::function<bool()>;
constexpr int kStopSliceMs = 100;

// Sends all bytes (retrying short sends and interrupted calls, never raising
// SIGPIPE). False when the connection fails first, when the peer takes no
// byte for `timeoutMs` (-1: no limit; a peer that stops reading does not
// hold the sender for ever) or when `stop` says so.
bool SendAll(int fd, const void* data, size_t size, int timeoutMs = kSendTimeoutMs, const StopTest& stop = nullptr);

enum : long { kReceiveClosed = 0, kReceiveError = -1, kReceiveTimeout = -2, kReceiveStopped = -3 };

// Receives at most `size` bytes, waiting at most `timeoutMs` (-1: no limit)
// for the first one. The byte count, or kReceiveClosed, kReceiveError,
// kReceiveTimeout or (when `stop` said so while it waited) kReceiveStopped.
long ReceiveSome(int fd, void* data, size_t size, int timeoutMs, const StopTest& stop = nullptr);

// Sets the send and receive buffers of a socket.
void SetSocketBuffers(int fd, int bytes);

// Closes a socket; -1 is ignored.
void CloseSocket(int fd);

}  // namespace qelnet
