// The SG_IO back end: CD/DVD devices of the SCSI generic driver.
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "aspi/backend.h"
#include "win32/path_parts.h"

namespace aspi {
namespace {

// Finds CD/DVD units in sysfs once, at construction, groups them by SCSI host, and runs CDBs on
// them through SG_IO. The list of hosts does not change afterwards, so lookups take no lock; each
// unit's lock covers just its two descriptors. Commands go through the generic node, opened on the
// first request, while a hold is a separate exclusive open of the block node. What the kernel
// reports for a command is gathered into one record, which TransportMapSgOutcome turns into ASPI's
// status bytes.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

// Shared by pointer because the mutex makes it impossible to copy or move. A descriptor of -1
// means not open; both are read and changed under `lock`.
struct Unit {
  int host = 0, channel = 0, target = 0, lun = 0;
  std::string sgNode;  // /dev/sgN
  std::string srNode;  // /dev/srN, empty without a block device
  int fd = -1;
  int holdFd = -1;
  std::mutex lock;
};

// The adapter number is the position in m_hosts, not `number`: SCSI hosts 2 and 4 become adapters
// 0 and 1.
struct Host {
  int number = 0;
  std::string name;
  std::vector<std::shared_ptr<Unit>> units;
};

class SgBackend : public Backend {
 public:
  SgBackend(const std::string& sysfsRoot, const std::string& devRoot) {
    DIR* dir = opendir(sysfsRoot.c_str());
    if (dir == nullptr) return;
    // Sorted by host number, so the adapter order does not depend on the order in which readdir
    // lists the entries.
    std::map<int, Host> hosts;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("sg", 0) != 0) continue;
      const std::string device = sysfsRoot + "/" + name + "/device";
      if (ReadLine(device + "/type") != "5") continue;
      // The unit's address is the name of the device folder: H:C:T:L.
      char link[512] = {};
      // readlink writes no terminating zero, so the string below is built from the returned
      // length.
      const ssize_t n = readlink(device.c_str(), link, sizeof(link) - 1);
      if (n <= 0) continue;
      std::string target(link, static_cast<size_t>(n));
      target = win32::PathName(target, win32::Separators::kSlash);
      auto unit = std::make_shared<Unit>();
      // A link ending in 2:0:1:0 gives host 2, channel 0, target 1, LUN 0; a name without four
      // numbers is skipped.
      if (std::sscanf(target.c_str(), "%d:%d:%d:%d", &unit->host, &unit->channel, &unit->target, &unit->lun) != 4)
        continue;
      unit->sgNode = devRoot + "/" + name;
      if (DIR* block = opendir((device + "/block").c_str())) {
        while (dirent* b = readdir(block))
          if (b->d_name[0] != '.') unit->srNode = devRoot + "/" + b->d_name;
        closedir(block);
      }
      Host& host = hosts[unit->host];
      host.number = unit->host;
      host.units.push_back(unit);
    }
    closedir(dir);
    for (auto& [number, host] : hosts) {
      host.name = ReadLine("/sys/class/scsi_host/host" + std::to_string(number) + "/proc_name");
      m_hosts.push_back(std::move(host));
    }
  }
  ~SgBackend() override {
    for (Host& host : m_hosts)
      for (auto& unit : host.units) {
        if (unit->fd >= 0) close(unit->fd);
        if (unit->holdFd >= 0) close(unit->holdFd);
      }
  }

  int AdapterCount() override { return static_cast<int>(m_hosts.size()); }

  void AdapterInquiry(int adapter, SRB_HAInquiry& inquiry) override {
    const Host& host = m_hosts[static_cast<size_t>(adapter)];
    inquiry.HA_SCSI_ID = 7;
    std::memcpy(inquiry.HA_ManagerId, "SG_IO", 5);
    // At most 16 bytes and no terminating zero are copied; a shorter name leaves the rest of the
    // field as the caller set it.
    std::memcpy(inquiry.HA_Identifier, host.name.c_str(), std::min<size_t>(host.name.size(), 16));
    int maxTarget = 0;
    for (const auto& unit : host.units) maxTarget = std::max(maxTarget, unit->target + 1);
    inquiry.HA_Unique[2] = 0x02;
    // Targets 1 and 3 give a maxTarget of 4, which is raised to 8 so that callers scan at least
    // that many.
    inquiry.HA_Unique[3] = static_cast<BYTE>(std::clamp(maxTarget, 8, 255));
    const DWORD maxTransfer = 0x10000;
    std::memcpy(inquiry.HA_Unique + 4, &maxTransfer, 4);
  }

  // The pointer stays valid as long as the back end does, since units are not removed after
  // construction. Null when the adapter is out of range or no unit has that target and LUN.
  Unit* Find(int adapter, int target, int lun) {
    if (adapter < 0 || adapter >= AdapterCount()) return nullptr;
    for (auto& unit : m_hosts[static_cast<size_t>(adapter)].units)
      if (unit->target == target && unit->lun == lun) return unit.get();
    return nullptr;
  }

  // The constructor kept just type 5 devices, so finding the unit is enough to know its type.
  int DeviceType(int adapter, int target, int lun) override { return Find(adapter, target, lun) ? 5 : -1; }

  ExecResult Execute(int adapter, const ExecRequest& request) override {
    ExecResult result;
    Unit* unit = Find(adapter, request.target, request.lun);
    if (unit == nullptr) {
      result.outcome = {SS_ERR, HASTAT_SEL_TO, STATUS_GOOD};
      return result;
    }
    int fd;
    {
      // Held for the open alone: two first requests cannot both open the node, yet a long command
      // does not keep others from being sent to the unit. A failed open leaves -1, so the next
      // request tries again.
      std::lock_guard<std::mutex> lock(unit->lock);
      if (unit->fd < 0) unit->fd = open(unit->sgNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      fd = unit->fd;
    }
    SCdxSgOutcome sg;
    if (fd < 0) {
      // A failed open is reported like a failed ioctl: a missing node gives ENOENT, which maps to
      // SS_NO_DEVICE.
      sg.ioctlErrno = errno != 0 ? errno : ENODEV;
      result.outcome = TransportMapSgOutcome(sg);
      return result;
    }
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = request.cdbLength;
    hdr.cmdp = const_cast<unsigned char*>(request.cdb);
    hdr.dxfer_direction = request.direction == 1   ? SG_DXFER_FROM_DEV
                          : request.direction == 2 ? SG_DXFER_TO_DEV
                                                   : SG_DXFER_NONE;
    hdr.dxfer_len = request.direction != 0 ? request.length : 0;
    hdr.dxferp = request.direction != 0 ? request.data : nullptr;
    hdr.mx_sb_len = kAspiSenseLength;
    hdr.sbp = result.sense;
    hdr.timeout = request.timeoutMs;
    // Zero means the request was carried out, not that the command succeeded; failures of the unit
    // or adapter are in the header's status fields.
    if (ioctl(fd, SG_IO, &hdr) != 0) {
      sg.ioctlErrno = errno;
    } else {
      sg.scsiStatus = hdr.status;
      sg.hostStatus = hdr.host_status;
      sg.driverStatus = hdr.driver_status;
      sg.senseWritten = hdr.sb_len_wr;
    }
    result.outcome = TransportMapSgOutcome(sg);
    return result;
  }

  std::string DeviceNode(int adapter, int target, int lun) override {
    const Unit* unit = Find(adapter, target, lun);
    if (unit == nullptr) return {};
    return unit->srNode.empty() ? unit->sgNode : unit->srNode;
  }

  bool Hold(int adapter, int target, int lun, bool hold) override {
    Unit* unit = Find(adapter, target, lun);
    if (unit == nullptr) return false;
    std::lock_guard<std::mutex> lock(unit->lock);
    if (!hold) {
      // Giving back a unit that is not held also succeeds, which lets TransportDeinit release
      // every unit it finds without knowing which were held.
      if (unit->holdFd >= 0) close(unit->holdFd);
      unit->holdFd = -1;
      return true;
    }
    // A second hold must not open again: O_EXCL would be refused because of the descriptor already
    // held here.
    if (unit->holdFd >= 0) return true;
    // Without a block node there is nothing to open exclusively, so such a unit cannot be held.
    if (unit->srNode.empty()) return false;
    // An exclusive open keeps mounts and other exclusive openers away
    // until it is closed again.
    unit->holdFd = open(unit->srNode.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    return unit->holdFd >= 0;
  }

 private:
  std::vector<Host> m_hosts;
};

}  // namespace

// A sysfs folder that cannot be opened gives a back end with no adapters, not null.
std::unique_ptr<Backend> MakeSgBackend(const std::string& sysfsRoot, const std::string& devRoot) {
  return std::make_unique<SgBackend>(sysfsRoot, devRoot);
}

}  // namespace aspi

// SG_IO's view of a command onto ASPI's status bytes.
SCdxAspiOutcome TransportMapSgOutcome(const SCdxSgOutcome& sg) {
  SCdxAspiOutcome out;
  // The order of the checks matters: an errno comes first, then the host status, then the driver
  // status, and the unit's own status last. A host time-out (0x03) together with a check condition
  // (0x02) therefore ends as HASTAT_COMMAND_TIMEOUT.
  if (sg.ioctlErrno != 0) {
    // The request never reached the unit.
    switch (sg.ioctlErrno) {
      case ENODEV:
      case ENXIO:
      case ENOENT: out.status = SS_NO_DEVICE; break;
      case ENOMEM: out.status = SS_INSUFFICIENT_RESOURCES; break;
      case EBUSY: out.status = SS_ASPI_IS_BUSY; break;
      case EACCES:
      case EPERM: out.status = SS_NO_ASPI; break;
      default: out.status = SS_ILLEGAL_MODE; break;
    }
    return out;
  }
  // Host (adapter) failures: DID_* codes of the SCSI mid layer.
  switch (sg.hostStatus) {
    case 0x00:  // DID_OK
      break;
    case 0x01:  // DID_NO_CONNECT
    case 0x04:  // DID_BAD_TARGET
      out.status = SS_ERR;
      out.haStat = HASTAT_SEL_TO;
      return out;
    case 0x02:  // DID_BUS_BUSY
      out.status = SS_ERR;
      out.haStat = HASTAT_BUS_FREE;
      return out;
    case 0x03:  // DID_TIME_OUT
      out.status = SS_ERR;
      out.haStat = HASTAT_COMMAND_TIMEOUT;
      return out;
    case 0x05:  // DID_ABORT
      out.status = SS_ABORTED;
      return out;
    case 0x06:  // DID_PARITY
      out.status = SS_ERR;
      out.haStat = HASTAT_PARITY_ERROR;
      return out;
    case 0x08:  // DID_RESET
      out.status = SS_ERR;
      out.haStat = HASTAT_BUS_RESET;
      return out;
    default:  // DID_ERROR and the rest
      out.status = SS_ERR;
      out.haStat = HASTAT_PHASE_ERR;
      return out;
  }
  const BYTE status = sg.scsiStatus & 0xFE;
  // Just the low four bits hold the driver code, so 0x18 is treated as 0x08. The driver checks
  // below apply when the unit's status is good; otherwise that status is passed on.
  const BYTE driver = sg.driverStatus & 0x0F;
  if (status == STATUS_GOOD && driver == 0x06) {  // DRIVER_TIMEOUT
    out.status = SS_ERR;
    out.haStat = HASTAT_COMMAND_TIMEOUT;
    return out;
  }
  // With no sense bytes written there is nothing to report, so that case falls through to SS_COMP.
  if (status == STATUS_GOOD && driver == 0x08 && sg.senseWritten > 0) {
    // DRIVER_SENSE with good status: the sense data stands for a check
    // condition the adapter reported that way.
    out.status = SS_ERR;
    out.targStat = STATUS_CHKCOND;
    return out;
  }
  if (status == STATUS_GOOD && (driver == 0x04 || driver == 0x07)) {  // DRIVER_ERROR, DRIVER_HARD
    out.status = SS_ERR;
    out.haStat = HASTAT_PHASE_ERR;
    return out;
  }
  if (status == STATUS_GOOD) {
    out.status = SS_COMP;
    return out;
  }
  // The transport itself worked, so haStat is not touched and the unit's status is passed on: 0x18
  // arrives as a reservation conflict.
  out.status = SS_ERR;
  out.targStat = status;  // check condition, busy, reservation conflict...
  return out;
}
