/*
 * Reads from the Qt widgets behind window handles what the tests check; a handle with no fitting
 * widget gives false or 0.
 */
#include "ui/testkit/console_driver.h"

#include <QHeaderView>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/wnd.h"

namespace qeluitest {

bool MenuBarOverflowShown(HWND top) {
  const QWidget* w = qelui::Widget(top);
  const auto* bar = w ? w->findChild<QMenuBar*>() : nullptr;
  // The bar's own button, which shows once an entry does not fit.
  const auto* overflow = bar ? bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button")) : nullptr;
  return overflow && overflow->isVisible();
}

int ColumnTitleWidthNeeded(HWND list, int column) {
  const auto* view = qobject_cast<const QTreeWidget*>(qelui::Widget(list));
  if (!view || column < 0 || column >= view->columnCount()) return 0;
  const QHeaderView* header = view->header();
  QStyleOptionHeader option;
  option.initFrom(header);
  option.section = column;
  option.text = view->headerItem()->text(column);
  // The style measures the title with its own margins, so the answer does not depend on how wide
  // the column is now.
  return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

}  // namespace qeluitest
