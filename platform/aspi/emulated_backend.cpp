// The emulated drives' host adapter: the entries of libqelemu.so, loaded
// from beside this library.
#include <cstring>

#include "aspi/backend.h"
#include "aspi/emulated_abi.h"
#include "win32/modules.h"

namespace aspi {
namespace {

// Forwards the transport's questions and commands to C entries looked up by name in the emulation
// library, and presents the drives of one description file as a single host adapter. Open has to
// succeed first, since it fills the entry pointers and the bus handle the other methods work with.
// Execute turns the library's integer answer into ASPI status bytes, or marks a command the drive
// keeps unanswered so that the transport can end it.
class EmulatedBackend : public Backend {
 public:
  bool Open(const std::string& path) {
    m_module = LoadLibrary("qelemu.dll");
    if (m_module == nullptr) return false;
    m_open = reinterpret_cast<QelEmuOpenFn>(GetProcAddress(m_module, "QelEmuOpen"));
    m_count = reinterpret_cast<QelEmuTargetCountFn>(GetProcAddress(m_module, "QelEmuTargetCount"));
    m_type = reinterpret_cast<QelEmuDeviceTypeFn>(GetProcAddress(m_module, "QelEmuDeviceType"));
    m_execute = reinterpret_cast<QelEmuExecuteFn>(GetProcAddress(m_module, "QelEmuExecute"));
    m_hold = reinterpret_cast<QelEmuHoldFn>(GetProcAddress(m_module, "QelEmuHold"));
    m_node = reinterpret_cast<QelEmuNodeFn>(GetProcAddress(m_module, "QelEmuNode"));
    // QelEmuNode is left out of this check because it is optional: without it the drives still
    // work and DeviceNode answers an empty string.
    if (!m_open || !m_count || !m_type || !m_execute || !m_hold) return false;
    m_bus = m_open(path.c_str());
    return m_bus != nullptr;
  }
  // The library stays loaded: the buses it keeps belong to the process.
  int AdapterCount() override { return 1; }
  void AdapterInquiry(int, SRB_HAInquiry& inquiry) override {
    inquiry.HA_SCSI_ID = 7;
    std::memcpy(inquiry.HA_ManagerId, "EMULATED", 8);
    std::memcpy(inquiry.HA_Identifier, "QELEMU", 6);
    inquiry.HA_Unique[2] = 0x02;
    const int count = m_count(m_bus);
    // Reports at least 8 targets and at most what one byte holds: 3 drives give 8, 300 give 255.
    inquiry.HA_Unique[3] = static_cast<BYTE>(count < 8 ? 8 : count > 255 ? 255 : count);
    const DWORD maxTransfer = 0x100000;
    std::memcpy(inquiry.HA_Unique + 4, &maxTransfer, 4);
  }
  int DeviceType(int, int target, int lun) override { return m_type(m_bus, target, lun); }
  ExecResult Execute(int, const ExecRequest& request) override {
    ExecResult result;
    uint32_t moved = 0;
    const int status = m_execute(m_bus, request.target, request.lun, request.cdb, request.cdbLength, request.direction,
                                 request.data, request.length, &moved, result.sense,
                                 static_cast<int>(kAspiSenseLength));
    if (status == kQelEmuNeverCompletes) {
      // The outcome is left alone here, as RunAndAnswer in the transport waits for the time-out or
      // an abort and then fills it in itself.
      result.neverCompletes = true;
    } else if (status == kQelEmuNoDevice) {
      result.outcome = {SS_ERR, HASTAT_SEL_TO, STATUS_GOOD};
    } else if (status == 0) {
      result.outcome = {SS_COMP, HASTAT_OK, STATUS_GOOD};
    } else {
      // The adapter did its part, so the unit's own status goes into the target byte: a check
      // condition arrives as 2.
      result.outcome = {SS_ERR, HASTAT_OK, static_cast<BYTE>(status)};
    }
    return result;
  }
  bool Hold(int, int target, int, bool hold) override { return m_hold(m_bus, target, hold ? 1 : 0) == 1; }
  std::string DeviceNode(int, int target, int lun) override {
    if (m_node == nullptr || lun != 0) return {};
    char node[256] = {};
    const int length = m_node(m_bus, target, node, static_cast<int>(sizeof(node)));
    // A length of 256 or more means the name and its terminating zero did not fit, so the buffer
    // is not used.
    return length > 0 && length < static_cast<int>(sizeof(node)) ? std::string(node) : std::string();
  }

 private:
  HMODULE m_module = nullptr;
  void* m_bus = nullptr;
  QelEmuOpenFn m_open = nullptr;
  QelEmuTargetCountFn m_count = nullptr;
  QelEmuDeviceTypeFn m_type = nullptr;
  QelEmuExecuteFn m_execute = nullptr;
  QelEmuHoldFn m_hold = nullptr;
  QelEmuNodeFn m_node = nullptr;
};

}  // namespace

std::unique_ptr<Backend> MakeEmulatedBackend(const std::string& descriptionPath) {
  auto backend = std::make_unique<EmulatedBackend>();
  if (!backend->Open(descriptionPath)) return nullptr;
  return backend;
}

}  // namespace aspi
