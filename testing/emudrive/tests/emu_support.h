// Sending raw CDBs to emulated drives through the transport, for tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aspi/aspi.h"
#include "emudrive.h"
#include "win32/sync.h"

namespace emutest {

// A folder of its own for each test.
inline std::string TempFolder(const std::string& tag) {
  // The process id keeps test processes running at once apart; within one process a repeated tag
  // gives the same path, and the earlier folder is wiped.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("emu-" + tag + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Writes a description file and starts the transport on it.
struct Rig {
  std::string folder, description;
  qelemu::Bus* bus = nullptr;
  BYTE adapter = 0;
  explicit Rig(const std::string& tag, const std::string& ini) {
    folder = TempFolder(tag);
    description = folder + "/drives.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // TransportInit runs.
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    BOOL filtering = FALSE, aspiUsed = FALSE;
    EXPECT_EQ(TransportInit(1800000, FALSE, filtering, aspiUsed), 0u);
    bus = qelemu::Bus::Find(description);
    // The low byte of the support info is the adapter count, so the last adapter's index is one
    // less: a count of 1 gives adapter 0.
    adapter = static_cast<BYTE>((TransportEntries().supportInfo() & 0xFF) - 1);
  }
  ~Rig() {
    // The transport stops before its description file is deleted; the error code overload keeps a
    // failed removal from throwing out of the destructor.
    TransportDeinit();
    unsetenv("QEL_EMULATED_DRIVES");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Needs a non-null `bus` and an existing target, as neither is checked; the drive stays owned by
  // the bus.
  qelemu::Drive* Drive(int target) { return bus->drives[static_cast<size_t>(target)].get(); }
};

struct Answer {
  BYTE status = 0, haStat = 0, targStat = 0;
  BYTE key = 0, asc = 0, ascq = 0;
  std::vector<BYTE> data;
  bool completed = true;
};

// One CDB; waits up to `waitMs` for its completion.
inline Answer Exec(BYTE adapter, BYTE target, std::vector<BYTE> cdb, BYTE direction, DWORD length,
                   const std::vector<BYTE>& out = {}, DWORD waitMs = 10000) {
  Answer answer;
  SRB_ExecSCSICmd srb{};
  // Zero-filled, so bytes the drive doesn't write read as 0; `out` must not exceed `length`.
  std::vector<BYTE> buffer(length);
  if (!out.empty()) std::copy(out.begin(), out.end(), buffer.begin());
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = adapter;
  srb.SRB_Target = target;
  srb.SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = buffer.data();
  srb.SRB_SenseLen = kAspiSenseLength;
  srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
  srb.SRB_PostProc = event;
  std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  TransportEntries().send(&srb);
  if (WaitForSingleObject(event, waitMs) != WAIT_OBJECT_0) {
    answer.completed = false;
    // The pending request still points at the local srb, buffer and event, so it is aborted before
    // they go away. The status read below is then the aborted one.
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = adapter;
    abort.SRB_ToAbort = &srb;
    TransportEntries().send(&abort);
  }
  CloseHandle(event);
  answer.status = SrbStatus(srb);
  answer.haStat = srb.SRB_HaStat;
  answer.targStat = srb.SRB_TargStat;
  // Fixed-format sense: key in the low nibble of byte 2, ASC and ASCQ in bytes 12 and 13. They
  // stay 0 when no sense was written.
  answer.key = srb.SenseArea[2] & 0x0F;
  answer.asc = srb.SenseArea[12];
  answer.ascq = srb.SenseArea[13];
  answer.data = buffer;
  return answer;
}

// The allocation length is big-endian in bytes 7 and 8: 804 becomes 0x03, 0x24.
inline std::vector<BYTE> ReadToc(int format, int length, bool msf = false, int from = 0) {
  // clang-format off
  return {0x43, static_cast<BYTE>(msf ? 2 : 0), static_cast<BYTE>(format), 0, 0, 0, static_cast<BYTE>(from),
          static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
  // clang-format on
}

}  // namespace emutest
