// The version query to the update service: the installed version and the
// service's login go out scrambled in a form POST; the answer page's meta
// tags say whether a newer version exists and where it is.
#pragma once

#include <cstddef>
#include <string>

// Results of UpdateQuery.
enum UpdateQueryResult {
  kQueryNewVersion = 0,  // URL and version found are filled
  kQueryUpToDate = 1,
  kQueryNetwork = 3,  // name, connection, sending, receiving
  kQueryUnknown = 4,  // answer not understood, or another answer
  kQueryRefused = 5,  // the service answered -4
  kQueryBusy = 7,
};

// The biggest answer taken; an answer of this many bytes is a network
// failure.
constexpr size_t kQueryAnswerLimit = 20000;

// The form body: "Cversion=...&Cusername=...&Cpassword=..." with each value
// scrambled (the login serves as user name and password).
std::string UpdateQueryBody(const std::string& version, const std::string& login);

// Reads an answer page. Fills the version found and the URL (each cut at its
// buffer size, counted with the terminating zero as the caller's buffers
// are) and returns the query result.
int ParseUpdateAnswer(const std::string& page, std::string* url, size_t urlSize, std::string* versionFound,
                      size_t versionSize);

// Asks the service named by the update settings. The URL and version found
// are written as zero-terminated texts into the caller's buffers.
int UpdateQuery(const char* installedVersion, char* url, size_t urlSize, char* versionFound, size_t versionSize);
