// The scripting client's socket: one blocking IPv4 socket for the action
// protocol or for the discovery query, with the batch error code of each
// failing call.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelnet_script {

// Reads one answer to the discovery query: a server information record of
// 1,476 bytes whose address field holds a dotted address. Gives that address
// and the two lines the listing shows for the server; false for any other
// datagram.
bool ReadServerReply(const uint8_t* reply, size_t size, std::string* address, std::string* line);

class HSocket {
 public:
  // Discovery form: the query goes to 255.255.255.255 port 3700
  // (QEL_DISCOVERY_ADDRESS and QEL_DISCOVERY_PORT move it).
  HSocket();
  // Connection form: port in host order, address in network order.
  HSocket(uint16_t port, uint32_t address);
  HSocket(const HSocket&) = delete;
  HSocket& operator=(const HSocket&) = delete;

  void SetDebug(uint32_t debugLevel) { debug_ = (debugLevel & 0x1000) != 0; }

  int SocketOpen(int family, int type, int protocol);
  int SocketSetOpt(int option, const uint32_t* value, socklen_t length);
  int SocketBind();
  int SocketConnect();
  int SocketSend(const void* buffer, size_t size);
  // One receive of at most `capacity` bytes; a peer that sends nothing for
  // `timeoutMs` fails it with 306.
  int SocketReceive(void* buffer, size_t capacity, size_t* received, int timeoutMs = 120000);
  int SocketClose();
  // Sends the discovery query and prints every server that answers.
  int SocketBroadcast();

  bool Opened() const { return opened_; }

 private:
  bool debug_ = false;
  int fd_ = -1;
  bool opened_ = false;
  bool connected_ = false;
  sockaddr_in remote_{};
  sockaddr_in local_{};
};

}  // namespace qelnet_script
