// The library's exports: 28 functions with C linkage under their plain
// names, which callers bind by name after loading the library by file name.
// Nothing else leaves the library.
#pragma once

#include <cstdint>

// Default visibility keeps these symbols exported even when the build hides the rest, and C
// linkage leaves their names unmangled. Callers look functions up by name at run time, so no
// compiler or linker catches a changed parameter list: names, order and types have to stay as they
// are.
#define NETCLIENT_API __attribute__((visibility("default")))

extern "C" {

// Broker and channels.
NETCLIENT_API int QELNetStartService();
// The library's destructor calls this too, in the process that hosts the broker, before the login
// cache is cleared and the shared state closed.
NETCLIENT_API int QELNetStopService();
NETCLIENT_API int QELNetGetIdProcessService();
NETCLIENT_API int QELNetGetJobsInTransferring();
NETCLIENT_API void* QELNetOpenChannel();
NETCLIENT_API int QELNetCloseChannel(void* channel);
NETCLIENT_API int QELNetGetStatus(void* channel, int jobId);

// Server requests; "login" is host, port (0 = 3700), user name, password.
NETCLIENT_API int QELNetSendJob(void* channel, const char* host, unsigned short port, const char* user,
                                const char* password, const char* imagePath, const char* labelPath, const char* jobName,
                                int copies, int speed, int mediumKind, int imageKind, int async, int jobFlags,
                                int jobFlags2, int deleteImage);
NETCLIENT_API int QELNetSendStreamJob(void* channel, const char* host, unsigned short port, const char* user,
                                      const char* password, const char* imagePath, const char* labelPath,
                                      const char* jobName, int copies, int speed, int mediumKind, int imageKind,
                                      int jobFlags, int jobFlags2);
NETCLIENT_API int QELNetSendStreamData(void* channel, const void* data, int length);
NETCLIENT_API int QELNetAbortStreamData(void* channel);
NETCLIENT_API int QELNetDeleteJob(void* channel, const char* host, unsigned short port, const char* user,
                                  const char* password, int jobNumber, int force, int inTransfer);
NETCLIENT_API int QELNetPriorityJob(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, int jobNumber, int priority);
NETCLIENT_API int QELNetServerSetup(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, void* record, int write);
// Broadcast discovery sends the query twice per second of `seconds` and fails with a connection
// error when that is 0 or less. Counting goes on after the space runs out: with three servers and
// room for 2,600 bytes, two records of 1,272 bytes are written, while the count reaches 3 and the
// size needed 3,816.
NETCLIENT_API int QELNetEnumServers(void* channel, void* buffer, int size, int* needed, int* count, int seconds);
NETCLIENT_API int QELNetGetServer(void* channel, const char* host, unsigned short port, void* buffer, int size);
NETCLIENT_API int QELNetEnumServersRegistry(void* buffer, int size, int* needed, int* count);
NETCLIENT_API int QELNetEnumJobs(void* channel, const char* host, unsigned short port, const char* user,
                                 const char* password, void* buffer, int size, int* needed, int* count);
NETCLIENT_API int QELNetEnumWriters(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, void* buffer, int size, int* needed, int* count);
NETCLIENT_API int QELNetEnumUsersHosts(void* channel, const char* host, unsigned short port, const char* user,
                                       const char* password, void* buffer, int size, int* needed, int* count);
NETCLIENT_API int QELNetEnumLogs(void* channel, const char* host, unsigned short port, const char* user,
                                 const char* password, void* buffer, int size, int* needed, int* count);
NETCLIENT_API int QELNetEnableWriter(void* channel, const char* host, unsigned short port, const char* user,
                                     const char* password, int writerRow, int enable);
NETCLIENT_API int QELNetUserManagement(void* channel, const char* host, unsigned short port, const char* user,
                                       const char* password, const void* record);
NETCLIENT_API int QELNetGetUsermode(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password);
NETCLIENT_API int QELNetGetLastError(void* channel, const char* host, unsigned short port, const char* user,
                                     const char* password);
// The login is tried on the server first, so a refused one leaves an existing entry as it was.
// User and password must each have 1 to 15 bytes. Entries are keyed by resolved address without
// the port, and a repeated address overwrites its entry.
NETCLIENT_API int QELNetSetLoginInfo(const char* host, unsigned short port, const char* user, const char* password);
// The first byte of `user` selects the mode, so set it before the call. If non-zero, the given
// pair is checked, cut to 15 bytes each, and nothing is written back. If zero, the cached pair, or
// an empty one when none is cached, is checked; a cached pair is copied out only after the server
// accepts it, and both buffers then need 16 bytes.
NETCLIENT_API int QELNetGetLoginInfo(const char* host, unsigned short port, char* user, char* password);
NETCLIENT_API int QELNetCheckVersion(const char* version, char* url, int urlSize);

}  // extern "C"
