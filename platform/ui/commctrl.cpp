// The list view in report mode and the tab control as window classes.
#include "ui/commctrl.h"
#include "ui/editinput.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStyleOption>
#include <QTabBar>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <cstring>
#include <vector>

#include "ui/dc.h"
#include "ui/imagelist.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {

constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;

LRESULT CopyOut(const QString& s, LPSTR buf, int size) {
  if (!buf || size <= 0) return 0;
  std::string t = s.toStdString();
  size_t n = std::min(t.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buf, t.data(), n);
  buf[n] = '\0';
  return static_cast<LRESULT>(n);
}

// ---------------------------------------------------------------------------
// List view

struct ListState : ControlState {
  std::vector<UINT> states;  // LVIS_SELECTED | LVIS_FOCUSED per row, as last reported
  DWORD exStyle = 0;
  int columns = 0;
  std::vector<int> formats;          // LVCFMT_* per column
  HIMAGELIST smallImages = nullptr;  // LVSIL_SMALL: the rows' images (not owned)
  // A press on a row that may become a drag.
  QTreeWidgetItem* pressItem = nullptr;
  QPoint pressPos;
  Qt::MouseButton pressButton = Qt::NoButton;
  bool dragSent = false;
};

// Selection and focus of the row, and with LVS_EX_CHECKBOXES its check box
// as state image 1 (not ticked) or 2 (ticked).
UINT RowState(QTreeWidget* t, int row) {
  QTreeWidgetItem* it = t->topLevelItem(row);
  UINT s = 0;
  if (it && it->isSelected()) s |= LVIS_SELECTED;
  if (it && t->currentItem() == it) s |= LVIS_FOCUSED;
  if (it && it->data(0, Qt::CheckStateRole).isValid())
    s |= INDEXTOSTATEIMAGEMASK(it->checkState(0) == Qt::Checked ? 2 : 1);
  return s;
}

// A row shows a check box while it has a check state.
void MakeCheckable(QTreeWidgetItem* it, bool on) {
  if (on) {
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    if (!it->data(0, Qt::CheckStateRole).isValid()) it->setCheckState(0, Qt::Unchecked);
  } else {
    it->setData(0, Qt::CheckStateRole, QVariant());
  }
}

// Tells the parent about every row whose state changed since the last look,
// as LVN_ITEMCHANGED does for changes by the user and by the program.
void SyncStates(HWND h) {
  WindowRec* r = Rec(h);
  if (!r || r->quiet) return;
  auto* t = qobject_cast<QTreeWidget*>(r->widget);
  auto* st = static_cast<ListState*>(r->state.get());
  int n = t->topLevelItemCount();
  st->states.resize(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    UINT now = RowState(t, i);
    UINT before = st->states[static_cast<size_t>(i)];
    if (now == before) continue;
    st->states[static_cast<size_t>(i)] = now;
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uNewState = now;
    nm.uOldState = before;
    nm.uChanged = LVIF_STATE;
    nm.lParam = static_cast<LPARAM>(t->topLevelItem(i)->data(0, kDataRole).toLongLong());
    NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_ITEMCHANGED));
    r = Rec(h);
    if (!r) return;
  }
}

void NotifyActivate(HWND h, UINT code, QTreeWidgetItem* item, int column) {
  WindowRec* r = Rec(h);
  if (!r) return;
  auto* t = qobject_cast<QTreeWidget*>(r->widget);
  NMITEMACTIVATE nm{};
  nm.iItem = item ? t->indexOfTopLevelItem(item) : -1;
  nm.iSubItem = column;
  NotifyParent(h, &nm.hdr, code);
}

// Mouse clicks report NM_CLICK/NM_RCLICK with the row under the pointer; a
// press on a row followed by a move of the drag distance reports
// LVN_BEGINDRAG (LVN_BEGINRDRAG with the right button) once, and that
// press then ends without a click.
class ListClicks : public QObject {
 public:
  ListClicks(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    WindowRec* r = Rec(h_);
    if (!r) return false;
    auto* t = qobject_cast<QTreeWidget*>(r->widget);
    auto* st = static_cast<ListState*>(r->state.get());
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      st->pressItem = t->itemAt(me->position().toPoint());
      st->pressPos = me->position().toPoint();
      st->pressButton = me->button();
      st->dragSent = false;
      return false;
    }
    if (e->type() == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (!st->pressItem || st->dragSent || !(me->buttons() & st->pressButton)) return false;
      if ((me->position().toPoint() - st->pressPos).manhattanLength() < QApplication::startDragDistance()) return false;
      int row = t->indexOfTopLevelItem(st->pressItem);
      if (row < 0) return false;
      st->dragSent = true;
      NMLISTVIEW nm{};
      nm.iItem = row;
      QPoint at = st->pressPos + t->viewport()->geometry().topLeft();
      nm.ptAction = {at.x(), at.y()};
      nm.lParam = static_cast<LPARAM>(st->pressItem->data(0, kDataRole).toLongLong());
      NotifyParent(h_, &nm.hdr, static_cast<UINT>(st->pressButton == Qt::RightButton ? LVN_BEGINRDRAG : LVN_BEGINDRAG));
      return true;  // the rows do not extend the selection while dragging
    }
    if (e->type() != QEvent::MouseButtonRelease) return false;
    bool dragged = st->dragSent;
    st->pressItem = nullptr;
    st->dragSent = false;
    if (dragged) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    QTreeWidgetItem* it = t->itemAt(me->position().toPoint());
    int col = it ? t->columnAt(me->position().toPoint().x()) : -1;
    if (me->button() == Qt::LeftButton) NotifyActivate(h_, static_cast<UINT>(NM_CLICK), it, col);
    else if (me->button() == Qt::RightButton) NotifyActivate(h_, static_cast<UINT>(NM_RCLICK), it, col);
    return false;
  }

 private:
  HWND h_;
};

// Draws the cells of a report list: each column's text aligned as its
// format says (LVCFMT_RIGHT, LVCFMT_CENTER; the first column is always
// left-aligned, as on Windows), and grid lines round every cell with
// LVS_EX_GRIDLINES.
class ListCells : public QStyledItemDelegate {
 public:
  ListCells(HWND h, QObject* parent) : QStyledItemDelegate(parent), h_(h) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(o, index);
    const ListState* st = State();
    // The first column shows the row's image from the small image list.
    if (st && st->smallImages && index.column() == 0) {
      QVariant image = index.siblingAtColumn(0).data(kImageRole);
      QPixmap pm = image.isValid() ? ImageOf(st->smallImages, image.toInt()) : QPixmap();
      if (!pm.isNull()) {
        o->icon = QIcon(pm);
        o->features |= QStyleOptionViewItem::HasDecoration;
        o->decorationSize = pm.size();
      }
    }
    int col = index.column();
    if (!st || col <= 0 || col >= static_cast<int>(st->formats.size())) return;
    int fmt = st->formats[static_cast<size_t>(col)] & LVCFMT_JUSTIFYMASK;
    o->displayAlignment = (fmt == LVCFMT_RIGHT    ? Qt::AlignRight
                           : fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                                  : Qt::AlignLeft) |
                          Qt::AlignVCenter;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(p, o, index);
    const ListState* st = State();
    if (!st || !(st->exStyle & LVS_EX_GRIDLINES)) return;
    p->save();
    p->setPen(o.palette.color(QPalette::Mid));
    p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
    p->drawLine(o.rect.topRight(), o.rect.bottomRight());
    p->restore();
  }

 private:
  const ListState* State() const {
    WindowRec* r = Rec(h_);
    return r ? static_cast<const ListState*>(r->state.get()) : nullptr;
  }
  HWND h_;
};

QWidget* CreateList(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  rec->state = std::make_unique<ListState>();
  auto* t = new QTreeWidget(parent);
  t->setItemDelegate(new ListCells(h, t));
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setColumnCount(0);
  t->setHeaderHidden(rec->style & LVS_NOCOLUMNHEADER);
  // Column headers act as buttons (LVN_COLUMNCLICK) unless LVS_NOSORTHEADER.
  t->header()->setSectionsClickable(!(rec->style & LVS_NOSORTHEADER));
  t->setSelectionMode((rec->style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(t, &QTreeWidget::itemSelectionChanged, [h] { SyncStates(h); });
  QObject::connect(t, &QTreeWidget::currentItemChanged, [h] { SyncStates(h); });
  // A tick set or cleared by the user is a state change too.
  QObject::connect(t, &QTreeWidget::itemChanged, [h] {
    WindowRec* r = Rec(h);
    if (r && (static_cast<ListState*>(r->state.get())->exStyle & LVS_EX_CHECKBOXES)) SyncStates(h);
  });
  QObject::connect(t, &QTreeWidget::itemDoubleClicked,
                   [h](QTreeWidgetItem* it, int col) { NotifyActivate(h, static_cast<UINT>(NM_DBLCLK), it, col); });
  QObject::connect(t->header(), &QHeaderView::sectionClicked, [h](int col) {
    NMLISTVIEW nm{};
    nm.iItem = -1;
    nm.iSubItem = col;
    NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_COLUMNCLICK));
  });
  t->viewport()->installEventFilter(new ListClicks(h, t->viewport()));
  return t;
}

LRESULT ListProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* t = qobject_cast<QTreeWidget*>(r->widget);
  auto* st = static_cast<ListState*>(r->state.get());
  const int n = t->topLevelItemCount();
  const int idx = static_cast<int>(static_cast<INT_PTR>(wp));
  auto item = [&](int i) -> QTreeWidgetItem* { return i >= 0 && i < n ? t->topLevelItem(i) : nullptr; };
  switch (msg) {
    case LVM_INSERTCOLUMNA: {
      auto* c = reinterpret_cast<const LVCOLUMN*>(lp);
      int col = std::clamp(idx, 0, st->columns);
      QStringList headers;
      for (int i = 0; i < st->columns; ++i) headers << t->headerItem()->text(i);
      headers.insert(col, (c->mask & LVCF_TEXT) && c->pszText ? QString::fromUtf8(c->pszText) : QString());
      ++st->columns;
      t->setColumnCount(st->columns);
      t->setHeaderLabels(headers);
      // Existing rows move their texts right of the new column.
      for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* it = t->topLevelItem(i);
        for (int k = st->columns - 1; k > col; --k) it->setText(k, it->text(k - 1));
        it->setText(col, QString());
      }
      if (c->mask & LVCF_WIDTH) t->setColumnWidth(col, c->cx);
      st->formats.insert(st->formats.begin() + std::min<size_t>(static_cast<size_t>(col), st->formats.size()),
                         (c->mask & LVCF_FMT) ? c->fmt : LVCFMT_LEFT);
      if (c->mask & LVCF_FMT) {
        Qt::Alignment a = c->fmt == LVCFMT_RIGHT    ? Qt::AlignRight
                          : c->fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                                    : Qt::AlignLeft;
        t->headerItem()->setTextAlignment(col, a | Qt::AlignVCenter);
      }
      return col;
    }
    case LVM_DELETECOLUMN:
      if (idx < 0 || idx >= st->columns) return FALSE;
      for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* it = t->topLevelItem(i);
        for (int k = idx; k < st->columns - 1; ++k) it->setText(k, it->text(k + 1));
      }
      {
        QStringList headers;
        for (int i = 0; i < st->columns; ++i)
          if (i != idx) headers << t->headerItem()->text(i);
        --st->columns;
        if (static_cast<size_t>(idx) < st->formats.size()) st->formats.erase(st->formats.begin() + idx);
        t->setColumnCount(st->columns);
        t->setHeaderLabels(headers);
      }
      return TRUE;
    case LVM_SETIMAGELIST: {
      if (wp != 1) return 0;  // LVSIL_SMALL only
      HIMAGELIST before = st->smallImages;
      st->smallImages = reinterpret_cast<HIMAGELIST>(lp);
      int cx = 0, cy = 0;
      if (st->smallImages && ImageList_GetIconSize(st->smallImages, &cx, &cy)) t->setIconSize(QSize(cx, cy));
      t->viewport()->update();
      return reinterpret_cast<LRESULT>(before);
    }
    case LVM_GETIMAGELIST: return wp == 1 ? reinterpret_cast<LRESULT>(st->smallImages) : 0;
    case LVM_GETCOLUMNWIDTH: return idx >= 0 && idx < st->columns ? t->columnWidth(idx) : 0;
    case LVM_SETCOLUMNWIDTH:
      if (idx < 0 || idx >= st->columns) return FALSE;
      t->setColumnWidth(idx, static_cast<int>(lp));
      return TRUE;
    case LVM_GETCOLUMNA: {
      auto* c = reinterpret_cast<LVCOLUMN*>(lp);
      if (!c || idx < 0 || idx >= st->columns) return FALSE;
      if (c->mask & LVCF_FMT)
        c->fmt = static_cast<size_t>(idx) < st->formats.size() ? st->formats[static_cast<size_t>(idx)] : LVCFMT_LEFT;
      if (c->mask & LVCF_WIDTH) c->cx = t->columnWidth(idx);
      if (c->mask & LVCF_TEXT) CopyOut(t->headerItem()->text(idx), c->pszText, c->cchTextMax);
      if (c->mask & LVCF_SUBITEM) c->iSubItem = idx;
      return TRUE;
    }
    case LVM_INSERTITEMA: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      int row = std::clamp(it->iItem, 0, n);
      auto* qi = new QTreeWidgetItem;
      if ((it->mask & LVIF_TEXT) && it->pszText) qi->setText(0, QString::fromUtf8(it->pszText));
      if (it->mask & LVIF_PARAM) qi->setData(0, kDataRole, QVariant::fromValue<qlonglong>(it->lParam));
      if (it->mask & LVIF_IMAGE) qi->setData(0, kImageRole, it->iImage);
      {
        QuietScope q(r);
        if (st->exStyle & LVS_EX_CHECKBOXES) MakeCheckable(qi, true);
        t->insertTopLevelItem(row, qi);
        st->states.insert(st->states.begin() + row, RowState(t, row) & LVIS_STATEIMAGEMASK);
      }
      if (it->mask & LVIF_STATE) {
        LVITEM s = *it;
        s.iItem = row;
        ListProc(h, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&s));
      }
      return row;
    }
    case LVM_DELETEITEM: {
      QTreeWidgetItem* it = item(idx);
      if (!it) return FALSE;
      NMLISTVIEW nm{};
      nm.iItem = idx;
      nm.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
      NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_DELETEITEM));
      {
        QuietScope q(r);
        delete t->takeTopLevelItem(idx);
        st->states.erase(st->states.begin() + idx);
      }
      SyncStates(h);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW nm{};
      nm.iItem = -1;
      NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_DELETEALLITEMS));
      QuietScope q(r);
      t->clear();
      st->states.clear();
      return TRUE;
    }
    case LVM_GETITEMCOUNT: return n;
    case LVM_SETITEMA:
    case LVM_SETITEMTEXTA: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      int row = msg == LVM_SETITEMA ? it->iItem : idx;
      QTreeWidgetItem* qi = item(row);
      if (!qi || it->iSubItem < 0 || it->iSubItem >= std::max(1, st->columns)) return FALSE;
      if ((msg == LVM_SETITEMTEXTA || (it->mask & LVIF_TEXT)) && it->pszText)
        qi->setText(it->iSubItem, QString::fromUtf8(it->pszText));
      if (msg == LVM_SETITEMA) {
        if (it->mask & LVIF_PARAM) qi->setData(0, kDataRole, QVariant::fromValue<qlonglong>(it->lParam));
        if (it->mask & LVIF_IMAGE) qi->setData(0, kImageRole, it->iImage);
        if (it->mask & LVIF_STATE) ListProc(h, LVM_SETITEMSTATE, static_cast<WPARAM>(row), lp);
      }
      return TRUE;
    }
    case LVM_GETITEMA:
    case LVM_GETITEMTEXTA: {
      auto* it = reinterpret_cast<LVITEM*>(lp);
      int row = msg == LVM_GETITEMA ? it->iItem : idx;
      QTreeWidgetItem* qi = item(row);
      if (!qi) return msg == LVM_GETITEMA ? FALSE : 0;
      LRESULT len = 0;
      if (msg == LVM_GETITEMTEXTA || (it->mask & LVIF_TEXT))
        len = CopyOut(qi->text(it->iSubItem), it->pszText, it->cchTextMax);
      if (msg == LVM_GETITEMTEXTA) return len;
      if (it->mask & LVIF_PARAM) it->lParam = static_cast<LPARAM>(qi->data(0, kDataRole).toLongLong());
      if (it->mask & LVIF_IMAGE) it->iImage = qi->data(0, kImageRole).toInt();
      if (it->mask & LVIF_STATE) it->state = RowState(t, row) & it->stateMask;
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      auto apply = [&](int row) {
        QTreeWidgetItem* qi = item(row);
        if (!qi) return;
        if (it->stateMask & LVIS_SELECTED) qi->setSelected(it->state & LVIS_SELECTED);
        if ((it->stateMask & LVIS_STATEIMAGEMASK) && qi->data(0, Qt::CheckStateRole).isValid())
          qi->setCheckState(0, ((it->state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? Qt::Checked : Qt::Unchecked);
        if (it->stateMask & LVIS_FOCUSED) {
          if (it->state & LVIS_FOCUSED) t->setCurrentItem(qi, 0, QItemSelectionModel::NoUpdate);
          else if (t->currentItem() == qi) t->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        }
      };
      {
        QuietScope q(r);
        if (idx == -1)
          for (int i = 0; i < n; ++i) apply(i);
        else if (item(idx)) apply(idx);
        else return FALSE;
      }
      SyncStates(h);
      return TRUE;
    }
    case LVM_GETITEMSTATE: return item(idx) ? (RowState(t, idx) & static_cast<UINT>(lp)) : 0;
    case LVM_GETNEXTITEM: {
      UINT flags = static_cast<UINT>(lp);
      for (int i = idx + 1; i < n; ++i) {
        UINT s = RowState(t, i);
        if (flags == LVNI_ALL || ((flags & LVNI_SELECTED) && (s & LVIS_SELECTED)) ||
            ((flags & LVNI_FOCUSED) && (s & LVIS_FOCUSED)))
          return i;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT: return static_cast<LRESULT>(t->selectedItems().size());
    case LVM_GETTOPINDEX: {
      QTreeWidgetItem* top = t->itemAt(1, 1);
      return top ? t->indexOfTopLevelItem(top) : 0;
    }
    case LVM_GETCOUNTPERPAGE: {
      int rowH = n > 0 ? t->visualItemRect(t->topLevelItem(0)).height() : QFontMetrics(t->font()).height() + 2;
      return rowH > 0 ? t->viewport()->height() / rowH : 0;
    }
    case LVM_GETITEMRECT: {
      // The row's rectangle in the list's client co-ordinates (below the
      // header); the whole row whatever lp->left asks for.
      if (!item(idx) || !lp) return FALSE;
      QRect q2 = t->visualItemRect(item(idx));
      q2.translate(t->viewport()->mapTo(t, QPoint(0, 0)));
      *reinterpret_cast<RECT*>(lp) = RECT{q2.left(), q2.top(), q2.left() + q2.width(), q2.top() + q2.height()};
      return TRUE;
    }
    case LVM_GETSTRINGWIDTHA:
      return lp ? QFontMetrics(t->font()).horizontalAdvance(QString::fromUtf8(reinterpret_cast<const char*>(lp))) : 0;
    case LVM_ENSUREVISIBLE:
      if (!item(idx)) return FALSE;
      t->scrollToItem(item(idx));
      return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = st->exStyle;
      DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
      st->exStyle = (st->exStyle & ~mask) | (static_cast<DWORD>(lp) & mask);
      if ((old ^ st->exStyle) & LVS_EX_CHECKBOXES) {
        QuietScope q(r);
        for (int i = 0; i < n; ++i) MakeCheckable(t->topLevelItem(i), st->exStyle & LVS_EX_CHECKBOXES);
        st->states.resize(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i) st->states[static_cast<size_t>(i)] = RowState(t, i);
      }
      t->viewport()->update();
      return old;
    }
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX: {
      // The comparison sees every row where it stood before the sort (or its
      // item data); the rows move once, when the order is known.
      auto compare = reinterpret_cast<PFNLVCOMPARE>(lp);
      if (!compare) return FALSE;
      std::vector<int> order(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
      auto key = [&](int row) -> LPARAM {
        return msg == LVM_SORTITEMSEX ? row
                                      : static_cast<LPARAM>(t->topLevelItem(row)->data(0, kDataRole).toLongLong());
      };
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return compare(key(a), key(b), static_cast<LPARAM>(wp)) < 0; });
      std::vector<QTreeWidgetItem*> rows;
      std::vector<bool> selected;
      QTreeWidgetItem* current = t->currentItem();
      {
        QuietScope q(r);
        for (int i : order) selected.push_back(t->topLevelItem(i)->isSelected());
        for (int i : order) rows.push_back(t->topLevelItem(i));
        for (int i = n - 1; i >= 0; --i) t->takeTopLevelItem(i);
        for (QTreeWidgetItem* it : rows) t->addTopLevelItem(it);
        for (size_t i = 0; i < rows.size(); ++i) rows[i]->setSelected(selected[i]);
        if (current) t->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        for (int i = 0; i < n; ++i) st->states[static_cast<size_t>(i)] = RowState(t, i);
      }
      return TRUE;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return st->exStyle;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Tab control

struct TabState : ControlState {
  std::vector<LPARAM> data;
  std::vector<int> images;         // each tab's image index (-1: none)
  HIMAGELIST imageList = nullptr;  // TCM_SETIMAGELIST (not owned)
};

void ShowTabImage(QTabBar* bar, TabState* st, int idx) {
  const int image = st->images[static_cast<size_t>(idx)];
  QPixmap pm = st->imageList && image >= 0 ? ImageOf(st->imageList, image) : QPixmap();
  bar->setTabIcon(idx, pm.isNull() ? QIcon() : QIcon(pm));
}

// A click on another tab first asks the parent (TCN_SELCHANGING, non-zero
// refuses), then reports the change (TCN_SELCHANGE).
class TabClicks : public QObject {
 public:
  TabClicks(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonPress) return false;
    WindowRec* r = Rec(h_);
    if (!r) return false;
    auto* bar = qobject_cast<QTabBar*>(r->widget);
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton) return false;
    int hit = bar->tabAt(me->position().toPoint());
    if (hit < 0 || hit == bar->currentIndex()) return false;
    NMHDR nm{};
    if (NotifyParent(h_, &nm, static_cast<UINT>(TCN_SELCHANGING)) != 0) return true;  // refused
    r = Rec(h_);
    if (!r) return true;
    {
      QuietScope q(r);
      bar->setCurrentIndex(hit);
    }
    NMHDR done{};
    NotifyParent(h_, &done, static_cast<UINT>(TCN_SELCHANGE));
    return true;
  }

 private:
  HWND h_;
};

// With TCS_OWNERDRAWFIXED the parent draws each tab: WM_DRAWITEM with the
// tab's index, rectangle and selected state, and a context on the tab bar.
class OwnerTabBar : public QTabBar {
 public:
  OwnerTabBar(HWND h, QWidget* parent) : QTabBar(parent), h_(h) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    WindowRec* r = Rec(h_);
    if (!r || !((r->style | Style(h_)) & TCS_OWNERDRAWFIXED)) {
      QTabBar::paintEvent(e);
      return;
    }
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
      // The tab's shape comes from the style; the parent draws inside it.
      QStyleOptionTab opt;
      initStyleOption(&opt, i);
      style()->drawControl(QStyle::CE_TabBarTabShape, &opt, &p, this);
      HDC dc = CreatePainterDC(&p);
      QRect tr = tabRect(i).adjusted(2, 2, -2, 0);
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_TAB;
      dis.CtlID = static_cast<UINT>(ControlId(h_));
      dis.itemID = static_cast<UINT>(i);
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = i == currentIndex() ? ODS_SELECTED : 0;
      dis.hwndItem = h_;
      dis.hDC = dc;
      dis.rcItem = {tr.left(), tr.top(), tr.left() + tr.width(), tr.top() + tr.height()};
      p.save();
      if (HWND parent = Parent(h_)) Send(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      p.restore();
      CDC owned;
      owned.Attach(dc);
    }
  }

 private:
  HWND h_;
};

QWidget* CreateTab(WindowRec* rec, QWidget* parent) {
  rec->state = std::make_unique<TabState>();
  auto* bar = new OwnerTabBar(rec->self, parent);
  bar->setExpanding(false);
  bar->setDrawBase(true);
  bar->installEventFilter(new TabClicks(rec->self, bar));
  return bar;
}

LRESULT TabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* bar = qobject_cast<QTabBar*>(r->widget);
  auto* st = static_cast<TabState*>(r->state.get());
  const int n = bar->count();
  const int idx = static_cast<int>(static_cast<INT_PTR>(wp));
  QuietScope q(r);
  switch (msg) {
    case TCM_INSERTITEMA: {
      auto* it = reinterpret_cast<const TCITEM*>(lp);
      int pos = std::clamp(idx, 0, n);
      int cur = bar->currentIndex();
      bar->insertTab(pos, (it->mask & TCIF_TEXT) && it->pszText ? QString::fromUtf8(it->pszText) : QString());
      st->data.insert(st->data.begin() + pos, (it->mask & TCIF_PARAM) ? it->lParam : 0);
      st->images.insert(st->images.begin() + pos, (it->mask & TCIF_IMAGE) ? it->iImage : -1);
      ShowTabImage(bar, st, pos);
      // Windows selects the first tab only; later inserts keep the selection.
      if (cur >= 0 && bar->currentIndex() != (pos <= cur ? cur + 1 : cur))
        bar->setCurrentIndex(pos <= cur ? cur + 1 : cur);
      return pos;
    }
    case TCM_SETITEMA:
    case TCM_GETITEMA: {
      auto* it = reinterpret_cast<TCITEM*>(lp);
      if (idx < 0 || idx >= n) return FALSE;
      if (msg == TCM_SETITEMA) {
        if ((it->mask & TCIF_TEXT) && it->pszText) bar->setTabText(idx, QString::fromUtf8(it->pszText));
        if (it->mask & TCIF_PARAM) st->data[static_cast<size_t>(idx)] = it->lParam;
        if (it->mask & TCIF_IMAGE) {
          st->images[static_cast<size_t>(idx)] = it->iImage;
          ShowTabImage(bar, st, idx);
        }
      } else {
        if (it->mask & TCIF_TEXT) CopyOut(bar->tabText(idx), it->pszText, it->cchTextMax);
        if (it->mask & TCIF_PARAM) it->lParam = st->data[static_cast<size_t>(idx)];
        if (it->mask & TCIF_IMAGE) it->iImage = st->images[static_cast<size_t>(idx)];
      }
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (idx < 0 || idx >= n) return FALSE;
      bar->removeTab(idx);
      st->data.erase(st->data.begin() + idx);
      st->images.erase(st->images.begin() + idx);
      return TRUE;
    case TCM_DELETEALLITEMS:
      while (bar->count()) bar->removeTab(0);
      st->data.clear();
      st->images.clear();
      return TRUE;
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(st->imageList);
    case TCM_SETIMAGELIST: {
      HIMAGELIST before = st->imageList;
      st->imageList = reinterpret_cast<HIMAGELIST>(lp);
      int cx = 0, cy = 0;
      if (st->imageList && ImageList_GetIconSize(st->imageList, &cx, &cy)) bar->setIconSize(QSize(cx, cy));
      for (int i = 0; i < n; ++i) ShowTabImage(bar, st, i);
      return reinterpret_cast<LRESULT>(before);
    }
    case TCM_GETITEMCOUNT: return n;
    case TCM_GETCURSEL: return bar->currentIndex();
    case TCM_SETCURSEL: {
      if (idx < 0 || idx >= n) return -1;
      int old = bar->currentIndex();
      bar->setCurrentIndex(idx);  // no notification, as on Windows
      return old;
    }
    case TCM_GETITEMRECT: {
      if (idx < 0 || idx >= n || !lp) return FALSE;
      QRect q2 = bar->tabRect(idx);
      *reinterpret_cast<RECT*>(lp) = RECT{q2.left(), q2.top(), q2.right() + 1, q2.bottom() + 1};
      return TRUE;
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_SETFOCUS: return DefaultEditInput(h, msg, wp, lp);  // routed input: the bar's own handling
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lp);
      int hit = bar->tabAt(QPoint(info->pt.x, info->pt.y));
      info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return hit;
    }
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Date and time picker

void FromSystemTime(QDateTimeEdit* e, const SYSTEMTIME& t) {
  QDate d(t.wYear, t.wMonth, t.wDay);
  QTime tm(t.wHour, t.wMinute, t.wSecond);
  e->setDateTime(QDateTime(d.isValid() ? d : e->date(), tm.isValid() ? tm : QTime(0, 0)));
}

SYSTEMTIME ToSystemTime(const QDateTime& dt) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(dt.date().year());
  t.wMonth = static_cast<WORD>(dt.date().month());
  t.wDay = static_cast<WORD>(dt.date().day());
  t.wDayOfWeek = static_cast<WORD>(dt.date().dayOfWeek() % 7);  // Sunday is 0
  t.wHour = static_cast<WORD>(dt.time().hour());
  t.wMinute = static_cast<WORD>(dt.time().minute());
  t.wSecond = static_cast<WORD>(dt.time().second());
  return t;
}

QWidget* CreateDateTime(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  auto* e = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
  if ((rec->style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) e->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  else e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  e->setCalendarPopup(!(rec->style & DTS_UPDOWN) && (rec->style & DTS_TIMEFORMAT) != DTS_TIMEFORMAT);
  QObject::connect(e, &QDateTimeEdit::dateTimeChanged, [h](const QDateTime& dt) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet) return;
    NMDATETIMECHANGE nm{};
    nm.dwFlags = GDT_VALID;
    nm.st = ToSystemTime(dt);
    NotifyParent(h, &nm.nmhdr, static_cast<UINT>(DTN_DATETIMECHANGE));
  });
  return e;
}

LRESULT DateTimeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* e = qobject_cast<QDateTimeEdit*>(r->widget);
  switch (msg) {
    case DTM_GETSYSTEMTIME:
      if (!lp) return GDT_ERROR;
      *reinterpret_cast<SYSTEMTIME*>(lp) = ToSystemTime(e->dateTime());
      return GDT_VALID;
    case DTM_SETSYSTEMTIME: {
      if (wp != GDT_VALID || !lp) return FALSE;
      QuietScope q(r);
      FromSystemTime(e, *reinterpret_cast<const SYSTEMTIME*>(lp));
      return TRUE;
    }
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Status bar: text parts with right edges in pixels (-1 up to the end).
// A part set with SBT_OWNERDRAW is drawn by the parent (WM_DRAWITEM with the
// part's number and the value given with it); a part may carry a tip.

struct StatusPart {
  QString text, tip;
  bool ownerDraw = false, noBorders = false;
  ULONG_PTR data = 0;
};

struct StatusState : ControlState {
  std::vector<int> edges{-1};
  std::vector<QLabel*> parts;
  std::vector<StatusPart> values;
};

class StatusPartLabel : public QLabel {
 public:
  StatusPartLabel(HWND bar, int part, QWidget* parent) : QLabel(parent), bar_(bar), part_(part) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    WindowRec* r = Rec(bar_);
    auto* st = r ? static_cast<StatusState*>(r->state.get()) : nullptr;
    if (!st || part_ >= static_cast<int>(st->values.size()) || !st->values[static_cast<size_t>(part_)].ownerDraw) {
      QLabel::paintEvent(e);
      return;
    }
    QFrame::paintEvent(e);
    QPainter p(this);
    HDC dc = CreatePainterDC(&p);
    DRAWITEMSTRUCT dis{};
    dis.CtlID = static_cast<UINT>(ControlId(bar_));
    dis.itemID = static_cast<UINT>(part_);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.hwndItem = bar_;
    dis.hDC = dc;
    // In the bar's coordinates, as the parent positions what it draws.
    QRect g = geometry();
    p.translate(-g.left(), -g.top());
    dis.rcItem = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    dis.itemData = st->values[static_cast<size_t>(part_)].data;
    p.save();
    if (HWND parent = Parent(bar_)) Send(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    p.restore();
    CDC owned;
    owned.Attach(dc);
  }

 private:
  HWND bar_;
  int part_;
};

void LayoutParts(WindowRec* r) {
  auto* st = static_cast<StatusState*>(r->state.get());
  for (QLabel* l : st->parts) delete l;
  st->parts.clear();
  st->values.resize(std::max(st->values.size(), st->edges.size()));
  int left = 0;
  for (size_t i = 0; i < st->edges.size(); ++i) {
    int right = st->edges[i] < 0 ? r->widget->width() : st->edges[i];
    auto* l = new StatusPartLabel(r->self, static_cast<int>(i), r->widget);
    const StatusPart& v = st->values[i];
    l->setFrameStyle(v.noBorders ? QFrame::NoFrame : (QFrame::Panel | QFrame::Sunken));
    l->setGeometry(left, 0, std::max(0, right - left), r->widget->height());
    if (!v.ownerDraw) l->setText(v.text);
    l->setToolTip(v.tip);
    l->setMouseTracking(true);  // moves over a part reach the bar
    l->show();
    st->parts.push_back(l);
    left = right;
  }
}

// The bar hears the mouse as its window procedure's WM_MOUSEMOVE and button
// messages (bar co-ordinates), so that a program that subclasses the bar can
// make part of it a link; presses on the parts reach it too.
class StatusWidget : public QWidget {
 public:
  StatusWidget(HWND h, QWidget* parent) : QWidget(parent), h_(h) { setMouseTracking(true); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    Mouse(e, e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    Mouse(e, e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP);
  }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }

 private:
  void Mouse(QMouseEvent* e, UINT msg) {
    UINT keys = 0;
    if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    QPoint p = e->position().toPoint();
    Send(h_, msg, keys, MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
  }
  HWND h_;
};

QWidget* CreateStatus(WindowRec* rec, QWidget* parent) {
  rec->state = std::make_unique<StatusState>();
  return new StatusWidget(rec->self, parent);
}

LRESULT StatusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* st = static_cast<StatusState*>(r->state.get());
  if (st->parts.empty()) LayoutParts(r);
  const int part = static_cast<int>(wp & 0xFF);
  const bool known = part < static_cast<int>(st->parts.size());
  switch (msg) {
    case SB_SETPARTS: {
      int n = static_cast<int>(wp);
      if (n < 1 || n > 256 || !lp) return FALSE;
      const int* edges = reinterpret_cast<const int*>(lp);
      st->edges.assign(edges, edges + n);
      LayoutParts(r);
      return TRUE;
    }
    case SB_GETPARTS: {
      int n = static_cast<int>(wp);
      if (lp)
        for (int i = 0; i < n && i < static_cast<int>(st->edges.size()); ++i)
          reinterpret_cast<int*>(lp)[i] = st->edges[static_cast<size_t>(i)];
      return static_cast<LRESULT>(st->edges.size());
    }
    case SB_SETTEXTA: {
      if (!known) return FALSE;
      StatusPart& v = st->values[static_cast<size_t>(part)];
      QLabel* l = st->parts[static_cast<size_t>(part)];
      v.ownerDraw = (wp & SBT_OWNERDRAW) != 0;
      v.noBorders = (wp & SBT_NOBORDERS) != 0;
      l->setFrameStyle(v.noBorders ? QFrame::NoFrame : (QFrame::Panel | QFrame::Sunken));
      if (v.ownerDraw) {
        v.data = static_cast<ULONG_PTR>(lp);
        v.text.clear();
        l->setText(QString());
        l->update();
      } else {
        v.text = lp ? QString::fromUtf8(reinterpret_cast<const char*>(lp)) : QString();
        l->setText(v.text);
      }
      return TRUE;
    }
    case SB_GETTEXTLENGTHA:
    case SB_GETTEXTA: {
      if (!known) return 0;
      std::string t = st->values[static_cast<size_t>(part)].text.toStdString();
      if (msg == SB_GETTEXTA && lp) std::memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case SB_SETTIPTEXTA:
      if (!known) return FALSE;
      st->values[static_cast<size_t>(part)].tip = lp ? QString::fromUtf8(reinterpret_cast<const char*>(lp)) : QString();
      st->parts[static_cast<size_t>(part)]->setToolTip(st->values[static_cast<size_t>(part)].tip);
      return TRUE;
    case SB_GETTIPTEXTA: {
      // LOWORD(wParam) the part, HIWORD the buffer's size.
      if (!known || !lp) return FALSE;
      std::string t = st->values[static_cast<size_t>(part)].tip.toStdString();
      size_t size = HIWORD(wp);
      if (size == 0) return FALSE;
      t = t.substr(0, size - 1);
      std::memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return TRUE;
    }
    case SB_GETRECT: {
      if (!known || !lp) return FALSE;
      QRect g = st->parts[static_cast<size_t>(part)]->geometry();
      *reinterpret_cast<RECT*>(lp) = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
      return TRUE;
    }
    case SB_GETBORDERS: {
      if (!lp) return FALSE;
      // A part's text sits inside its sunken frame, indented by half an
      // "x" as a framed label indents it, and its margin.
      int frame = 0, margin = 0;
      for (QLabel* l : st->parts) frame = std::max(frame, l->frameWidth()), margin = std::max(margin, l->margin());
      if (frame == 0) frame = 1;
      const int indent = QFontMetrics(r->widget->font()).horizontalAdvance(QLatin1Char('x')) / 2;
      int* out = reinterpret_cast<int*>(lp);
      out[0] = frame + indent + margin;
      out[1] = frame + margin;
      out[2] = 0;
      return TRUE;
    }
    case WM_SIZE: LayoutParts(r); return 0;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Tree view: items are named by handles that stay valid until deleted

constexpr int kHandleRole = Qt::UserRole + 3;
constexpr int kSelectedImageRole = Qt::UserRole + 4;

struct TreeState : ControlState {
  std::map<uintptr_t, QTreeWidgetItem*> items;
  uintptr_t next = 0x100;
  HTREEITEM caret = nullptr;
  HIMAGELIST images = nullptr;  // TVM_SETIMAGELIST, TVSIL_NORMAL (not owned)
};

int ImageIndex(QTreeWidgetItem* it, int role) {
  QVariant v = it->data(0, role);
  return v.isValid() ? v.toInt() : -1;
}

// An item shows its image from the tree's list; its selected image (the
// image itself when it has none) while it is the selected item.
void ShowTreeImage(TreeState* st, QTreeWidgetItem* it) {
  const int image = ImageIndex(it, kImageRole);
  int selected = ImageIndex(it, kSelectedImageRole);
  if (selected < 0) selected = image;
  QPixmap normal = st->images && image >= 0 ? ImageOf(st->images, image) : QPixmap();
  QPixmap chosen = st->images && selected >= 0 ? ImageOf(st->images, selected) : QPixmap();
  if (normal.isNull() && chosen.isNull()) {
    it->setIcon(0, QIcon());
    return;
  }
  QIcon icon;
  icon.addPixmap(normal.isNull() ? chosen : normal, QIcon::Normal);
  icon.addPixmap(chosen.isNull() ? normal : chosen, QIcon::Selected);
  it->setIcon(0, icon);
}

void ShowTreeImages(TreeState* st, QTreeWidgetItem* it) {
  ShowTreeImage(st, it);
  for (int i = 0; i < it->childCount(); ++i) ShowTreeImages(st, it->child(i));
}

// TVIF_IMAGE and TVIF_SELECTEDIMAGE of an item description.
void TakeTreeImages(TreeState* st, QTreeWidgetItem* it, const TVITEMA& tv) {
  if (!(tv.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE))) return;
  if (tv.mask & TVIF_IMAGE) it->setData(0, kImageRole, tv.iImage);
  if (tv.mask & TVIF_SELECTEDIMAGE) it->setData(0, kSelectedImageRole, tv.iSelectedImage);
  ShowTreeImage(st, it);
}

HTREEITEM HandleOf(QTreeWidgetItem* it) {
  return it ? reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(it->data(0, kHandleRole).toULongLong())) : nullptr;
}

QTreeWidgetItem* ItemOf(TreeState* st, HTREEITEM h) {
  auto it = st->items.find(reinterpret_cast<uintptr_t>(h));
  return it == st->items.end() ? nullptr : it->second;
}

void ForgetTree(TreeState* st, QTreeWidgetItem* it) {
  for (int i = 0; i < it->childCount(); ++i) ForgetTree(st, it->child(i));
  st->items.erase(reinterpret_cast<uintptr_t>(HandleOf(it)));
}

TVITEMA Describe(QTreeWidgetItem* it) {
  TVITEMA t{};
  t.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  t.hItem = HandleOf(it);
  t.lParam = it ? static_cast<LPARAM>(it->data(0, kDataRole).toLongLong()) : 0;
  t.state = it ? ((it->isSelected() ? TVIS_SELECTED : 0) | (it->isExpanded() ? TVIS_EXPANDED : 0)) : 0;
  return t;
}

// A press on an item and a move of the drag distance report TVN_BEGINDRAG
// (TVN_BEGINRDRAG with the right button) once.
class TreeDrags : public QObject {
 public:
  TreeDrags(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    WindowRec* r = Rec(h_);
    if (!r) return false;
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
      return false;  // only mouse events are read as such
    auto* t = qobject_cast<QTreeWidget*>(r->widget);
    auto* me = static_cast<QMouseEvent*>(e);
    switch (type) {
      case QEvent::MouseButtonPress:
        press_ = HandleOf(t->itemAt(me->position().toPoint()));
        pos_ = me->position().toPoint();
        button_ = me->button();
        sent_ = false;
        return false;
      case QEvent::MouseMove: {
        if (!press_ || sent_ || !(me->buttons() & button_)) return false;
        if ((me->position().toPoint() - pos_).manhattanLength() < QApplication::startDragDistance()) return false;
        QTreeWidgetItem* it = ItemOf(static_cast<TreeState*>(r->state.get()), press_);
        if (!it) return false;
        sent_ = true;
        NMTREEVIEW nm{};
        nm.action = 0;
        nm.itemNew = Describe(it);
        nm.ptDrag = {pos_.x(), pos_.y()};
        NotifyParent(h_, &nm.hdr, static_cast<UINT>(button_ == Qt::RightButton ? TVN_BEGINRDRAG : TVN_BEGINDRAG));
        return true;
      }
      case QEvent::MouseButtonRelease: press_ = nullptr; return false;
      default: return false;
    }
  }

 private:
  HWND h_;
  HTREEITEM press_ = nullptr;
  QPoint pos_;
  Qt::MouseButton button_ = Qt::NoButton;
  bool sent_ = false;
};

// A tree that draws the dotted lines of TVS_HASLINES: from each item to its
// parent's line, and down past the items that have later siblings (with
// TVS_LINESATROOT between the top-level items too).
class LinedTree : public QTreeWidget {
 public:
  LinedTree(HWND h, QWidget* parent) : QTreeWidget(parent), h_(h) { clock_.start(); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    keyTime_ = e->timestamp();
    QTreeWidget::keyPressEvent(e);
    keyTime_ = 0;
  }
  // Find-as-you-type: keys typed within the keyboard input interval of each
  // other make one name, and the caret goes to the first row shown from the
  // caret on whose text starts with it; a new name (and a letter typed over
  // and over) starts on the row after the caret. The pause between two keys
  // is measured by the keys' own times, which the display server gives each
  // key as it is pressed, and not by when the program reads them: a burst of
  // typing stays one name while the program is busy between two of its keys
  // (a folder's rows being filled). A key without a time (one the program
  // makes itself) counts by the time it is read.
  void keyboardSearch(const QString& search) override {
    const bool stamped = keyTime_ != 0;
    const quint64 at = stamped ? keyTime_ : static_cast<quint64>(clock_.elapsed());
    const quint64 interval = static_cast<quint64>(std::max(0, QApplication::keyboardInputInterval()));
    const bool goesOn = !search.isEmpty() && !typed_.isEmpty() && stamped == lastStamped_ && at >= lastAt_ &&
                        at - lastAt_ <= interval;
    lastAt_ = at;
    lastStamped_ = stamped;
    typed_ = goesOn ? typed_ + search : search;
    if (typed_.isEmpty()) return;
    std::vector<QTreeWidgetItem*> rows;
    CollectShownRows(nullptr, rows);
    if (rows.empty()) return;
    QTreeWidgetItem* caret = currentItem();
    const size_t caretRow = static_cast<size_t>(std::find(rows.begin(), rows.end(), caret) - rows.begin());
    const bool sameKey = typed_.size() > 1 && typed_.count(typed_.front()) == typed_.size();
    const QString wanted = sameKey ? typed_.left(1) : typed_;
    size_t first = caretRow < rows.size() ? caretRow : 0;
    if (caretRow < rows.size() && (!goesOn || sameKey)) ++first;
    for (size_t k = 0; k < rows.size(); ++k) {
      QTreeWidgetItem* row = rows[(first + k) % rows.size()];
      if ((row->flags() & Qt::ItemIsEnabled) && row->text(0).startsWith(wanted, Qt::CaseInsensitive)) {
        setCurrentItem(row);
        return;
      }
    }
  }
  void drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const override {
    WindowRec* r = Rec(h_);
    if (r && (Style(h_) & TVS_HASLINES)) {
      p->save();
      QPen pen(palette().color(QPalette::Dark));
      pen.setStyle(Qt::DotLine);
      p->setPen(pen);
      const int ind = indentation();
      int depth = 0;
      for (QModelIndex i = index.parent(); i.isValid(); i = i.parent()) ++depth;
      const int first = rootIsDecorated() ? 0 : 1;
      const int midY = rect.top() + rect.height() / 2;
      auto hasNext = [](const QModelIndex& i) { return i.sibling(i.row() + 1, 0).isValid(); };
      QModelIndex at = index;
      for (int level = depth; level >= first; --level, at = at.parent()) {
        const int left = rect.right() + 1 - (depth - level + 1) * ind;
        const int x = left + ind / 2;
        if (level == depth) {
          p->drawLine(x, level == 0 && at.row() == 0 ? midY : rect.top(), x, hasNext(at) ? rect.bottom() : midY);
          p->drawLine(x, midY, left + ind - 2, midY);
        } else if (hasNext(at)) {
          p->drawLine(x, rect.top(), x, rect.bottom());
        }
      }
      p->restore();
    }
    if (!r || (Style(h_) & TVS_HASBUTTONS) || !(Style(h_) & TVS_HASLINES)) QTreeWidget::drawBranches(p, rect, index);
  }

 private:
  // The rows the tree shows, top to bottom: those not hidden, and the
  // children of the expanded ones.
  void CollectShownRows(QTreeWidgetItem* parent, std::vector<QTreeWidgetItem*>& rows) const {
    const int n = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < n; ++i) {
      QTreeWidgetItem* row = parent ? parent->child(i) : topLevelItem(i);
      if (row->isHidden()) continue;
      rows.push_back(row);
      if (row->isExpanded()) CollectShownRows(row, rows);
    }
  }

  HWND h_;
  QElapsedTimer clock_;
  quint64 keyTime_ = 0;  // the time of the key being handled; 0 when it has none
  QString typed_;
  quint64 lastAt_ = 0;
  bool lastStamped_ = false;
};

QWidget* CreateTree(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  rec->state = std::make_unique<TreeState>();
  auto* t = new LinedTree(h, parent);
  t->viewport()->installEventFilter(new TreeDrags(h, t->viewport()));
  t->setHeaderHidden(true);
  t->setColumnCount(1);
  t->setRootIsDecorated(rec->style & TVS_LINESATROOT);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(t, &QTreeWidget::currentItemChanged, [h](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet) return;
    auto* st = static_cast<TreeState*>(r->state.get());
    st->caret = HandleOf(now);
    NMTREEVIEW nm{};
    nm.itemOld = Describe(before);
    nm.itemNew = Describe(now);
    NotifyParent(h, &nm.hdr, static_cast<UINT>(TVN_SELCHANGED));
  });
  QObject::connect(t, &QTreeWidget::itemExpanded, [h](QTreeWidgetItem* it) {
    NMTREEVIEW nm{};
    nm.action = TVE_EXPAND;
    nm.itemNew = Describe(it);
    NotifyParent(h, &nm.hdr, static_cast<UINT>(TVN_ITEMEXPANDED));
  });
  QObject::connect(t, &QTreeWidget::itemCollapsed, [h](QTreeWidgetItem* it) {
    NMTREEVIEW nm{};
    nm.action = TVE_COLLAPSE;
    nm.itemNew = Describe(it);
    NotifyParent(h, &nm.hdr, static_cast<UINT>(TVN_ITEMEXPANDED));
  });
  QObject::connect(t, &QTreeWidget::itemDoubleClicked, [h](QTreeWidgetItem*, int) {
    NMHDR nm{};
    NotifyParent(h, &nm, static_cast<UINT>(NM_DBLCLK));
  });
  return t;
}

LRESULT TreeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* t = qobject_cast<QTreeWidget*>(r->widget);
  auto* st = static_cast<TreeState*>(r->state.get());
  switch (msg) {
    case TVM_INSERTITEMA: {
      auto* ins = reinterpret_cast<const TVINSERTSTRUCT*>(lp);
      QTreeWidgetItem* parent = ins->hParent == TVI_ROOT || !ins->hParent ? nullptr : ItemOf(st, ins->hParent);
      if (ins->hParent && ins->hParent != TVI_ROOT && !parent) return 0;
      auto* it = new QTreeWidgetItem;
      uintptr_t id = st->next++;
      it->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(id));
      if ((ins->item.mask & TVIF_TEXT) && ins->item.pszText) it->setText(0, QString::fromUtf8(ins->item.pszText));
      if (ins->item.mask & TVIF_PARAM) it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(ins->item.lParam));
      TakeTreeImages(st, it, ins->item);
      int count = parent ? parent->childCount() : t->topLevelItemCount();
      int pos = count;
      if (ins->hInsertAfter == TVI_FIRST) {
        pos = 0;
      } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
        QTreeWidgetItem* after = ItemOf(st, ins->hInsertAfter);
        if (after && after->parent() == parent)
          pos = (parent ? parent->indexOfChild(after) : t->indexOfTopLevelItem(after)) + 1;
      }
      QuietScope q(r);
      if (parent) parent->insertChild(pos, it);
      else t->insertTopLevelItem(pos, it);
      st->items[id] = it;
      return static_cast<LRESULT>(id);
    }
    case TVM_DELETEITEM: {
      HTREEITEM target = reinterpret_cast<HTREEITEM>(lp);
      if (target == TVI_ROOT || !target) {
        QuietScope q(r);
        st->items.clear();
        st->caret = nullptr;
        t->clear();
        return TRUE;
      }
      QTreeWidgetItem* it = ItemOf(st, target);
      if (!it) return FALSE;
      NMTREEVIEW nm{};
      nm.itemOld = Describe(it);
      NotifyParent(h, &nm.hdr, static_cast<UINT>(TVN_DELETEITEM));
      if (!Rec(h)) return TRUE;
      ForgetTree(st, it);
      {
        QuietScope q(r);
        delete it;
      }
      st->caret = HandleOf(t->currentItem());
      return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(st->items.size());
    case TVM_GETNEXTITEM: {
      QTreeWidgetItem* it = ItemOf(st, reinterpret_cast<HTREEITEM>(lp));
      switch (wp) {
        case TVGN_ROOT: return reinterpret_cast<LRESULT>(HandleOf(t->topLevelItem(0)));
        case TVGN_CARET: return reinterpret_cast<LRESULT>(HandleOf(t->currentItem()));
        case TVGN_CHILD: return it ? reinterpret_cast<LRESULT>(HandleOf(it->child(0))) : 0;
        case TVGN_PARENT: return it ? reinterpret_cast<LRESULT>(HandleOf(it->parent())) : 0;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
          if (!it) return 0;
          int d = wp == TVGN_NEXT ? 1 : -1;
          QTreeWidgetItem* p = it->parent();
          int i = (p ? p->indexOfChild(it) : t->indexOfTopLevelItem(it)) + d;
          return reinterpret_cast<LRESULT>(HandleOf(p ? p->child(i) : t->topLevelItem(i)));
        }
        default: return 0;
      }
    }
    case TVM_SELECTITEM: {
      QTreeWidgetItem* it = ItemOf(st, reinterpret_cast<HTREEITEM>(lp));
      if (lp && !it) return FALSE;
      t->setCurrentItem(it);  // reports TVN_SELCHANGED, as the program's selection does on Windows
      return TRUE;
    }
    case TVM_EXPAND: {
      QTreeWidgetItem* it = ItemOf(st, reinterpret_cast<HTREEITEM>(lp));
      if (!it) return FALSE;
      UINT code = static_cast<UINT>(wp) & 3;
      QuietScope q(r);
      bool open = code == TVE_EXPAND || (code == TVE_TOGGLE && !it->isExpanded());
      it->setExpanded(open);
      return TRUE;
    }
    case TVM_GETITEMA:
    case TVM_SETITEMA: {
      auto* tv = reinterpret_cast<TVITEMA*>(lp);
      QTreeWidgetItem* it = ItemOf(st, tv->hItem);
      if (!it) return FALSE;
      if (msg == TVM_SETITEMA) {
        if ((tv->mask & TVIF_TEXT) && tv->pszText) it->setText(0, QString::fromUtf8(tv->pszText));
        if (tv->mask & TVIF_PARAM) it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(tv->lParam));
        if ((tv->mask & TVIF_STATE) && (tv->stateMask & TVIS_BOLD)) {
          QFont f = it->font(0);
          f.setBold(tv->state & TVIS_BOLD);
          it->setFont(0, f);
        }
        TakeTreeImages(st, it, *tv);
      } else {
        if (tv->mask & TVIF_TEXT) CopyOut(it->text(0), tv->pszText, tv->cchTextMax);
        if (tv->mask & TVIF_PARAM) tv->lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
        if (tv->mask & TVIF_STATE) tv->state = Describe(it).state & tv->stateMask;
        if (tv->mask & TVIF_CHILDREN) tv->cChildren = it->childCount();
        if (tv->mask & TVIF_IMAGE) tv->iImage = ImageIndex(it, kImageRole);
        if (tv->mask & TVIF_SELECTEDIMAGE) tv->iSelectedImage = ImageIndex(it, kSelectedImageRole);
      }
      return TRUE;
    }
    case TVM_GETIMAGELIST: return wp == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(st->images) : 0;
    case TVM_SETIMAGELIST: {
      if (wp != TVSIL_NORMAL) return 0;  // state images are not drawn
      HIMAGELIST before = st->images;
      st->images = reinterpret_cast<HIMAGELIST>(lp);
      int cx = 0, cy = 0;
      if (st->images && ImageList_GetIconSize(st->images, &cx, &cy)) t->setIconSize(QSize(cx, cy));
      for (int i = 0; i < t->topLevelItemCount(); ++i) ShowTreeImages(st, t->topLevelItem(i));
      return reinterpret_cast<LRESULT>(before);
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lp);
      if (!info) return 0;
      QPoint vp = QPoint(info->pt.x, info->pt.y) - t->viewport()->geometry().topLeft();
      QTreeWidgetItem* it = t->viewport()->rect().contains(vp) ? t->itemAt(vp) : nullptr;
      info->hItem = HandleOf(it);
      info->flags = it ? TVHT_ONITEMLABEL : TVHT_NOWHERE;
      if (it) {
        int depth = 0;
        for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) ++depth;
        int left = t->indentation() * (depth + (t->rootIsDecorated() ? 1 : 0));
        if (vp.x() < left)
          info->flags = (it->childCount() && vp.x() >= left - t->indentation()) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
      }
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      QTreeWidgetItem* it = ItemOf(st, reinterpret_cast<HTREEITEM>(lp));
      if (!it) return FALSE;
      t->scrollToItem(it);
      return TRUE;
    }
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterCommonControlClasses() {
  RegisterWindowClass("SysTreeView32", {CreateTree, TreeProc, {}, MakeObject<CTreeCtrl>});
  RegisterWindowClass("SysListView32", {CreateList, ListProc, {}, MakeObject<CListCtrl>});
  RegisterWindowClass("SysTabControl32", {CreateTab, TabProc, {}, MakeObject<CTabCtrl>});
  RegisterWindowClass("SysDateTimePick32", {CreateDateTime, DateTimeProc, {}, MakeObject<CDateTimeCtrl>});
  RegisterWindowClass("msctls_statusbar32", {CreateStatus, StatusProc, {}, MakeObject<CStatusBarCtrl>});
}

}  // namespace qelui

// ---------------------------------------------------------------------------
// CListCtrl, CTabCtrl

int CListCtrl::InsertColumn(int col, LPCTSTR heading, int format, int width, int subItem) {
  LVCOLUMN c{};
  c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
  c.fmt = format;
  c.cx = width;
  c.pszText = const_cast<LPSTR>(heading);
  c.iSubItem = subItem;
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&c)));
}

int CListCtrl::InsertItem(int item, LPCTSTR text) {
  LVITEM it{};
  it.mask = LVIF_TEXT;
  it.iItem = item;
  it.pszText = const_cast<LPSTR>(text);
  return InsertItem(&it);
}

BOOL CListCtrl::SetItemText(int item, int sub, LPCTSTR text) {
  LVITEM it{};
  it.iSubItem = sub;
  it.pszText = const_cast<LPSTR>(text);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CListCtrl::GetItemText(int item, int sub) const {
  char buf[1024] = {0};
  LVITEM it{};
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  return CString(buf);
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  it.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return static_cast<DWORD_PTR>(it.lParam);
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEM it{};
  it.mask = LVIF_STATE;
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}

CString CStatusBarCtrl::GetText(int part) const {
  LRESULT n = SendMessage(SB_GETTEXTLENGTHA, static_cast<WPARAM>(part));
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  SendMessage(SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(n));
  return CString(buf.c_str());
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{};
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT;
  ins.item.pszText = const_cast<LPSTR>(text);
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  char buf[1024] = {0};
  TVITEMA t{};
  t.mask = TVIF_TEXT | TVIF_HANDLE;
  t.hItem = item;
  t.pszText = buf;
  t.cchTextMax = sizeof buf;
  SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&t));
  return CString(buf);
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  TVITEMA t{};
  t.mask = TVIF_TEXT | TVIF_HANDLE;
  t.hItem = item;
  t.pszText = const_cast<LPSTR>(text);
  return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&t)));
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEMA t{};
  t.mask = TVIF_PARAM | TVIF_HANDLE;
  t.hItem = item;
  SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&t));
  return static_cast<DWORD_PTR>(t.lParam);
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  TVITEMA t{};
  t.mask = TVIF_PARAM | TVIF_HANDLE;
  t.hItem = item;
  t.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&t)));
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  TVITEMA t{};
  t.mask = TVIF_STATE | TVIF_HANDLE;
  t.hItem = item;
  t.stateMask = mask;
  SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&t));
  return t.state;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  TVITEMA t{};
  t.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
  t.hItem = item;
  t.iImage = image;
  t.iSelectedImage = selectedImage;
  return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&t)));
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
  TVITEMA t{};
  t.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
  t.hItem = item;
  t.iImage = -1;
  t.iSelectedImage = -1;
  const BOOL ok = static_cast<BOOL>(SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&t)));
  image = t.iImage;
  selectedImage = t.iSelectedImage;
  return ok;
}

LONG CTabCtrl::InsertItem(int item, LPCTSTR text) {
  TCITEM it{};
  it.mask = TCIF_TEXT;
  it.pszText = const_cast<LPSTR>(text);
  return static_cast<LONG>(SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
}
