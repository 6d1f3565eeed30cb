// The network recorder: a network mastering server shown as one recorder
// of class 90. Writing sends a job to the server through the client library
// libqelnc.so (loaded by file name, bound by function name): a finished
// image file as one job, or an image streamed while it is produced, which
// the server receives as a native image (track data, archived layout,
// trailer). Without the client library no network recorder is listed and
// the rest of the toolkit works.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/raw_coder.h"
#include "core/toc.h"
#include "devices/image_recorder.h"
#include "devices/interfaces.h"
#include "mfc/collections.h"

class CCdxDeviceMgr;

constexpr UINT kCdxMsgNetFirst = 20816;
constexpr UINT kCdxMsgNetOther = 20834;
constexpr UINT kCdxMsgNetNoChannel = 20835;

// Results of CCdxNetInfo::TestServer.
enum ECdxNetError : DWORD {
  CdxNetNoLibrary = 1,
  CdxNetNoChannel = 2,
  CdxNetNoAnswer = 3,
  CdxNetLoginRefused = 4,
  CdxNetReachable = 5,
};

// A server's address and the login of a job: 164 bytes copied as a block
// (also the network record of a device record and of a medium).
struct QEL_EXPORT CCdxNetInfo {
  char m_ip[16];
  char m_hostName[51];
  char m_version[6];
  char m_serverName[51];
  char m_user[16];
  char m_password[16];
  WORD m_servicePort;
  BYTE m_padding[2];
  DWORD m_loginsRequired;

  CCdxNetInfo() { Clear(); }
  void Clear() { std::memset(this, 0, sizeof *this); }
  BOOL IsEmpty() const { return m_ip[0] == '\0'; }
  void SetIP(LPCSTR ip);
  void SetUserPassword(LPCSTR user, LPCSTR password);
  // 1 when the IP equals this record's and, for each pointer given, the
  // user resp. password too.
  BOOL FindIP(LPCSTR ip, LPCSTR user, LPCSTR password) const;
  // Fills the server fields from a 1,272-byte server record.
  void FromServerRecord(const BYTE* record);

  static ECdxNetError TestServer(LPCSTR host, LPCSTR port, LPCSTR user, LPCSTR password);
  // One record per server found by broadcast; 0 on failure.
  static BOOL EnumNetServers(CArray<CCdxNetInfo, CCdxNetInfo&>& servers);
};
static_assert(sizeof(CCdxNetInfo) == 164, "the network record is 164 bytes");

// The client library's entry points that the toolkit binds.
struct CCdxNetLibrary {
  using OpenChannelFn = void* (*)();
  using CloseChannelFn = int (*)(void*);
  using StartServiceFn = int (*)();
  using GetStatusFn = int (*)(void*, int);
  using SendJobFn = int (*)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*,
                            const char*, int, int, int, int, int, int, int, int);
  using SendStreamJobFn = int (*)(void*, const char*, unsigned short, const char*, const char*, const char*,
                                  const char*, const char*, int, int, int, int, int, int);
  using SendStreamDataFn = int (*)(void*, const void*, int);
  using AbortStreamDataFn = int (*)(void*);
  using EnumServersFn = int (*)(void*, void*, int, int*, int*, int);
  using EnumServersRegistryFn = int (*)(void*, int, int*, int*);
  using GetServerFn = int (*)(void*, const char*, unsigned short, void*, int);
  using EnumJobsFn = int (*)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*);

  // Binds an entry point by name; null when the library or the function is
  // missing.
  template <class F>
  static F Bind(HMODULE library, LPCSTR name) {
    if (library == nullptr) return nullptr;
    FARPROC address = GetProcAddress(library, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof address);
    std::memcpy(&f, &address, sizeof f);
    return f;
  }
  // Loads the library from the toolkit's folder; null when it is missing.
  static HMODULE Load();
};

// The result of a client-library call as the toolkit reports it: 0, -31
// and positive values succeed; any other value is logged (type 2, level 5)
// with its message, and fails.
QEL_EXPORT BOOL CdxNetReport(CCdxLog* log, LPCSTR source, LONG result);
// The message of a failure code.
QEL_EXPORT UINT CdxNetMessage(LONG result);

class QEL_EXPORT CCDNetImage : public CCdxCDWriter {
 public:
  CCDNetImage(CCdxDeviceMgr& manager, DWORD index, DWORD blocks, CCdxLog* log, HANDLE abort);
  ~CCDNetImage() override;

  // Registers the recorder as the writer maker of class 90.
  static void Register();

  DWORD UnitTot() override { return 1; }
  BOOL UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) override;
  BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD mode) override;
  BOOL MediumRelease(CCdxActiveCluster* eject) override;
  BOOL Control(DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return TRUE; }
  BOOL WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL askDrive) override;
  BOOL MediumGet(CCdxMedium& medium) override;
  BOOL MediumErase(DWORD, CCdxActiveCluster&) override { return TRUE; }
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                 CCdxActiveCluster& units) override;
  BOOL SessionWrite(BOOL begin, DWORD session) override;
  BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) override;
  BYTE* BufferGet(DWORD& blocks) override { return m_buffer.data(); }
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksWrite(BYTE* buffer, DWORD blocks) override;
  BOOL BufferLevel(DWORD& percent) override {
    percent = 0;
    return FALSE;
  }
  BOOL TrackWriteOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock&) override { return FALSE; }
  BOOL WriteClose(DWORD) override { return FALSE; }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return FALSE; }

  // The medium size and type a mount gives (exposed for tests).
  static void MountSize(DWORD& size, DWORD& type);
  // The two label files of a label text (after "//" cut at the start).
  static void SplitLabel(const CString& text, CString& first, CString& second);

 private:
  BOOL Report(LONG result) { return CdxNetReport(m_log, m_source, result); }
  BOOL BeginImageJob(DWORD method, DWORD jobFlags, const CString& first, const CString& second);
  BOOL BeginStreamJob(CCdxTOC& toc, DWORD method, DWORD jobFlags, const CString& first, const CString& second);
  BOOL EndStreamJob();
  void CompleteLayout(ULONGLONG& stored);
  BOOL WaitForUpload(int id);

  CCdxDeviceInfo m_info;
  CString m_source;
  CCdxLog* m_log;
  HANDLE m_abort;
  DWORD m_blocks;
  std::vector<BYTE> m_buffer;
  CCdxNetInfo m_net;
  CString m_mediumName;
  DWORD m_copies = 0;
  void* m_channel = nullptr;
  CCdxNetLibrary::OpenChannelFn m_open = nullptr;
  CCdxNetLibrary::CloseChannelFn m_close = nullptr;
  CCdxNetLibrary::SendJobFn m_sendJob = nullptr;
  CCdxNetLibrary::GetStatusFn m_getStatus = nullptr;
  CCdxNetLibrary::SendStreamDataFn m_sendData = nullptr;
  CCdxNetLibrary::SendStreamJobFn m_sendStreamJob = nullptr;
  CCdxNetLibrary::AbortStreamDataFn m_abortStream = nullptr;
  std::unique_ptr<CCdxMediumData> m_data;
  CCdxRawCoder m_coder;
  DWORD m_session = 0, m_sessionAddress = 0;
  DWORD m_trackIndex = 0, m_trackAddress = 0;
  CCdxTrack* m_writeTrack = nullptr;
  BOOL m_2368 = FALSE, m_raw = FALSE, m_subAudio = FALSE, m_subData = FALSE;
  DWORD m_method = 0;
  DWORD m_jobFlags = 0;
  int m_blockType = CDX_BLOCK_2048;
  DWORD m_blockSize = 2048;
  BOOL m_streamOk = TRUE;
};
