// A fake HTTP server on the loopback interface (testing/http_fake.py run by
// python3) for tests of HTTP clients: it answers from a list of routes and
// records every request line and its headers.
#pragma once

#include <string>
#include <vector>

namespace qeltest {

struct HttpRoute {
  std::string match;  // text that the request target contains
  int status = 200;
  std::string body;
  bool once = false;  // used for one request only
};

struct HttpRequest {
  std::string line;                                          // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string Header(const std::string& name) const;         // "" when absent
};

class HttpFake {
 public:
  // Starts the server in `folder` (its files go there). Throws
  // std::runtime_error when python3 is missing or the server does not start.
  HttpFake(const std::string& folder, const std::vector<HttpRoute>& routes);
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  int Port() const { return port_; }
  // Replaces the routes (and forgets which were used).
  void SetRoutes(const std::vector<HttpRoute>& routes);
  // The requests received so far, in order.
  std::vector<HttpRequest> Requests() const;
  void ClearRequests();

 private:
  std::string folder_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace qeltest
