// The back ends behind the transport's table: a source of host adapters and
// of the units on them, and the one operation that runs a CDB.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aspi/aspi.h"

namespace aspi {

struct ExecRequest {
  BYTE target = 0;
  BYTE lun = 0;
  BYTE cdb[16] = {};
  BYTE cdbLength = 0;
  int direction = 0;  // 0 none, 1 in, 2 out
  BYTE* data = nullptr;
  DWORD length = 0;
  DWORD timeoutMs = 0;
};

struct ExecResult {
  SCdxAspiOutcome outcome;
  BYTE sense[kAspiSenseLength] = {};
  bool neverCompletes = false;  // the unit keeps the command unanswered
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int AdapterCount() = 0;
  virtual void AdapterInquiry(int adapter, SRB_HAInquiry& inquiry) = 0;
  // Peripheral type of a unit, -1 when none answers there.
  virtual int DeviceType(int adapter, int target, int lun) = 0;
  virtual ExecResult Execute(int adapter, const ExecRequest& request) = 0;
  // Holds a unit from the system (exclusive open) or gives it back.
  virtual bool Hold(int adapter, int target, int lun, bool hold) = 0;
  // The device node of a unit (the block device a disc in it is mounted
  // from, else the node commands go to); empty when none is known.
  virtual std::string DeviceNode(int, int, int) { return {}; }
};

// SG_IO on /dev/sg* of the CD/DVD devices listed in `sysfsRoot`
// (/sys/class/scsi_generic).
std::unique_ptr<Backend> MakeSgBackend(const std::string& sysfsRoot, const std::string& devRoot);
// The emulated drives of a description file; null when the library or the
// file cannot be opened.
std::unique_ptr<Backend> MakeEmulatedBackend(const std::string& descriptionPath);

}  // namespace aspi
