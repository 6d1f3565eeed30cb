// Menus with images taken from toolbar resources.
#include "ui/bcmenu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <cctype>
#include <functional>

#include "ui/dc.h"
#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/rcscript.h"

namespace {

bool Contains(HMENU tree, HMENU menu) {
  if (!tree) return false;
  if (tree == menu) return true;
  int n = GetMenuItemCount(tree);
  for (int i = 0; i < n; ++i)
    if (HMENU sub = GetSubMenu(tree, i); sub && Contains(sub, menu)) return true;
  return false;
}

std::string ItemText(HMENU menu, UINT id) {
  char text[256] = {0};
  GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
  return text;
}

}  // namespace

BCMenu::~BCMenu() = default;

BOOL BCMenu::LoadMenu(UINT id) { return CMenu::LoadMenu(id); }

BOOL BCMenu::LoadToolbar(UINT id) {
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  const qelui::RcToolbar* t = s ? s->Toolbar(static_cast<int>(id)) : nullptr;
  if (!t || !m_hMenu) return FALSE;
  HBITMAP bmp = qelui::LoadBitmapResource(static_cast<int>(id));
  if (!bmp) return FALSE;
  HIMAGELIST list = ImageList_Create(t->cx, t->cy, ILC_COLOR32 | ILC_MASK, 0, 0);
  ImageList_AddMasked(list, bmp, 0xFF00FF);
  qelui::DeleteBitmap(bmp);
  int image = 0;
  for (int cmd : t->buttons) {
    if (cmd == 0) continue;  // separators have no image
    QPixmap pm = qelui::ImageOf(list, image++);
    if (!pm.isNull()) qelui::SetMenuItemImage(m_hMenu, static_cast<UINT>(cmd), pm);
  }
  ImageList_Destroy(list);
  return TRUE;
}

BOOL BCMenu::ModifyODMenu(UINT id, const QPixmap& image) {
  return m_hMenu && qelui::SetMenuItemImage(m_hMenu, id, image) > 0;
}

BOOL BCMenu::IsMenu(HMENU menu) const { return menu && Contains(m_hMenu, menu); }

BOOL BCMenu::IsMenu(CMenu* owner, HMENU menu) { return owner && menu && Contains(owner->m_hMenu, menu); }

void BCMenu::MeasureItem(LPMEASUREITEMSTRUCT mis) {
  if (!mis || mis->CtlType != ODT_MENU) return;
  std::string text = ItemText(m_hMenu, mis->itemID);
  QFontMetrics fm(QGuiApplication::font());
  // Image column (16 + margins) and the text with a gap for the key name.
  mis->itemWidth = static_cast<UINT>(16 + 8 + fm.horizontalAdvance(QString::fromStdString(text)) + 16);
  mis->itemHeight = static_cast<UINT>(std::max(16 + 4, fm.height() + 4));
}

void BCMenu::DrawItem(LPDRAWITEMSTRUCT dis) {
  if (!dis || dis->CtlType != ODT_MENU) return;
  QPainter* p = qelui::PainterOf(dis->hDC);
  if (!p) return;
  QRect r(dis->rcItem.left, dis->rcItem.top, dis->rcItem.right - dis->rcItem.left,
          dis->rcItem.bottom - dis->rcItem.top);
  QPixmap image;
  std::function<void(HMENU)> find = [&](HMENU m) {
    int count = ::GetMenuItemCount(m);
    for (int i = 0; i < count && image.isNull(); ++i) {
      if (HMENU sub = ::GetSubMenu(m, i)) find(sub);
      else if (::GetMenuItemID(m, i) == dis->itemID) image = qelui::MenuItemImage(m, i);
    }
  };
  find(m_hMenu);
  if (!image.isNull()) p->drawPixmap(r.left() + 2, r.top() + (r.height() - image.height()) / 2, image);
  QString text = QString::fromStdString(ItemText(m_hMenu, dis->itemID)).remove('&');
  p->drawText(r.adjusted(16 + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text.section('\t', 0, 0));
}

LRESULT BCMenu::FindKeyboardShortcut(UINT ch, UINT, CMenu* menu) {
  if (!menu || !menu->m_hMenu) return 0;
  int want = std::tolower(static_cast<int>(ch & 0xFF));
  int n = ::GetMenuItemCount(menu->m_hMenu);
  for (int i = 0; i < n; ++i) {
    char text[256] = {0};
    GetMenuStringA(menu->m_hMenu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    for (const char* c = text; *c; ++c) {
      if (*c != '&') continue;
      if (c[1] == '&') {
        ++c;
        continue;
      }
      if (std::tolower(static_cast<unsigned char>(c[1])) == want) return static_cast<LRESULT>(MAKELONG(i, MNC_EXECUTE));
      break;
    }
  }
  return 0;
}
