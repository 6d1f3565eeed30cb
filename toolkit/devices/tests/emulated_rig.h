// A device manager over emulated drives: a description file in a folder of
// its own, the drives' bus opened first (so a test can set faults before the
// scan), and the manager that starts the transport and scans.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/generic_drive.h"
#include "devices_test_support.h"
#include "emudrive.h"

namespace devtest {

struct EmulatedRig {
  std::string folder, description;
  qelemu::Bus* bus = nullptr;
  RecordingLog log;
  std::unique_ptr<CCdxDeviceMgr> manager;
  BOOL ok = FALSE;

  EmulatedRig(const std::string& tag, const std::string& ini) {
    UniqueNamespace(tag);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("emurig-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    folder = dir.string();
    description = folder + "/drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
  }
  void Start(DWORD commandTimeoutMs = 0) {
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &log, 0, commandTimeoutMs);
  }
  ~EmulatedRig() {
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
    // The rig's folder (description, dumps of written discs) goes with it.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Starts the manager and puts in *units the index of the one drive whose
  // product is `product`; a fatal failure when the manager did not start or
  // finds no such drive or more than one (call it in ASSERT_NO_FATAL_FAILURE).
  void StartOne(const std::string& product, std::vector<DWORD>* units, DWORD commandTimeoutMs = 0) {
    Start(commandTimeoutMs);
    ASSERT_TRUE(ok);
    *units = Indexes(product);
    ASSERT_EQ(units->size(), 1u);
  }
  // Device-table indexes of the drives whose product is `product`.
  std::vector<DWORD> Indexes(const std::string& product) {
    std::vector<DWORD> found;
    for (DWORD i = 0; i < manager->DeviceTot(FALSE, &log); ++i) {
      CCdxDeviceInfo info;
      if (manager->DeviceGet(i, info, FALSE, &log) && product == info.m_Product) found.push_back(i);
    }
    return found;
  }
  qelemu::Drive* Drive(const std::string& section) { return bus->DriveNamed(section); }
};

}  // namespace devtest
