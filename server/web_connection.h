// One web connection as the web server's handlers see it: the request head,
// the visitor, sends and receives with the idle limit.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "web.h"

struct WebConnection {
  CWeb& web;
  int socket;
  std::string address;  // the client's IPv4 address, dotted
  WebRequestHead head;
  std::string path;  // the request path with its percent escapes decoded once
  WebVisitor visitor;
  bool logins = false;  // `identification` 1 when the request began

  // Sends all bytes; false when the peer is gone.
  bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
  bool Send(const char* data, size_t size);
  // Appends one receive of at most `most` bytes; false on error, end of
  // the connection or when nothing came within the idle time.
  bool Receive(std::string& buffer, size_t most);

  // Message-log entry with the visitor's user name and address; the text
  // is the string table entry expanded with the arguments.
  void Log(DWORD type, UINT id, ...);
};

// "HTTP/1.0 302 OK" with the error number cookie and the location.
void SendErrorRedirect(WebConnection& connection, int number, const std::string& location);
// "HTTP/1.0 303 OK" to "/RELOGIN" with the session cookie cleared.
void SendRelogin(WebConnection& connection);
void HandleLogin(WebConnection& connection, const std::vector<std::string>& tokens);
void HandleLogout(WebConnection& connection);
// "SendJobParams": the admission answer as an error number.
void HandleJobParams(WebConnection& connection, const std::vector<std::string>& tokens);
// The multipart job upload; `body` holds the body bytes already received.
void HandleUpload(WebConnection& connection, std::string body);
// The administration forms; false when the path names none of them.
bool HandleForm(WebConnection& connection, const std::vector<std::string>& tokens);
// The admission number of a web job (0 accepted, 1-6 the refusals).
int WebJobError(WebConnection& connection, long long copies, long long mediumKind);
