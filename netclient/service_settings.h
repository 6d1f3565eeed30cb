// Where the update service is found: the machine hive key
// "Software\Tamix\Updater", values "ServiceHost" (a host name or address,
// optionally with ":port"; port 80 otherwise) and "ServiceLogin" (the one
// value that serves as the service's user name and password, default
// "VerifyStamp"). Shared by the client library and the updater.
#pragma once

#include <cstdint>
#include <string>

struct UpdateServiceSettings {
  std::string host;
  uint16_t port = 80;
  std::string login = "VerifyStamp";
};

UpdateServiceSettings ReadUpdateServiceSettings();
