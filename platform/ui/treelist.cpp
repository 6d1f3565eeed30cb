// The tree-list window class on a QTreeWidget with columns.
#include "ui/treelist.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "ui/ctrls.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {

// Handle and data live in column 0 and are left out when cells move for an inserted or deleted
// column, so a row keeps its identity whatever happens to its columns.
constexpr int kHandleRole = Qt::UserRole + 20;
constexpr int kDataRole = Qt::UserRole + 21;
constexpr int kImageRole = Qt::UserRole + 22;     // per column
constexpr int kSelImageRole = Qt::UserRole + 23;  // per column
constexpr int kEditRole = Qt::UserRole + 24;      // per column: the edit mode when not OXET_EDIT
constexpr int kChoicesRole = Qt::UserRole + 27;   // per column: the texts of an OXET_COMBO cell
constexpr int kColourRole = Qt::UserRole + 25;    // per column: COLORREF, absent for the default
constexpr int kStateRole = Qt::UserRole + 26;     // column 0: drop highlight, state image, disabled
// Lies above the state image bits (0xF000), so it shares the state number with the TVIS_* bits.
// The state getters mask it out.
constexpr UINT kDisabledBit = 0x10000;

struct TreeListState : ControlState {
  // Finds rows by handle. The tree widget owns the rows, so an entry must be erased before its row
  // is deleted.
  std::map<uintptr_t, QTreeWidgetItem*> items;
  // Sync compares the rows with this to find what still has to be told.
  std::map<uintptr_t, UINT> reported;  // LVIS_SELECTED | LVIS_FOCUSED as last told
  // Handles are running numbers, not addresses: 0x200, 0x201 and so on. The number of a deleted
  // row is not given out again, so a stale handle finds nothing instead of another row.
  uintptr_t next = 0x200;
  // May be 0 while Qt keeps one column at least; hence the many max(1, columns), which let column
  // 0 be used before any column was inserted.
  int columns = 0;
  DWORD exStyle = 0;
  HTREEITEM drop = nullptr;
  // Both lists belong to the caller and must live as long as they are set here.
  CImageList* images = nullptr;
  CImageList* stateImages = nullptr;
  // The running in-place edit.
  HWND edit = nullptr;
  // Kept as a handle because the parent may delete the row during the edit's notifications.
  HTREEITEM editItem = nullptr;
  int editColumn = 0;
  // A press that may become a drag.
  bool pressed = false;
  // Limits a press to one begin-drag notice, and keeps its release from counting as a click.
  bool dragSent = false;
  // Set when the press hit the sole selected row, so that its release opens the edit.
  bool editOnRelease = false;
  Qt::MouseButton pressButton = Qt::NoButton;
  // In viewport co-ordinates, unlike the client co-ordinates the messages carry.
  QPoint pressPos;
  HTREEITEM pressItem = nullptr;  // by handle: the row may go while the button is down
  // Set by the class's own handling of WM_LBUTTONDOWN: the window procedure
  // passed the press on, so the rows act on it.
  bool pressPassed = false;
  // The window procedure kept the last left press back: its release makes
  // no click.
  bool pressKept = false;
};

// The control's record, widget and state looked up together. Any call that reaches the parent or
// the window procedure may destroy the control or its rows, so code fetches a new one after such a
// call.
struct TL {
  WindowRec* r = nullptr;
  QTreeWidget* t = nullptr;
  TreeListState* st = nullptr;
  explicit operator bool() const { return t && st; }
};

// The casts leave t or st null for a window of another class, and the result then tests false.
TL Get(HWND h) {
  TL x;
  x.r = Rec(h);
  if (!x.r) return x;
  x.t = qobject_cast<QTreeWidget*>(x.r->widget);
  x.st = dynamic_cast<TreeListState*>(x.r->state.get());
  return x;
}

// Null gives null, so results of Qt's item walks can be passed in unchecked.
HTREEITEM HandleOf(const QTreeWidgetItem* it) {
  return it ? reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(it->data(0, kHandleRole).toULongLong())) : nullptr;
}

// The handle is only looked up, not followed as a pointer, so null, TVI_ROOT and handles of
// deleted rows all give null.
QTreeWidgetItem* ItemOf(TreeListState* st, HTREEITEM h) {
  auto it = st->items.find(reinterpret_cast<uintptr_t>(h));
  return it == st->items.end() ? nullptr : it->second;
}

// A row without stored bits reads as 0.
UINT Bits(const QTreeWidgetItem* it) { return it->data(0, kStateRole).toUInt(); }
// Stores the number and nothing more; callers follow with Paint or Decorate to show the change.
void SetBits(QTreeWidgetItem* it, UINT b) { it->setData(0, kStateRole, b); }

// Client co-ordinates are those of the whole control (header included);
// Qt's item geometry is that of the viewport.
QPoint ViewportOffset(QTreeWidget* t) { return t->viewport()->geometry().topLeft(); }

// Rows shown now, in order.
std::vector<QTreeWidgetItem*> Shown(QTreeWidget* t) {
  // itemBelow steps over the children of collapsed rows, so a position in this list is the item
  // index that the LVM_* messages use.
  std::vector<QTreeWidgetItem*> out;
  for (QTreeWidgetItem* it = t->topLevelItem(0); it; it = t->itemBelow(it)) out.push_back(it);
  return out;
}

// The list index of a row, or -1 when a collapsed ancestor hides it. With A (child A1) and B, an
// open A gives A 0, A1 1 and B 2; once A is collapsed, B is 1 and A1 is -1. The cost grows with
// the rows above.
int IndexOf(QTreeWidget* t, QTreeWidgetItem* target) {
  if (!target) return -1;
  for (QTreeWidgetItem* p = target->parent(); p; p = p->parent())
    if (!p->isExpanded()) return -1;
  int i = 0;
  for (QTreeWidgetItem* it = t->topLevelItem(0); it; it = t->itemBelow(it), ++i)
    if (it == target) return i;
  return -1;
}

// The reverse of IndexOf. An index past the end runs the walk to null, which is also the result
// for an empty tree.
QTreeWidgetItem* AtIndex(QTreeWidget* t, int index) {
  if (index < 0) return nullptr;
  QTreeWidgetItem* it = t->topLevelItem(0);
  for (int i = 0; it && i < index; ++i) it = t->itemBelow(it);
  return it;
}

UINT ListState(QTreeWidget* t, QTreeWidgetItem* it) {
  UINT s = 0;
  if (it->isSelected()) s |= LVIS_SELECTED;
  if (t->currentItem() == it) s |= LVIS_FOCUSED;
  return s;
}

// The cell's picture: the state image (column 0) left of the row's image.
void Decorate(TreeListState* st, QTreeWidgetItem* it, int column) {
  // Builds one icon from both pictures, because a Qt cell has room for a single one. Must run
  // again whenever the state, an image number, an image list or, for rows with a selected image,
  // the selection changes.
  QPixmap state;
  if (column == 0 && st->stateImages) {
    // State n shows image n - 1 of the list (0 none).
    int s = static_cast<int>((Bits(it) & TVIS_STATEIMAGEMASK) >> 12);
    // State bits of 0x2000 give s = 2 and so image 1.
    if (s > 0) state = ImageOf(st->stateImages->m_hImageList, s - 1);
  }
  QPixmap image;
  QVariant v = it->data(column, kImageRole);
  if (st->images && v.isValid()) {
    int idx = v.toInt();
    // A selected row shows its selected image if it has one, else the normal image stays.
    if (it->isSelected()) {
      QVariant sv = it->data(column, kSelImageRole);
      if (sv.isValid()) idx = sv.toInt();
    }
    image = ImageOf(st->images->m_hImageList, idx);
  }
  // Nothing to show: an icon left from before must go.
  if (state.isNull() && image.isNull()) {
    it->setIcon(column, QIcon());
    return;
  }
  int w = state.width() + image.width();
  int hgt = std::max(state.height(), image.height());
  QPixmap both(w, hgt);
  both.fill(Qt::transparent);
  QPainter p(&both);
  if (!state.isNull()) p.drawPixmap(0, 0, state);
  if (!image.isNull()) p.drawPixmap(state.width(), 0, image);
  p.end();
  it->setIcon(column, QIcon(both));
  // The whole tree shares one icon size, so the width only grows: a 16 wide picture after a 32
  // wide one leaves it at 32. The row must already be in the tree here, or treeWidget() is null.
  it->treeWidget()->setIconSize(QSize(std::max(w, it->treeWidget()->iconSize().width()), std::max(hgt, 16)));
}

// Derives colours and flags of the whole row from its stored bits and colours, so it can be called
// after any change to them.
void Paint(QTreeWidgetItem* it, int columns) {
  UINT b = Bits(it);
  bool disabled = b & kDisabledBit;
  for (int c = 0; c < std::max(columns, 1); ++c) {
    QVariant col = it->data(c, kColourRole);
    // Grey goes before the cell's own colour, which stays stored and comes back when the row is
    // enabled.
    if (disabled) it->setForeground(c, QBrush(QColor(Qt::gray)));
    else if (col.isValid()) {
      COLORREF v = col.toUInt();
      // Without an own colour the else branch below stores an empty value, which gives the cell
      // back to the palette.
      it->setForeground(c, QBrush(qelui::ColorOf(v)));
    } else it->setData(c, Qt::ForegroundRole, QVariant());
    if (b & TVIS_DROPHILITED) it->setBackground(c, QBrush(QColor(0xCC, 0xE0, 0xFF)));
    else it->setData(c, Qt::BackgroundRole, QVariant());
  }
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  // A disabled row stays enabled for Qt and merely cannot be selected; code that selects rows
  // tests this flag.
  if (!disabled) f |= Qt::ItemIsSelectable;
  it->setFlags(f);
}

// Reports every row whose selection or focus changed since the last look.
void Sync(HWND h) {
  // Works in two passes: first collect the changes and mark them as told, then notify. The parent
  // may delete rows or select others in its answer, which would upset a walk over the map.
  TL x = Get(h);
  // While quiet, the remembered states stay untouched, so the next Sync after the quiet scope
  // still finds the change. SelectItem relies on this.
  if (!x || x.r->quiet) return;
  std::vector<std::pair<uintptr_t, UINT>> changed;
  for (auto& [id, it] : x.st->items) {
    UINT now = ListState(x.t, it);
    UINT& before = x.st->reported[id];
    if (now != before) changed.emplace_back(id, before);
    // Updated before anyone is told, so a nested Sync reports just what changed since.
    before = now;
  }
  // Goes by handle and looks the row up each time, as an earlier notice may have removed it or the
  // whole control.
  for (auto& [id, before] : changed) {
    x = Get(h);
    if (!x) return;
    auto f = x.st->items.find(id);
    if (f == x.st->items.end()) continue;
    QTreeWidgetItem* it = f->second;
    // Cells with a separate selected image need their icon rebuilt when the selection changes.
    for (int c = 0; c < std::max(1, x.st->columns); ++c)
      if (it->data(c, kSelImageRole).isValid()) Decorate(x.st, it, c);
    NMLISTVIEW nm{};
    nm.iItem = IndexOf(x.t, it);
    // Read again at the moment of telling, so it may differ from what the first pass saw.
    nm.uNewState = ListState(x.t, it);
    nm.uOldState = before;
    nm.uChanged = LVIF_STATE;
    nm.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
    NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_ITEMCHANGED));
  }
}

// Takes the states as they are now without telling anyone.
void Resync(TreeListState* st, QTreeWidget* t) {
  // Used after a deletion, where Qt may move the current row by itself; without this the next Sync
  // would report that move.
  st->reported.clear();
  for (auto& [id, it] : st->items) st->reported[id] = ListState(t, it);
}

// A click beside the rows arrives with a null row and is told as item -1 with data 0.
void NotifyActivate(HWND h, UINT code, QTreeWidgetItem* it, int column, QPoint pt) {
  TL x = Get(h);
  if (!x) return;
  NMITEMACTIVATE nm{};
  nm.iItem = IndexOf(x.t, it);
  nm.iSubItem = column;
  nm.ptAction = {pt.x(), pt.y()};
  nm.lParam = it ? static_cast<LPARAM>(it->data(0, kDataRole).toLongLong()) : 0;
  NotifyParent(h, &nm.hdr, code);
}

// What a point of the first cell hits, left to right: the indentation,
// the expand button (rows with children), the state image, the row's image,
// the label (its text) and the empty rest of the cell.
UINT FirstCellPart(const TL& x, QTreeWidgetItem* it, int vpX) {
  // Measures the row the way it is drawn, since Qt tells the row and the column at a point but not
  // the part of the cell.
  QTreeWidget* t = x.t;
  int depth = 0;
  for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) ++depth;
  const int indent = t->indentation();
  // With an indentation of 20, the column at 0 and a row two levels down, rowLeft is 40 and
  // content 60: x = 39 is indentation, 40 to 59 the expand button, and pictures and text start at
  // 60.
  const int rowLeft = t->columnViewportPosition(0) + indent * depth;
  const int content = rowLeft + (t->rootIsDecorated() ? indent : 0);
  if (vpX < rowLeft) return TVHT_ONITEMINDENT;
  if (vpX < content) return it->childCount() ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  int stateW = 0, imageW = 0;
  // A row without a state has no state picture, so its width stays 0 and the next part moves left.
  if (x.st->stateImages && (Bits(it) & TVIS_STATEIMAGEMASK))
    ImageList_GetIconSize(*x.st->stateImages, &stateW, nullptr);
  if (x.st->images && it->data(0, kImageRole).isValid()) ImageList_GetIconSize(*x.st->images, &imageW, nullptr);
  // Where the style puts the picture and the text of the cell.
  QStyleOptionViewItem o;
  o.initFrom(t);
  o.widget = t;
  o.rect = t->visualItemRect(it);
  // The option covers the first cell right of the expand button, so that the style lays out
  // picture and text in the same space as the drawing.
  o.rect.setLeft(content);
  o.rect.setRight(t->columnViewportPosition(0) + t->columnWidth(0) - 1);
  o.font = it->font(0);
  o.text = it->text(0);
  o.features = QStyleOptionViewItem::HasDisplay;
  o.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  o.decorationAlignment = Qt::AlignCenter;
  o.decorationPosition = QStyleOptionViewItem::Left;
  o.decorationSize = t->iconSize();
  if (!it->icon(0).isNull()) {
    o.features |= QStyleOptionViewItem::HasDecoration;
    o.icon = it->icon(0);
  }
  const QStyle* style = t->style();
  int textLeft = content, pictures = content;
  if (o.features & QStyleOptionViewItem::HasDecoration) {
    const QRect d = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &o, t);
    // The picture (state image, then image) is centred in its place.
    pictures = d.left() + std::max(0, (d.width() - stateW - imageW) / 2);
    textLeft = style->subElementRect(QStyle::SE_ItemViewItemText, &o, t).left();
  }
  // With pictures at 62 and both widths 16, x up to 77 is the state image and 78 to 93 the row's
  // image. Without a state image, the gap left of the picture counts as the image.
  if (vpX < pictures + stateW) return stateW ? TVHT_ONITEMSTATEICON : TVHT_ONITEMICON;
  if (vpX < pictures + stateW + imageW) return TVHT_ONITEMICON;
  // The label reaches 6 pixels past its text.
  const int textEnd = std::max(textLeft, pictures + stateW + imageW) + QFontMetrics(o.font).horizontalAdvance(o.text) +
                      6;
  return vpX < textEnd ? TVHT_ONITEMLABEL : TVHT_ONITEMRIGHT;
}

// The outputs get their "nothing hit" values first, so each early return leaves them valid. Either
// pointer may be null.
HTREEITEM HitTestAt(HWND h, QPoint client, UINT* flags, int* column) {
  TL x = Get(h);
  if (flags) *flags = LVHT_NOWHERE;
  if (column) *column = -1;
  if (!x) return nullptr;
  QPoint vp = client - ViewportOffset(x.t);
  // Points on the header or the scroll bars lie outside the viewport and hit nothing.
  if (!x.t->viewport()->rect().contains(vp)) return nullptr;
  QTreeWidgetItem* it = x.t->itemAt(vp);
  if (!it) return nullptr;
  int col = x.t->columnAt(vp.x());
  if (column) *column = col;
  // Only the first cell is split into parts. A column of -1 means the point is right of the last
  // column.
  if (flags) *flags = col == 0 ? FirstCellPart(x, it, vp.x()) : col > 0 ? TVHT_ONITEMLABEL : TVHT_ONITEMRIGHT;
  return HandleOf(it);
}

// OXET_EDIT unless the cell was given another mode.
int EditModeOf(const QTreeWidgetItem* it, int column) {
  const QVariant v = it->data(column, kEditRole);
  return v.isValid() ? v.toInt() : OXET_EDIT;
}

void EndEdit(HWND h, bool cancel);

// Keys of the in-place edit: Enter keeps the text, Escape drops it; losing
// the focus keeps it.
class EditKeys : public QObject {
 public:
  // Owned by the edit widget it watches.
  EditKeys(HWND tree, QObject* parent) : QObject(parent), tree_(tree) {}
  // Enter and Escape are swallowed; losing the focus is passed on so that the edit widget sees it
  // too. The hiding done in EndEdit may raise another focus loss, which finds no running edit and
  // does nothing.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      int k = static_cast<QKeyEvent*>(e)->key();
      if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        EndEdit(tree_, false);
        return true;
      }
      if (k == Qt::Key_Escape) {
        EndEdit(tree_, true);
        return true;
      }
    } else if (e->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) {
      // A drop-down list opening takes the focus for a while only.
      EndEdit(tree_, false);
    }
    return false;
  }

 private:
  HWND tree_;
};

// Opens the in-place edit of a cell and returns its window, or null when an edit already runs, the
// cell cannot be edited or the parent refuses. The edit ends in EndEdit, by key, loss of focus, a
// pick from the list or a call.
HWND BeginEdit(HWND h, HTREEITEM item, int column) {
  TL x = Get(h);
  if (!x || x.st->edit) return nullptr;
  QTreeWidgetItem* it = ItemOf(x.st, item);
  if (!it || column < 0 || column >= std::max(1, x.st->columns)) return nullptr;
  const int mode = EditModeOf(it, column);
  // Tested before the parent is asked, so it hears nothing of cells that cannot be edited.
  if ((Bits(it) & kDisabledBit) || mode == OXET_NOEDIT) return nullptr;
  NMLVDISPINFO nm{};
  // The notification points into this string, so it must live until the parent has answered.
  std::string text = it->text(column).toStdString();
  nm.item.mask = LVIF_TEXT | LVIF_PARAM;
  nm.item.iItem = IndexOf(x.t, it);
  nm.item.iSubItem = column;
  nm.item.pszText = text.data();
  nm.item.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
  // A nonzero answer refuses the edit.
  if (NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_BEGINLABELEDIT))) return nullptr;
  x = Get(h);
  // The parent may have destroyed the control, deleted the row or begun another edit while
  // answering. If the handle is still known, the row pointer from before is still good, as handles
  // are not reused.
  if (!x || x.st->edit || !ItemOf(x.st, item)) return nullptr;
  x.t->scrollToItem(it);
  // A column beyond the visible area scrolls into view first.
  if (QScrollBar* bar = x.t->horizontalScrollBar()) {
    const int left = x.t->columnViewportPosition(column), width = x.t->columnWidth(column);
    const int seen = x.t->viewport()->width();
    // In a view 200 wide, a column at 180 of width 60 sticks out by 40, so the bar moves by 40. A
    // column wider than the view moves only until its left edge meets the view's.
    if (left < 0) bar->setValue(bar->value() + left);
    else if (left + width > seen) bar->setValue(bar->value() + std::min(left, left + width - seen));
  }
  // The row's rectangle is cut to the column and moved from viewport to client co-ordinates, in
  // which child windows are placed.
  QRect cell = x.t->visualItemRect(it);
  cell.setLeft(x.t->columnViewportPosition(column));
  cell.setWidth(x.t->columnWidth(column));
  cell.translate(ViewportOffset(x.t));
  HWND e = nullptr;
  if (mode == OXET_COMBO) {
    // The cell's texts in a drop-down list five rows high, in the list's
    // font; picking a text ends the edit with it.
    const QStringList choices = it->data(column, kChoicesRole).toStringList();
    e = CreateWindowIn("ComboBox", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 0, cell.left(),
                       cell.top(), cell.width(), cell.height(), h, 0);
    if (auto* combo = e ? qobject_cast<QComboBox*>(Widget(e)) : nullptr) {
      // Filling and preselecting the list are not the user's picks, so the box is quiet meanwhile.
      QuietScope q(Rec(e));
      combo->addItems(choices);
      // A cell text that is not among the choices gives -1 from indexOf, and the first choice is
      // preselected.
      combo->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(it->text(column)))));
      combo->setMaxVisibleItems(5);
      combo->setFont(x.t->font());
      // The end waits for the event loop, so the box is not taken down inside its own signal. With
      // the tree as the timer's context, nothing runs if the tree goes first.
      QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), combo,
                       [h](int) { QTimer::singleShot(0, Widget(h), [h] { EndEdit(h, false); }); });
    }
  } else {
    e = CreateWindowIn("Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, cell.left(),
                       cell.top(), cell.width(), cell.height(), h, 0);
  }
  if (!e) return nullptr;
  x = Get(h);
  x.st->edit = e;
  x.st->editItem = item;
  x.st->editColumn = column;
  if (QWidget* w = Widget(e)) {
    // Installed after the edit is recorded in the state: EndEdit, which the filter calls, does
    // nothing without that record.
    w->installEventFilter(new EditKeys(h, w));
    if (auto* le = qobject_cast<QLineEdit*>(w)) le->selectAll();
    w->setFocus();
  }
  return e;
}

// Hides the edit, offers its text to the parent and stores it if the parent agrees. The edit
// window is destroyed later, because the call may come from one of its own events.
void EndEdit(HWND h, bool cancel) {
  TL x = Get(h);
  if (!x || !x.st->edit) return;
  HWND e = x.st->edit;
  HTREEITEM item = x.st->editItem;
  int column = x.st->editColumn;
  x.st->edit = nullptr;  // before telling anyone: a nested end does nothing
  x.st->editItem = nullptr;
  // Copied first, as the notification points to it and the edit is on its way out.
  std::string text = Text(e);
  if (QWidget* w = Widget(e)) w->hide();
  QTreeWidgetItem* it = ItemOf(x.st, item);
  if (it) {
    NMLVDISPINFO nm{};
    nm.item.mask = LVIF_TEXT | LVIF_PARAM;
    nm.item.iItem = IndexOf(x.t, it);
    nm.item.iSubItem = column;
    // A null text tells the parent that the edit was cancelled.
    nm.item.pszText = cancel ? nullptr : text.data();
    nm.item.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
    LRESULT keep = NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_ENDLABELEDIT));
    x = Get(h);
    // The text is stored only on a nonzero answer. The row is looked up again, as the parent may
    // have deleted it while answering.
    if (x && !cancel && keep && (it = ItemOf(x.st, item))) it->setText(column, QString::fromStdString(text));
  }
  // The edit goes once its own event handling has returned.
  if (QWidget* tw = x ? x.r->widget : nullptr) QTimer::singleShot(0, tw, [e] { DestroyWindowTree(e); });
  else DestroyWindowTree(e);
}

// Builds the key flags for the wParam of a mouse message. On a release Qt has already taken the
// released button out of the set.
UINT MouseKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
  UINT k = 0;
  if (b & Qt::LeftButton) k |= MK_LBUTTON;
  if (b & Qt::RightButton) k |= MK_RBUTTON;
  if (m & Qt::ShiftModifier) k |= MK_SHIFT;
  if (m & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// The user's mouse on the rows: the window's own mouse messages, clicks,
// drags and click-to-edit.
class Mouse : public QObject {
 public:
  Mouse(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  // Sends the window message first, then lets the rows or the notifications follow. Returning true
  // keeps the event from the tree widget.
  bool eventFilter(QObject*, QEvent* e) override {
    auto type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonDblClick)
      return false;
    TL x = Get(h_);
    if (!x) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    QPoint vp = me->position().toPoint();
    QPoint client = vp + ViewportOffset(x.t);
    // The messages carry client co-ordinates with the header included, so the viewport's offset is
    // added.
    LPARAM lp = MAKELPARAM(client.x(), client.y());
    UINT keys = MouseKeys(me->buttons(), me->modifiers());
    QTreeWidgetItem* it = x.t->itemAt(vp);
    int col = it ? x.t->columnAt(vp.x()) : -1;
    switch (type) {
      case QEvent::MouseButtonPress: {
        // Must be read before the press is passed on, because the press itself selects the row.
        // The first click on a row thus selects it, and a later one may open the edit.
        bool wasCurrent = it && it == x.t->currentItem() && it->isSelected() && x.t->selectedItems().size() == 1;
        const bool left = me->button() != Qt::RightButton;
        // A right press counts as passed from the start. For a left press the flag begins false
        // and TreeListProc sets it when WM_LBUTTONDOWN gets there; a window procedure that does
        // not forward the message leaves it false.
        x.st->pressPassed = !left;
        Send(h_, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, keys, lp);
        x = Get(h_);
        // The control went during the message, so there is nothing left for Qt to handle.
        if (!x) return true;
        x.st->pressKept = !x.st->pressPassed;
        if (x.st->pressKept) {
          // The window procedure kept the press: the rows never see it.
          x.st->pressed = false;
          x.st->pressItem = nullptr;
          x.st->editOnRelease = false;
          return true;
        }
        x.st->pressed = true;
        x.st->dragSent = false;
        x.st->pressButton = me->button();
        x.st->pressPos = vp;
        x.st->pressItem = HandleOf(it);
        // Click-to-edit needs the LVS_EDITLABELS style as well as a press on the row that was
        // already the sole selection.
        x.st->editOnRelease = wasCurrent && left && (x.r->style & LVS_EDITLABELS);
        return false;
      }
      case QEvent::MouseButtonDblClick:
        if (x.st->edit) return false;
        // A double click is no slow second click, so it does not open the edit.
        x.st->editOnRelease = false;
        Send(h_, me->button() == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK, keys, lp);
        if (me->button() == Qt::LeftButton) NotifyActivate(h_, static_cast<UINT>(NM_DBLCLK), it, col, client);
        return false;
      case QEvent::MouseMove: {
        Send(h_, WM_MOUSEMOVE, keys, lp);
        x = Get(h_);
        // No drag without a press the rows saw, for a press beside the rows, or once this press
        // has already sent its notice.
        if (!x || !x.st->pressed || x.st->dragSent || !x.st->pressItem) return false;
        // With a start distance of 10, a press at (100, 50) is still a click at (104, 54), 8 away,
        // and becomes a drag at (106, 54), 10 away.
        if ((vp - x.st->pressPos).manhattanLength() < QApplication::startDragDistance()) return false;
        QTreeWidgetItem* pressed = ItemOf(x.st, x.st->pressItem);
        if (!pressed) return false;
        // Set before the parent is told: it may track the mouse inside the notification, and
        // further moves must not begin a second drag.
        x.st->dragSent = true;
        x.st->editOnRelease = false;
        NMLISTVIEW nm{};
        nm.iItem = IndexOf(x.t, pressed);
        nm.iSubItem = 0;
        // The notice gives the place of the press, not the place the pointer has reached.
        QPoint at = x.st->pressPos + ViewportOffset(x.t);
        nm.ptAction = {at.x(), at.y()};
        nm.lParam = static_cast<LPARAM>(pressed->data(0, kDataRole).toLongLong());
        NotifyParent(h_, &nm.hdr,
                     static_cast<UINT>(x.st->pressButton == Qt::RightButton ? LVN_BEGINRDRAG : LVN_BEGINDRAG));
        return true;  // the rows do not extend the selection while dragging
      }
      case QEvent::MouseButtonRelease: {
        // What the release needs is copied and the press state cleared before the message goes
        // out, so code run by the message finds no press still pending.
        bool dragged = x.st->dragSent;
        // Pressing on one row and letting go on another opens no edit.
        bool edit = x.st->editOnRelease && it && HandleOf(it) == x.st->pressItem;
        const bool kept = x.st->pressKept && me->button() != Qt::RightButton;
        x.st->pressed = false;
        x.st->pressItem = nullptr;
        x.st->editOnRelease = false;
        x.st->pressKept = false;
        Send(h_, me->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP, keys, lp);
        if (kept) return true;  // no click of a press the rows did not see
        // The end of a drag is not a click.
        if (dragged) return false;
        NotifyActivate(h_, static_cast<UINT>(me->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK), it, col, client);
        if (edit && col >= 0) {
          HTREEITEM item = HandleOf(it);
          HWND h = h_;
          // Opened after Qt has finished with the release, which could otherwise take the focus
          // from the new edit. The row travels as a handle, so BeginEdit notices when it has gone
          // by then.
          QTimer::singleShot(0, x.t, [h, item, col] { BeginEdit(h, item, col); });
        }
        return false;
      }
      default: return false;
    }
  }

 private:
  HWND h_;
};

// F2 edits the focused row's first cell.
class Keys : public QObject {
 public:
  Keys(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  // The key is used up even when BeginEdit refuses, so the tree widget does not see F2 while there
  // is a current row.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    TL x = Get(h_);
    if (!x) return false;
    if (ke->key() == Qt::Key_F2 && x.t->currentItem()) {
      BeginEdit(h_, HandleOf(x.t->currentItem()), 0);
      return true;
    }
    return false;
  }

 private:
  HWND h_;
};

// The last column takes the width left in the view, or more when its
// widest cell needs it (the view then scrolls sideways), so that long items
// are never cut at the view's edge.
void FitLastColumn(QTreeWidget* t) {
  // In a view 300 wide with 180 taken by the other columns, the last one gets 120. If its widest
  // cell needs 150 it gets 150, and the view scrolls over 330.
  const int last = t->columnCount() - 1;
  if (last < 0) return;
  int others = 0;
  for (int c = 0; c < last; ++c) others += t->isColumnHidden(c) ? 0 : t->columnWidth(c);
  // The cast reaches the public declaration of sizeHintForColumn, which QTreeView redeclares as
  // protected.
  int want = std::max(t->viewport()->width() - others, static_cast<QAbstractItemView*>(t)->sizeHintForColumn(last));
  // The header's text must fit too.
  want = std::max(want, t->header()->sectionSizeHint(last));
  // Setting a width raises sectionResized again; leaving an equal width alone avoids needless
  // rounds.
  if (t->columnWidth(last) != want) t->setColumnWidth(last, want);
}

class FitOnResize : public QObject {
 public:
  using QObject::QObject;
  // The watched object is the viewport, whose parent is the tree. The event goes on, so the view
  // still handles its resize.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize)
      if (auto* t = qobject_cast<QTreeWidget*>(o->parent())) FitLastColumn(t);
    return false;
  }
};

// The header gives up the mouse after a click or a drag of a column edge:
// it tells the list (its parent) with NM_RELEASEDCAPTURE.
class HeaderRelease : public QObject {
 public:
  HeaderRelease(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
        ::IsWindow(h_)) {
      // Sent to the list's own window procedure, with the sender's handle and id left at zero.
      NMHDR nm{};
      nm.code = static_cast<UINT>(NM_RELEASEDCAPTURE);
      Send(h_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    }
    return false;
  }

 private:
  HWND h_;
};

// The list as it paints: its parent hears NM_CUSTOMDRAW the way a list view
// tells it. CDDS_PREPAINT once per paint; when the answer holds
// CDRF_NOTIFYITEMDRAW, CDDS_ITEMPREPAINT for each row; when that answer
// holds CDRF_NOTIFYSUBITEMDRAW, CDDS_ITEMPREPAINT | CDDS_SUBITEM for each
// cell (iSubItem its column). dwItemSpec is the row's list index,
// lItemlParam its data, rc the row's or cell's rectangle in client
// co-ordinates; there is no context to draw on (hdc null). The parent may
// set clrText and clrTextBk of a cell, clear CDIS_SELECTED of a row or a
// cell (drawn as not selected, the row's indentation too), or answer
// CDRF_SKIPDEFAULT (nothing of the row or cell is drawn).
class TreeListWidget : public QTreeWidget {
 public:
  TreeListWidget(HWND h, QWidget* parent) : QTreeWidget(parent), h_(h) {}

  QTreeWidgetItem* ItemAt(const QModelIndex& index) const { return itemFromIndex(index); }
  // The parent's answer for the row being drawn; drawRow sets it before the cells are painted and
  // TreeListCells reads it.
  LRESULT ItemAnswer() const { return itemAnswer_; }
  bool RowUnselected() const { return rowUnselected_; }

  // Fills the structure for one stage. A null row gives the stage for the whole list, without
  // index, data or states.
  NMLVCUSTOMDRAW Stage(DWORD stage, QTreeWidgetItem* it, int column, const QRect& viewportRect) const {
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    const QRect r = viewportRect.translated(ViewportOffset(const_cast<TreeListWidget*>(this)));
    // Built from left plus width because QRect's right() is the last pixel inside: left 10 and
    // width 50 give right 60, the open edge a RECT has.
    cd.nmcd.rc = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    // CLR_DEFAULT stands for "no colour set", so that a colour set by the parent can be told
    // apart.
    cd.clrText = CLR_DEFAULT;
    cd.clrTextBk = CLR_DEFAULT;
    cd.iSubItem = column;
    if (it) {
      cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(IndexOf(const_cast<TreeListWidget*>(this), it));
      cd.nmcd.lItemlParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
      if (it->isSelected()) cd.nmcd.uItemState |= CDIS_SELECTED;
      if (currentItem() == it) cd.nmcd.uItemState |= CDIS_FOCUS;
      if (Bits(it) & kDisabledBit) cd.nmcd.uItemState |= CDIS_DISABLED;
      const QVariant own = it->data(std::max(column, 0), kColourRole);
      // The cell's own colour is offered as the starting value; the delegate compares the answer
      // with it.
      if (own.isValid()) cd.clrText = own.toUInt();
    }
    return cd;
  }
  LRESULT Tell(NMLVCUSTOMDRAW* cd) const {
    if (!::IsWindow(h_)) return CDRF_DODEFAULT;
    return NotifyParent(h_, &cd->nmcd.hdr, static_cast<UINT>(NM_CUSTOMDRAW));
  }
  DWORD Extended() const {
    TL x = Get(h_);
    return x ? x.st->exStyle : 0;
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    NMLVCUSTOMDRAW cd = Stage(CDDS_PREPAINT, nullptr, 0, viewport()->rect());
    // Kept for the drawRow calls that the base class makes within this paint.
    paintAnswer_ = Tell(&cd);
    QTreeWidget::paintEvent(e);
  }
  void drawRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Reset for each row, or the answer for one row would carry over to the next. The members are
    // mutable because Qt declares drawRow const.
    itemAnswer_ = CDRF_DODEFAULT;
    rowUnselected_ = false;
    QStyleOptionViewItem opt = option;
    if (paintAnswer_ & CDRF_NOTIFYITEMDRAW) {
      QTreeWidgetItem* it = itemFromIndex(index);
      NMLVCUSTOMDRAW cd = Stage(CDDS_ITEMPREPAINT, it, 0, option.rect);
      const UINT before = cd.nmcd.uItemState;
      itemAnswer_ = Tell(&cd);
      // Returning here leaves out the cells too, so no cell of this row is asked about.
      if (itemAnswer_ & CDRF_SKIPDEFAULT) return;
      // Only clearing the bit counts; a parent that sets it on an unselected row changes nothing.
      if ((before & CDIS_SELECTED) && !(cd.nmcd.uItemState & CDIS_SELECTED)) {
        // The row as not selected: its highlight takes the base colours.
        rowUnselected_ = true;
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
          opt.palette.setColor(g, QPalette::Highlight, opt.palette.color(g, QPalette::Base));
          opt.palette.setColor(g, QPalette::HighlightedText, opt.palette.color(g, QPalette::Text));
        }
      }
    }
    // The changed palette covers what the tree draws itself, such as the indentation; the cells
    // drop their selection in the delegate's initStyleOption.
    QTreeWidget::drawRow(p, opt, index);
  }

 private:
  HWND h_;
  LRESULT paintAnswer_ = CDRF_DODEFAULT;
  mutable LRESULT itemAnswer_ = CDRF_DODEFAULT;
  mutable bool rowUnselected_ = false;
};

// The cells of the list: the list view's extended styles (without
// LVS_EX_FULLROWSELECT only the first cell shows the selection;
// LVS_EX_GRIDLINES draws lines between the cells) and each cell's custom
// draw answer.
class TreeListCells : public QStyledItemDelegate {
 public:
  explicit TreeListCells(TreeListWidget* t) : QStyledItemDelegate(t), t_(t) {}

 protected:
  // Runs for every cell drawing, called by paint and by the base class, so what paint has put into
  // unselect_ and text_ takes effect here.
  void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(o, index);
    if (index.column() > 0 && !(t_->Extended() & LVS_EX_FULLROWSELECT)) o->state &= ~QStyle::State_Selected;
    if (t_->RowUnselected() || unselect_) o->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    // Set after the base class has filled in the cell's stored colour, so the custom draw colour
    // wins.
    if (text_.isValid()) o->palette.setColor(QPalette::Text, text_);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    unselect_ = false;
    text_ = QColor();
    if (t_->ItemAnswer() & CDRF_NOTIFYSUBITEMDRAW) {
      QStyleOptionViewItem shown = option;
      // A trial run to learn whether this cell would show the selection. Without full row select,
      // a cell in column 2 of a selected row is told without CDIS_SELECTED.
      initStyleOption(&shown, index);
      NMLVCUSTOMDRAW cd = t_->Stage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, t_->ItemAt(index), index.column(), option.rect);
      if (!(shown.state & QStyle::State_Selected)) cd.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
      const UINT stateBefore = cd.nmcd.uItemState;
      const COLORREF textBefore = cd.clrText;
      const LRESULT answer = t_->Tell(&cd);
      if (answer & CDRF_SKIPDEFAULT) return;
      unselect_ = (stateBefore & CDIS_SELECTED) && !(cd.nmcd.uItemState & CDIS_SELECTED);
      // An unchanged colour is the cell's own, which the base class applies anyway.
      if (cd.clrText != textBefore && cd.clrText != CLR_DEFAULT) text_ = qelui::ColorOf(cd.clrText);
      // Filled before the base class paints, so picture and text come out on top.
      if (cd.clrTextBk != CLR_DEFAULT) p->fillRect(option.rect, qelui::ColorOf(cd.clrTextBk));
    }
    QStyledItemDelegate::paint(p, option, index);
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    p->save();
    if ((o.state & QStyle::State_Selected) && (o.features & QStyleOptionViewItem::HasDecoration)) {
      // The picture of a selected cell is tinted with the highlight.
      const QWidget* w = o.widget;
      if (const QStyle* style = w ? w->style() : nullptr) {
        // An alpha of 64 out of 255 lets about three quarters of the picture through.
        QColor h = o.palette.color(QPalette::Highlight);
        h.setAlpha(64);
        p->fillRect(style->subElementRect(QStyle::SE_ItemViewItemDecoration, &o, w), h);
      }
    }
    if (t_->Extended() & LVS_EX_GRIDLINES) {
      p->setPen(o.palette.color(QPalette::Mid));
      // Each cell draws its bottom and right edge only, so neighbours share one line instead of
      // doubling it.
      p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
      p->drawLine(o.rect.topRight(), o.rect.bottomRight());
    }
    p->restore();
    // Cleared so that a later use of initStyleOption outside paint does not take over this cell's
    // answer.
    unselect_ = false;
    text_ = QColor();
  }

 private:
  TreeListWidget* t_;
  mutable bool unselect_ = false;
  mutable QColor text_;
};

// Builds the widget and ties Qt's signals and events to the notifications. The lambdas hold the
// window handle and look the control up on each call, since the state may be gone when a signal
// comes.
QWidget* CreateTreeList(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  rec->state = std::make_unique<TreeListState>();
  auto* t = new TreeListWidget(h, parent);
  t->setItemDelegate(new TreeListCells(t));
  t->setColumnCount(1);
  t->setHeaderLabels({QString()});
  t->setRootIsDecorated(true);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionMode((rec->style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
  // Qt's own cell editors stay off; edits go through BeginEdit, so that the parent can refuse
  // them.
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click is told as NM_DBLCLK, and the parent decides whether a row opens.
  t->setExpandsOnDoubleClick(false);
  // FitLastColumn sets that width instead, as Qt's stretching would hold the column to the view
  // and cut long items.
  t->header()->setStretchLastSection(false);
  t->header()->setSectionsMovable(false);
  if (rec->style & LVS_NOCOLUMNHEADER) t->setHeaderHidden(true);
  // Both signals may come for one click. Sync compares states, so the second finds just what the
  // first did not tell.
  QObject::connect(t, &QTreeWidget::itemSelectionChanged, [h] { Sync(h); });
  QObject::connect(t, &QTreeWidget::currentItemChanged, [h](QTreeWidgetItem*, QTreeWidgetItem*) { Sync(h); });
  auto expanded = [h](QTreeWidgetItem* it, UINT action) {
    WindowRec* r = Rec(h);
    // Expanding by program runs in a quiet scope and is not told; only the user's own action is.
    if (!r || r->quiet) return;
    NMTREEVIEW nm{};
    nm.action = action;
    nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    nm.itemNew.hItem = HandleOf(it);
    nm.itemNew.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
    nm.itemNew.state = it->isExpanded() ? TVIS_EXPANDED : 0;
    NotifyParent(h, &nm.hdr, static_cast<UINT>(TVN_ITEMEXPANDED));
  };
  QObject::connect(t, &QTreeWidget::itemExpanded, [expanded](QTreeWidgetItem* it) { expanded(it, TVE_EXPAND); });
  QObject::connect(t, &QTreeWidget::itemCollapsed, [expanded](QTreeWidgetItem* it) { expanded(it, TVE_COLLAPSE); });
  // The filters belong to the widgets they watch and go with them.
  t->viewport()->installEventFilter(new Mouse(h, t->viewport()));
  t->installEventFilter(new Keys(h, t));
  t->header()->viewport()->installEventFilter(new HeaderRelease(h, t->header()->viewport()));
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->viewport()->installEventFilter(new FitOnResize(t->viewport()));
  // Anything that can change the widest cell or the free width leads here. With the tree as
  // context, the connections end with it.
  auto fit = [t] { FitLastColumn(t); };
  QAbstractItemModel* m = t->model();
  QObject::connect(m, &QAbstractItemModel::rowsInserted, t, fit);
  QObject::connect(m, &QAbstractItemModel::rowsRemoved, t, fit);
  QObject::connect(m, &QAbstractItemModel::dataChanged, t, fit);
  QObject::connect(m, &QAbstractItemModel::columnsInserted, t, fit);
  QObject::connect(m, &QAbstractItemModel::columnsRemoved, t, fit);
  QObject::connect(t, &QTreeWidget::itemExpanded, t, fit);
  QObject::connect(t->header(), &QHeaderView::sectionResized, t, [t](int logical, int, int) {
    // The last column's own resize is left out, as it comes from FitLastColumn itself or from the
    // user dragging its edge.
    if (logical != t->columnCount() - 1) FitLastColumn(t);
  });
  return t;
}

// Adds a column and moves the cells right of it, since Qt can only add columns at the end.
void InsertColumnAt(TL& x, int col, const LVCOLUMN* c) {
  QTreeWidget* t = x.t;
  int old = x.st->columns;
  col = std::clamp(col, 0, old);
  QStringList headers;
  // Collected before the column count changes, because all headers are written again afterwards.
  for (int i = 0; i < old; ++i) headers << t->headerItem()->text(i);
  headers.insert(col, (c->mask & LVCF_TEXT) && c->pszText ? QString::fromUtf8(c->pszText) : QString());
  x.st->columns = old + 1;
  t->setColumnCount(x.st->columns);
  t->setHeaderLabels(headers);
  // Existing cells right of the new column move one place on.
  for (auto& [id, it] : x.st->items) {
    // Goes from right to left so that no cell is overwritten before it is copied: inserting at 1
    // into three columns copies 2 to 3, then 1 to 2.
    for (int k = x.st->columns - 1; k > col; --k) {
      it->setText(k, it->text(k - 1));
      for (int role : {kImageRole, kSelImageRole, kEditRole, kColourRole, kChoicesRole})
        it->setData(k, role, it->data(k - 1, role));
    }
    if (col < x.st->columns - 1 || old == 0) {
      // With no column before, the rows' texts in column 0 stay: they came with rows inserted
      // earlier and now belong to the first real column.
      if (old > 0) it->setText(col, QString());
    }
  }
  if (c->mask & LVCF_WIDTH) t->setColumnWidth(col, c->cx);
  if (c->mask & LVCF_FMT) {
    Qt::Alignment a = c->fmt == LVCFMT_RIGHT    ? Qt::AlignRight
                      : c->fmt == LVCFMT_CENTER ? Qt::AlignHCenter
                                                : Qt::AlignLeft;
    t->headerItem()->setTextAlignment(col, a | Qt::AlignVCenter);
  }
}

// Takes a row and all below it out of the handle maps. Must run while the rows still exist, as it
// reads their handles and children.
void Forget(TreeListState* st, QTreeWidgetItem* it) {
  for (int i = 0; i < it->childCount(); ++i) Forget(st, it->child(i));
  auto id = reinterpret_cast<uintptr_t>(HandleOf(it));
  st->items.erase(id);
  st->reported.erase(id);
  if (st->drop == HandleOf(it)) st->drop = nullptr;
}

// Tells the parent about each row going (children first), then removes it.
bool DeleteRow(HWND h, HTREEITEM item) {
  TL x = Get(h);
  if (!x) return false;
  QTreeWidgetItem* it = ItemOf(x.st, item);
  if (!it) return false;
  // The edit is ended while its row still exists, so the parent's end-of-edit notice names a valid
  // item.
  if (x.st->edit && x.st->editItem) {
    // An edit of this row or of one below it ends without its text.
    for (QTreeWidgetItem* e = ItemOf(x.st, x.st->editItem); e; e = e->parent())
      if (e == it) {
        EndEdit(h, true);
        break;
      }
  }
  // Handles are gathered before anyone is told, because the parent may change the tree in its
  // answers. For A with A1 (child A1a) and A2 the order is A1a, A1, A2, A.
  std::vector<HTREEITEM> order;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
    order.push_back(HandleOf(n));
  };
  walk(it);
  for (HTREEITEM one : order) {
    x = Get(h);
    if (!x) return false;
    QTreeWidgetItem* n = ItemOf(x.st, one);
    // Already removed by the parent during an earlier notice.
    if (!n) continue;
    NMLISTVIEW nm{};
    nm.iItem = IndexOf(x.t, n);
    nm.lParam = static_cast<LPARAM>(n->data(0, kDataRole).toLongLong());
    NotifyParent(h, &nm.hdr, static_cast<UINT>(LVN_DELETEITEM));
  }
  x = Get(h);
  // A row that a handler deleted meanwhile counts as success; a control that is gone does not.
  if (!x || !(it = ItemOf(x.st, item))) return x ? true : false;
  // Qt picks a new current row when the old one goes; quiet keeps that from being reported.
  QuietScope q(x.r);
  Forget(x.st, it);
  // Qt takes a deleted row out of its tree and deletes its children with it, so Forget had to come
  // first.
  delete it;
  Resync(x.st, x.t);
  return true;
}

// Answers list view messages, in which rows are named by their index among the rows shown now.
// Expanding or collapsing a row therefore shifts the indexes below it.
LRESULT TreeListProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  TL x = Get(h);
  if (!x) return DefaultClassProc(h, msg, wp, lp);
  QTreeWidget* t = x.t;
  TreeListState* st = x.st;
  // Read as signed so that -1 survives: it means all rows in LVM_SETITEMSTATE and "from the start"
  // in LVM_GETNEXTITEM.
  const int idx = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case LVM_INSERTCOLUMNA:
      InsertColumnAt(x, idx, reinterpret_cast<const LVCOLUMN*>(lp));
      // The count has grown by now, so this is the place the column really got: index 9 with two
      // columns before gives 2.
      return std::clamp(idx, 0, st->columns - 1);
    case LVM_DELETECOLUMN: {
      if (idx < 0 || idx >= st->columns) return FALSE;
      // Cells move left, lowest column first, so each is read before it is overwritten.
      for (auto& [id, it] : st->items)
        for (int k = idx; k < st->columns - 1; ++k) {
          it->setText(k, it->text(k + 1));
          for (int role : {kImageRole, kSelImageRole, kEditRole, kColourRole, kChoicesRole})
            it->setData(k, role, it->data(k + 1, role));
        }
      QStringList headers;
      for (int i = 0; i < st->columns; ++i)
        if (i != idx) headers << t->headerItem()->text(i);
      --st->columns;
      // Qt keeps one column even when the list has none left, so the rows still have a cell to
      // live in.
      t->setColumnCount(std::max(1, st->columns));
      t->setHeaderLabels(headers);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: return idx >= 0 && idx < st->columns ? t->columnWidth(idx) : 0;
    case LVM_SETCOLUMNWIDTH:
      if (idx < 0 || idx >= st->columns) return FALSE;
      t->setColumnWidth(idx, static_cast<int>(lp));
      return TRUE;
    // Counts the rows shown; GetCount counts those under collapsed parents too.
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(Shown(t).size());
    case LVM_GETSELECTEDCOUNT: return t->selectedItems().size();
    case LVM_GETNEXTITEM: {
      std::vector<QTreeWidgetItem*> rows = Shown(t);
      UINT flags = static_cast<UINT>(lp);
      // Starts after the given index, so passing each result back in walks through all matches. A
      // row must meet every flag that is set.
      for (int i = idx + 1; i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* it = rows[static_cast<size_t>(i)];
        if ((flags & LVNI_SELECTED) && !it->isSelected()) continue;
        if ((flags & LVNI_FOCUSED) && t->currentItem() != it) continue;
        if ((flags & LVNI_DROPHILITED) && !(Bits(it) & TVIS_DROPHILITED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_GETITEMSTATE: {
      QTreeWidgetItem* it = AtIndex(t, idx);
      if (!it) return 0;
      // The mask keeps the internal disabled bit from reaching the caller.
      UINT s = ListState(t, it) | (Bits(it) & (LVIS_DROPHILITED | LVIS_STATEIMAGEMASK));
      return s & static_cast<UINT>(lp);
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<const LVITEM*>(lp);
      std::vector<QTreeWidgetItem*> rows;
      if (idx == -1) rows = Shown(t);
      else if (QTreeWidgetItem* it = AtIndex(t, idx)) rows.push_back(it);
      else return FALSE;
      for (QTreeWidgetItem* it : rows) {
        UINT mask = item->stateMask;
        // A disabled row is not selectable and stays unselected even when asked.
        if (mask & LVIS_SELECTED)
          it->setSelected((item->state & LVIS_SELECTED) && (it->flags() & Qt::ItemIsSelectable));
        // Focus can be given but not taken away here. NoUpdate moves it without touching the
        // selection.
        if ((mask & LVIS_FOCUSED) && (item->state & LVIS_FOCUSED))
          t->setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
        UINT b = Bits(it);
        UINT keep = mask & (LVIS_DROPHILITED | LVIS_STATEIMAGEMASK);
        // Only bits named in the mask change: 0x1008 with mask 0xF000 and state 0x2000 becomes
        // 0x2008.
        SetBits(it, (b & ~keep) | (item->state & keep));
        if (mask & LVIS_STATEIMAGEMASK) Decorate(st, it, 0);
        if (mask & LVIS_DROPHILITED) {
          if (item->state & LVIS_DROPHILITED) st->drop = HandleOf(it);
          else if (st->drop == HandleOf(it)) st->drop = nullptr;
          Paint(it, st->columns);
        }
      }
      // Catches what the signals have not told yet; states already reported are not repeated.
      Sync(h);
      return TRUE;
    }
    case LVM_GETITEMTEXTA:
    case LVM_SETITEMTEXTA:
    case LVM_GETITEMA:
    case LVM_SETITEMA: {
      auto* item = reinterpret_cast<LVITEM*>(lp);
      // The text messages carry the row in wParam, the item messages in the structure.
      int row = msg == LVM_GETITEMTEXTA || msg == LVM_SETITEMTEXTA ? idx : item->iItem;
      QTreeWidgetItem* it = AtIndex(t, row);
      if (!it || item->iSubItem < 0 || item->iSubItem >= std::max(1, st->columns))
        return msg == LVM_GETITEMTEXTA ? 0 : FALSE;
      int col = item->iSubItem;
      if (msg == LVM_SETITEMTEXTA || msg == LVM_SETITEMA) {
        // A null text leaves the cell as it is.
        if ((msg == LVM_SETITEMTEXTA || (item->mask & LVIF_TEXT)) && item->pszText)
          it->setText(col, QString::fromUtf8(item->pszText));
        if (msg == LVM_SETITEMA && (item->mask & LVIF_PARAM))
          it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(item->lParam));
        if (msg == LVM_SETITEMA && (item->mask & LVIF_IMAGE)) {
          it->setData(col, kImageRole, item->iImage);
          Decorate(st, it, col);
        }
        return TRUE;
      }
      LRESULT len = 0;
      if (msg == LVM_GETITEMTEXTA || (item->mask & LVIF_TEXT)) {
        std::string s = it->text(col).toStdString();
        len = static_cast<LRESULT>(s.size());
        if (item->pszText && item->cchTextMax > 0) {
          // One byte is kept for the terminator: "orange" into a buffer of 5 gives "oran" and a
          // length of 4. Without a buffer the full length in bytes is returned.
          size_t n = std::min(s.size(), static_cast<size_t>(item->cchTextMax - 1));
          std::memcpy(item->pszText, s.data(), n);
          item->pszText[n] = 0;
          len = static_cast<LRESULT>(n);
        }
      }
      if (msg == LVM_GETITEMA) {
        if (item->mask & LVIF_PARAM) item->lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
        if (item->mask & LVIF_IMAGE)
          item->iImage = it->data(col, kImageRole).isValid() ? it->data(col, kImageRole).toInt() : -1;
        // Bits outside stateMask come back as 0.
        if (item->mask & LVIF_STATE)
          item->state = (ListState(t, it) | (Bits(it) & (LVIS_DROPHILITED | LVIS_STATEIMAGEMASK))) & item->stateMask;
        return TRUE;
      }
      return len;
    }
    case LVM_DELETEITEM: {
      QTreeWidgetItem* it = AtIndex(t, idx);
      return it ? DeleteRow(h, HandleOf(it)) : FALSE;
    }
    case LVM_DELETEALLITEMS: {
      std::vector<HTREEITEM> tops;
      // The handles are gathered first, since the top-level indexes shift with each deletion.
      for (int i = 0; i < t->topLevelItemCount(); ++i) tops.push_back(HandleOf(t->topLevelItem(i)));
      for (HTREEITEM one : tops) DeleteRow(h, one);
      return TRUE;
    }
    case LVM_GETTOPINDEX: {
      QTreeWidgetItem* top = t->itemAt(QPoint(1, 1));
      return top ? IndexOf(t, top) : 0;
    }
    case LVM_GETCOUNTPERPAGE: {
      // Rows are of equal height, so the first one stands for all; 16 is assumed for an empty
      // list. A viewport 205 high with rows of 20 gives 10.
      int rowH = t->topLevelItemCount() ? std::max(1, t->visualItemRect(t->topLevelItem(0)).height()) : 16;
      return std::max(1, t->viewport()->height() / rowH);
    }
    case LVM_ENSUREVISIBLE: {
      QTreeWidgetItem* it = AtIndex(t, idx);
      if (!it) return FALSE;
      t->scrollToItem(it);
      return TRUE;
    }
    case LVM_GETSTRINGWIDTHA:
      return lp ? t->fontMetrics().horizontalAdvance(QString::fromUtf8(reinterpret_cast<const char*>(lp))) : 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = st->exStyle;
      // A mask of 0 means all bits. Old 0x21 with mask 0x20 and value 0 gives 0x01, while mask 0
      // and value 0 clears everything.
      DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
      st->exStyle = (old & ~mask) | (static_cast<DWORD>(lp) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return st->exStyle;
    case WM_LBUTTONDOWN:
      // The rows act on the user's press once the window procedure passed
      // it on to here (a program's own handling may keep it back).
      st->pressPassed = true;
      return 0;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterTreeListClass() {
  // The class name ties this to Create and SubclassDlgItem, which ask for a window by the same
  // string.
  RegisterWindowClass("OXTreeCtrl", {CreateTreeList, TreeListProc, {}, MakeObject<COXTreeCtrl>});
}

}  // namespace qelui

using qelui::Get;
using qelui::HandleOf;
using qelui::ItemOf;
using qelui::TL;

namespace {

// Fills `out` even when the row is not found, so a caller can tell a missing control from an
// unknown handle.
QTreeWidgetItem* Row(HWND h, HTREEITEM item, TL* out = nullptr) {
  TL x = Get(h);
  if (out) *out = x;
  return x ? ItemOf(x.st, item) : nullptr;
}

// Column 0 passes even when no column was inserted yet.
bool ColumnOk(const TL& x, int column) { return column >= 0 && column < std::max(1, x.st->columns); }

}  // namespace

BOOL COXTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, "OXTreeCtrl", "", style | WS_CHILD, rect, parent, id);
}

// Puts a tree list in the place of a dialog control of another class, taking over its rectangle,
// style and id. A control already of this class is simply attached.
BOOL COXTreeCtrl::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND old = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  if (!old) return FALSE;
  if (qelui::ClassName(old) == "OXTreeCtrl") return CWnd::SubclassDlgItem(id, parent);
  QWidget* ow = qelui::Widget(old);
  if (!ow) return FALSE;
  QRect g = ow->geometry();
  DWORD style = qelui::Style(old);
  HWND h = qelui::CreateWindowFor(this, "OXTreeCtrl", "", style | WS_CHILD, 0, g.x(), g.y(), g.width(), g.height(),
                                  parent->m_hWnd, static_cast<int>(id));
  if (!h) return FALSE;
  // The new control takes the old one's place in the tab order.
  if (QWidget* nw = qelui::Widget(h)) {
    // Needs both widgets alive, so the old control is destroyed afterwards.
    QWidget::setTabOrder(ow, nw);
    nw->setVisible(ow->isVisible() || (style & WS_VISIBLE));
  }
  qelui::DestroyWindowTree(old);
  // As for a window made by CreateEx: the object may set itself up now.
  PreSubclassWindow();
  return TRUE;
}

HTREEITEM COXTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{};
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT;
  ins.item.pszText = const_cast<LPSTR>(text);
  return InsertItem(&ins);
}

HTREEITEM COXTreeCtrl::InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{};
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<LPSTR>(text);
  ins.item.iImage = image;
  ins.item.iSelectedImage = selectedImage;
  return InsertItem(&ins);
}

// The other overloads fill a structure and end up here. Returns null when the parent handle is
// unknown, before any row is made.
HTREEITEM COXTreeCtrl::InsertItem(const TVINSERTSTRUCT* ins) {
  TL x = Get(m_hWnd);
  if (!x || !ins) return nullptr;
  QTreeWidgetItem* parent = ins->hParent == TVI_ROOT || !ins->hParent ? nullptr : ItemOf(x.st, ins->hParent);
  if (ins->hParent && ins->hParent != TVI_ROOT && !parent) return nullptr;
  auto* it = new QTreeWidgetItem;
  uintptr_t id = x.st->next++;
  it->setData(0, qelui::kHandleRole, QVariant::fromValue<qulonglong>(id));
  if ((ins->item.mask & TVIF_TEXT) && ins->item.pszText) it->setText(0, QString::fromUtf8(ins->item.pszText));
  if (ins->item.mask & TVIF_PARAM) it->setData(0, qelui::kDataRole, QVariant::fromValue<qlonglong>(ins->item.lParam));
  if (ins->item.mask & TVIF_IMAGE) it->setData(0, qelui::kImageRole, ins->item.iImage);
  if (ins->item.mask & TVIF_SELECTEDIMAGE) it->setData(0, qelui::kSelImageRole, ins->item.iSelectedImage);
  it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  int count = parent ? parent->childCount() : x.t->topLevelItemCount();
  // The default is the end. An `after` row that is unknown or has another parent leaves it there;
  // one at index 2 gives position 3.
  int pos = count;
  if (ins->hInsertAfter == TVI_FIRST) {
    pos = 0;
  } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
    QTreeWidgetItem* afterItem = ItemOf(x.st, ins->hInsertAfter);
    if (afterItem && afterItem->parent() == parent)
      pos = (parent ? parent->indexOfChild(afterItem) : x.t->indexOfTopLevelItem(afterItem)) + 1;
  }
  {
    // Qt may change the current row as rows come in, and the new row is not in the handle map yet,
    // so nothing is told during the insertion.
    qelui::QuietScope q(x.r);
    if (parent) parent->insertChild(pos, it);
    else x.t->insertTopLevelItem(pos, it);
  }
  x.st->items[id] = it;
  // A new row counts as told with no states, so a selection it gets later is reported as a change.
  x.st->reported[id] = 0;
  // Comes after the insertion because Decorate needs the row's tree to set the icon size.
  qelui::Decorate(x.st, it, 0);
  // SetItemState looks the row up by handle, so the row must be in the map first.
  if (ins->item.mask & TVIF_STATE) SetItemState(reinterpret_cast<HTREEITEM>(id), ins->item.state, ins->item.stateMask);
  return reinterpret_cast<HTREEITEM>(id);
}

BOOL COXTreeCtrl::DeleteItem(HTREEITEM item) {
  if (item == TVI_ROOT || !item) return DeleteAllItems();
  return qelui::DeleteRow(m_hWnd, item) ? TRUE : FALSE;
}

BOOL COXTreeCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }

UINT COXTreeCtrl::GetCount() const {
  TL x = Get(m_hWnd);
  return x ? static_cast<UINT>(x.st->items.size()) : 0;
}

// Relations that lead nowhere come out as null through HandleOf, which lets callers loop until
// null.
HTREEITEM COXTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
  TL x = Get(m_hWnd);
  if (!x) return nullptr;
  QTreeWidgetItem* it = ItemOf(x.st, item);
  switch (code) {
    case TVGN_ROOT: return HandleOf(x.t->topLevelItem(0));
    case TVGN_CARET: return HandleOf(x.t->currentItem());
    case TVGN_DROPHILITE: return x.st->drop;
    case TVGN_FIRSTVISIBLE: return HandleOf(x.t->itemAt(QPoint(1, 1)));
    case TVGN_CHILD:
      if (item == TVI_ROOT) return HandleOf(x.t->topLevelItem(0));
      return it ? HandleOf(it->child(0)) : nullptr;
    case TVGN_PARENT: return it ? HandleOf(it->parent()) : nullptr;
    // Asked of a row under a collapsed parent, the visible neighbours are null.
    case TVGN_NEXTVISIBLE: return it && qelui::IndexOf(x.t, it) >= 0 ? HandleOf(x.t->itemBelow(it)) : nullptr;
    case TVGN_PREVIOUSVISIBLE: return it && qelui::IndexOf(x.t, it) >= 0 ? HandleOf(x.t->itemAbove(it)) : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      if (!it) return nullptr;
      int d = code == TVGN_NEXT ? 1 : -1;
      QTreeWidgetItem* p = it->parent();
      int i = (p ? p->indexOfChild(it) : x.t->indexOfTopLevelItem(it)) + d;
      // Stops before the first sibling; past the last one Qt returns null by itself.
      if (i < 0) return nullptr;
      return HandleOf(p ? p->child(i) : x.t->topLevelItem(i));
    }
    default: return nullptr;
  }
}

int COXTreeCtrl::GetItemIndex(HTREEITEM item) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  return it ? qelui::IndexOf(x.t, it) : -1;
}

HTREEITEM COXTreeCtrl::GetItemFromIndex(int index) const {
  TL x = Get(m_hWnd);
  return x ? HandleOf(qelui::AtIndex(x.t, index)) : nullptr;
}

CString COXTreeCtrl::GetItemText(HTREEITEM item, int column) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return CString("");
  return CString(it->text(column).toStdString().c_str());
}

BOOL COXTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text, int column) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return FALSE;
  it->setText(column, QString::fromUtf8(text ? text : ""));
  return TRUE;
}

DWORD_PTR COXTreeCtrl::GetItemData(HTREEITEM item) const {
  QTreeWidgetItem* it = Row(m_hWnd, item);
  // 0 stands both for stored data of 0 and for an unknown row.
  return it ? static_cast<DWORD_PTR>(it->data(0, qelui::kDataRole).toLongLong()) : 0;
}

BOOL COXTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  QTreeWidgetItem* it = Row(m_hWnd, item);
  if (!it) return FALSE;
  it->setData(0, qelui::kDataRole, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(data)));
  return TRUE;
}

BOOL COXTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage, int column) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return FALSE;
  QVariant v = it->data(column, qelui::kImageRole), s = it->data(column, qelui::kSelImageRole);
  image = v.isValid() ? v.toInt() : -1;
  // Without a selected image of its own, the cell reports the normal one for both.
  selectedImage = s.isValid() ? s.toInt() : image;
  return TRUE;
}

BOOL COXTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage, int column) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return FALSE;
  it->setData(column, qelui::kImageRole, image);
  it->setData(column, qelui::kSelImageRole, selectedImage);
  qelui::Decorate(x.st, it, column);
  return TRUE;
}

BOOL COXTreeCtrl::SetItemColor(HTREEITEM item, COLORREF colour, int column) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return FALSE;
  // CLR_DEFAULT removes the stored colour, so GetItemColor gives CLR_DEFAULT again and Paint
  // returns the cell to the palette.
  if (colour == CLR_DEFAULT) it->setData(column, qelui::kColourRole, QVariant());
  else it->setData(column, qelui::kColourRole, static_cast<uint>(colour));
  qelui::Paint(it, x.st->columns);
  return TRUE;
}

COLORREF COXTreeCtrl::GetItemColor(HTREEITEM item, int column) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return CLR_DEFAULT;
  QVariant v = it->data(column, qelui::kColourRole);
  return v.isValid() ? static_cast<COLORREF>(v.toUInt()) : CLR_DEFAULT;
}

UINT COXTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return 0;
  // Selection, expansion and boldness are read from Qt's row below; only the drop highlight and
  // the state image are kept as bits.
  UINT s = qelui::Bits(it) & (TVIS_DROPHILITED | TVIS_STATEIMAGEMASK);
  if (it->isSelected()) s |= TVIS_SELECTED;
  if (it->isExpanded()) s |= TVIS_EXPANDED;
  if (it->font(0).bold()) s |= TVIS_BOLD;
  return s & mask;
}

// Applies just the states named in the mask, each by its own route. Those kept as bits must be
// redrawn as well as stored.
BOOL COXTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return FALSE;
  if (mask & TVIS_EXPANDED) Expand(item, (state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE);
  if (mask & TVIS_BOLD) {
    QFont f = it->font(0);
    f.setBold(state & TVIS_BOLD);
    // Boldness belongs to the row, so every cell gets the font.
    for (int c = 0; c < std::max(1, x.st->columns); ++c) it->setFont(c, f);
  }
  if (mask & TVIS_DROPHILITED) {
    // One drop-highlighted row at a time, as the drag code expects.
    if (state & TVIS_DROPHILITED) SelectDropTarget(item);
    else if (x.st->drop == item) SelectDropTarget(nullptr);
  }
  if (mask & TVIS_STATEIMAGEMASK) {
    // With mask 0xF000, stored 0x1000 and state 0x3000 give 0x3000, and the first cell then shows
    // image 2 of the state list.
    qelui::SetBits(it, (qelui::Bits(it) & ~TVIS_STATEIMAGEMASK) | (state & TVIS_STATEIMAGEMASK));
    qelui::Decorate(x.st, it, 0);
  }
  if (mask & TVIS_SELECTED) {
    it->setSelected((state & TVIS_SELECTED) && (it->flags() & Qt::ItemIsSelectable));
    qelui::Sync(m_hWnd);
  }
  return TRUE;
}

BOOL COXTreeCtrl::DisableItem(HTREEITEM item, BOOL disable) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return FALSE;
  UINT b = qelui::Bits(it);
  qelui::SetBits(it, disable ? (b | qelui::kDisabledBit) : (b & ~qelui::kDisabledBit));
  // A disabled row may not stay selected. This goes before Paint, which takes away the Selectable
  // flag.
  if (disable && it->isSelected()) {
    it->setSelected(false);
    qelui::Sync(m_hWnd);
  }
  qelui::Paint(it, x.st->columns);
  return TRUE;
}

BOOL COXTreeCtrl::IsItemDisabled(HTREEITEM item) const {
  QTreeWidgetItem* it = Row(m_hWnd, item);
  return it && (qelui::Bits(it) & qelui::kDisabledBit) ? TRUE : FALSE;
}

BOOL COXTreeCtrl::SetEditMode(HTREEITEM item, int mode, int column) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return FALSE;
  // Editable is the default and stored as no value. Any mode other than the two named ones is
  // stored as OXET_NOEDIT.
  it->setData(column, qelui::kEditRole,
              mode == OXET_EDIT ? QVariant() : QVariant(mode == OXET_COMBO ? mode : OXET_NOEDIT));
  // Leaving the combo mode drops its choices, so they do not return when the mode is set again
  // later.
  if (mode != OXET_COMBO) it->setData(column, qelui::kChoicesRole, QVariant());
  return TRUE;
}

BOOL COXTreeCtrl::SetEditMode(HTREEITEM item, int mode, const std::vector<std::string>& choices, int column) {
  if (!SetEditMode(item, mode, column)) return FALSE;
  if (mode == OXET_COMBO) {
    QStringList l;
    for (const std::string& c : choices) l << QString::fromUtf8(c.c_str());
    // The first overload has checked row and column, so the lookup succeeds. BeginEdit reads these
    // texts when it fills the list.
    Row(m_hWnd, item)->setData(column, qelui::kChoicesRole, l);
  }
  return TRUE;
}

int COXTreeCtrl::GetEditMode(HTREEITEM item, int column) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it || !ColumnOk(x, column)) return OXET_NOEDIT;
  return qelui::EditModeOf(it, column);
}

// Null clears the selection; an unknown or disabled row is refused and the selection stays as it
// was.
BOOL COXTreeCtrl::SelectItem(HTREEITEM item) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (item && !it) return FALSE;
  if (it && !(it->flags() & Qt::ItemIsSelectable)) return FALSE;
  {
    // One report for the whole change, not one per step.
    qelui::QuietScope q(x.r);
    x.t->clearSelection();
    if (it) {
      // The ancestors are opened so that the row can be seen; being quiet, this sends no expand
      // notices.
      for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) p->setExpanded(true);
      x.t->setCurrentItem(it);
      it->setSelected(true);
    }
  }
  // Must stand outside the quiet scope, because Sync returns at once while the control is quiet.
  qelui::Sync(m_hWnd);
  return TRUE;
}

BOOL COXTreeCtrl::SelectDropTarget(HTREEITEM item) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!x || (item && !it)) return FALSE;
  // The old highlight is taken off first, which keeps it to one row. Null as item leaves no row
  // highlighted.
  if (QTreeWidgetItem* old = ItemOf(x.st, x.st->drop)) {
    qelui::SetBits(old, qelui::Bits(old) & ~TVIS_DROPHILITED);
    qelui::Paint(old, x.st->columns);
  }
  x.st->drop = it ? item : nullptr;
  if (it) {
    qelui::SetBits(it, qelui::Bits(it) | TVIS_DROPHILITED);
    qelui::Paint(it, x.st->columns);
  }
  return TRUE;
}

BOOL COXTreeCtrl::Expand(HTREEITEM item, UINT code) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return FALSE;
  // Strips flags above the action itself: 0x4002 becomes 2, which is TVE_EXPAND.
  code &= 3;
  bool open = code == TVE_EXPAND || (code == TVE_TOGGLE && !it->isExpanded());
  // The program's own change is not told as TVN_ITEMEXPANDED; the user's click is.
  qelui::QuietScope q(x.r);
  it->setExpanded(open);
  return TRUE;
}

BOOL COXTreeCtrl::EnsureVisible(HTREEITEM item) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return FALSE;
  {
    qelui::QuietScope q(x.r);
    for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) p->setExpanded(true);
  }
  // Scrolls after the ancestors are open, since a hidden row has no place to scroll to.
  x.t->scrollToItem(it);
  return TRUE;
}

HTREEITEM COXTreeCtrl::HitTest(POINT pt, UINT* flags, int* column) const {
  return qelui::HitTestAt(m_hWnd, QPoint(pt.x, pt.y), flags, column);
}

BOOL COXTreeCtrl::GetItemRect(HTREEITEM item, RECT* rect, int column) const {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  // A row hidden by a collapsed ancestor has no rectangle.
  if (!it || !rect || !ColumnOk(x, column) || qelui::IndexOf(x.t, it) < 0) return FALSE;
  QRect r = x.t->visualItemRect(it);
  r.setLeft(x.t->columnViewportPosition(column));
  r.setWidth(x.t->columnWidth(column));
  r.translate(qelui::ViewportOffset(x.t));
  *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return TRUE;
}

CEdit* COXTreeCtrl::EditLabel(HTREEITEM item, int column) {
  HWND e = qelui::BeginEdit(m_hWnd, item, column);
  // For a combo cell the edit runs although the result is null, since GetEditControl knows plain
  // edits only; GetEditWindow gives either kind.
  return e ? GetEditControl() : nullptr;
}

CEdit* COXTreeCtrl::GetEditControl() const {
  CWnd* w = GetEditWindow();
  // The class name is checked before the cast, as the running edit may be a combo box.
  return w && qelui::ClassName(w->m_hWnd) == "Edit" ? static_cast<CEdit*>(w) : nullptr;
}

CWnd* COXTreeCtrl::GetEditWindow() const {
  TL x = Get(m_hWnd);
  return x && x.st->edit ? CWnd::FromHandle(x.st->edit) : nullptr;
}

BOOL COXTreeCtrl::EndEditLabelNow(BOOL cancel) {
  TL x = Get(m_hWnd);
  if (!x || !x.st->edit) return FALSE;
  // The result tells that an edit was running, not that the parent kept its text.
  qelui::EndEdit(m_hWnd, cancel != FALSE);
  return TRUE;
}

CImageList* COXTreeCtrl::SetImageList(CImageList* list, int which) {
  TL x = Get(m_hWnd);
  if (!x) return nullptr;
  // Anything but LVSIL_STATE goes to the one list of row images.
  CImageList*& slot = which == LVSIL_STATE ? x.st->stateImages : x.st->images;
  CImageList* old = slot;
  slot = list;
  // The icons are built from the lists and stored in the rows, so every cell must be built again.
  // The old list goes back to the caller undeleted.
  for (auto& [id, it] : x.st->items)
    for (int c = 0; c < std::max(1, x.st->columns); ++c) qelui::Decorate(x.st, it, c);
  return old;
}

CImageList* COXTreeCtrl::GetImageList(int which) const {
  TL x = Get(m_hWnd);
  if (!x) return nullptr;
  return which == LVSIL_STATE ? x.st->stateImages : x.st->images;
}

CImageList* COXTreeCtrl::CreateDragImage(HTREEITEM item) {
  TL x;
  QTreeWidgetItem* it = Row(m_hWnd, item, &x);
  if (!it) return nullptr;
  // The row's first cell: its picture and its text.
  QPixmap icon = it->icon(0).isNull() ? QPixmap() : it->icon(0).pixmap(x.t->iconSize());
  QFontMetrics fm(x.t->font());
  QString text = it->text(0);
  // An icon 16 wide, a gap of 2 and a text of 40 make 58. At least 1 is kept so that a row with
  // neither still gives a valid pixmap.
  int w = std::max(1, icon.width() + 2 + fm.horizontalAdvance(text));
  int hgt = std::max({fm.height(), icon.height(), 1});
  QPixmap pm(w, hgt);
  // Transparent, so only the picture and the text show while dragging.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  if (!icon.isNull()) p.drawPixmap(0, 0, icon);
  p.setFont(x.t->font());
  p.setPen(Qt::black);
  p.drawText(QRect(icon.width() + 2, 0, w, hgt), Qt::AlignVCenter | Qt::AlignLeft, text);
  p.end();
  auto* list = new CImageList;
  if (!list->Create(w, hgt, ILC_COLOR32 | ILC_MASK, 1, 0) || qelui::AddImage(*list, pm) < 0) {
    delete list;
    return nullptr;
  }
  // The caller owns the new list and must delete it.
  return list;
}

int COXTreeCtrl::GetColumnCount() const {
  TL x = Get(m_hWnd);
  // The number of inserted columns, which can be 0 although Qt then still has one.
  return x ? x.st->columns : 0;
}
