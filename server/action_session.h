// One connection of the action protocol (inside the server only): the
// request, the login and the handlers of the four requests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "action_protocol.h"
#include "config.h"

namespace action {

class Session {
 public:
  explicit Session(ConnectionContext* context)
      : transfer_(*context->transfer),
        config_(*context->config),
        socket_(context->socket),
        address_(context->address) {}
  void Run();

 private:
  friend class SubmitRun;
  bool ReadRequest();
  bool RequestText(DWORD offset, size_t length, std::string& text) const;
  bool Login();
  void Submit();
  void Delete();
  void Status();
  void Edit();
  BYTE FindStatus(bool incoming, DWORD number);
  BYTE DeleteForAction(bool incoming, bool forced, DWORD number);
  BYTE EditForAction(bool incoming, DWORD number, const BYTE* edit);

  void SendBytes(const void* bytes, size_t size);
  void Answer(BYTE oper, BYTE stat, DWORD number, BYTE status, BYTE expected = 0);
  bool ReceiveExact(void* buffer, size_t size);
  ssize_t ReceiveSome(void* buffer, size_t size);
  void ReadEndMark();
  void Log(DWORD type, UINT id, ...);

  CTransfer& transfer_;
  CConfig& config_;
  int socket_;
  std::string address_;
  BYTE request_[kRequestLimit] = {};
  size_t received_ = 0;
  // Login: the user name of the request (for ownership), whether it was a
  // user login, and the class.
  std::string user_;
  bool userLogin_ = false;
  bool logins_ = false;
  DWORD accessClass_ = 0;
};

}  // namespace action
