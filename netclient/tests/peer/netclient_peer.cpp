// The second process of the client library's tests. It loads libqelnc.so
// from the folder given first and runs one role:
//   host  - starts the broker, prints its result, waits until its standard
//           input ends, stops the broker and prints that result;
//   start - starts the broker, prints the result and sleeps (to be killed);
//   stop  - prints the result of a stop from this process.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
template <class F>
F Symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  F f;
  std::memcpy(&f, &address, sizeof f);
  return f;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen((std::string(argv[1]) + "/libqelnc.so").c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto start = Symbol<int (*)()>(library, "QELNetStartService");
  auto stop = Symbol<int (*)()>(library, "QELNetStopService");
  const std::string role = argv[2];
  if (role == "host" || role == "start") {
    std::printf("start %d\n", start());
    std::fflush(stdout);
    if (role == "start") {
      for (;;) pause();
    }
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    std::printf("stop %d\n", stop());
  } else if (role == "stop") {
    std::printf("stop %d\n", stop());
  }
  std::fflush(stdout);
  dlclose(library);
  return 0;
}
