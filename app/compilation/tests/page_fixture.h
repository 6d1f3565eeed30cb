// A compilation page shown in a property sheet of its own, with the program's
// texts and a registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>

#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/testkit/uitest.h"
#include "ui/treelist.h"

namespace comptest {

// A press and release of `button` on the row, as a user's mouse sends them.
inline void ClickRow(COXTreeCtrl& tree, HTREEITEM row, Qt::MouseButton button = Qt::LeftButton) {
  RECT r{};
  tree.GetItemRect(row, &r);
  auto* widget = qobject_cast<QTreeWidget*>(tree.GetWidget());
  QWidget* vp = widget->viewport();
  // Near the right end of the first column: on the row's text, clear of the
  // indentation and expand buttons of deep rows.
  const QPoint at = vp->mapFrom(tree.GetWidget(), QPoint(r.right - 6, (r.top + r.bottom) / 2));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), vp->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  qeluitest::Pump();
}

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
