// A compilation page shown in a property sheet of its own, with the program's
// texts and a registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/testkit/uitest.h"

namespace comptest {

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  void SetUp() override { registry.emplace("QEL_REGISTRY_DIR", dir / "registry"); }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    registry.reset();
  }

  // Shows the page in a sheet, runs `act` on it, then closes the sheet.
  static void Run(CPropertyPage& page, const std::function<void()>& act) {
    CPropertySheet sheet("Compilation");
    sheet.AddPage(&page);
    qelui::SetDialogHook([&](CWnd*) {
      act();
      if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
    });
    sheet.DoModal();
  }

  qeltest::TempFolder dir{"comppage"};
  std::optional<qeltest::ScopedEnv> registry;
};

}  // namespace comptest
