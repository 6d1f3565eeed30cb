// Owner-drawn tabs: the parent hears WM_DRAWITEM for every tab with its
// index, rectangle and selected state, and what it draws is what shows.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
520 DIALOGEX 0, 0, 200, 60
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Tabs"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 521, "SysTabControl32", TCS_OWNERDRAWFIXED, 5, 5, 190, 20
END
)rc";

struct Drawn {
  UINT ctl;
  UINT item;
  UINT state;
  RECT rect;
};

class Host : public CDialog {
 public:
  Host() : CDialog(520) {}
  std::vector<Drawn> drawn;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (dis->CtlType == ODT_TAB) {
        drawn.push_back({static_cast<UINT>(wp), dis->itemID, dis->itemState, dis->rcItem});
        CDC dc;
        dc.m_hDC = dis->hDC;  // borrowed for the call
        dc.FillSolidRect(&dis->rcItem, (dis->itemState & ODS_SELECTED) ? RGB(255, 0, 0) : RGB(0, 0, 255));
        dc.m_hDC = nullptr;
        return TRUE;
      }
    }
    return CDialog::WindowProc(msg, wp, lp);
  }
};

TEST(OwnerTabs, ParentDrawsEveryTab) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  Host host;
  ASSERT_TRUE(host.Create(520));
  host.ShowWindow(SW_SHOW);
  auto* tabs = static_cast<CTabCtrl*>(host.GetDlgItem(521));
  tabs->InsertItem(0, "Source");
  tabs->InsertItem(1, "Target");
  tabs->SetCurSel(1);
  host.drawn.clear();
  QImage shot = tabs->GetWidget()->grab().toImage();
  ASSERT_EQ(host.drawn.size(), 2u);
  EXPECT_EQ(host.drawn[0].ctl, 521u);
  EXPECT_EQ(host.drawn[0].item, 0u);
  EXPECT_EQ(host.drawn[0].state & ODS_SELECTED, 0u);
  EXPECT_EQ(host.drawn[1].state & ODS_SELECTED, static_cast<UINT>(ODS_SELECTED));
  RECT r0 = host.drawn[0].rect, r1 = host.drawn[1].rect;
  EXPECT_LE(r0.right, r1.left + 1) << "side by side";
  QRgb first = shot.pixel((r0.left + r0.right) / 2, (r0.top + r0.bottom) / 2);
  QRgb second = shot.pixel((r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2);
  EXPECT_EQ(qBlue(first), 255);
  EXPECT_EQ(qRed(second), 255);
  // The hit test finds the tab the parent drew there.
  TCHITTESTINFO hit{{(r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2}, 0};
  EXPECT_EQ(tabs->HitTest(&hit), 1);
  host.DestroyWindow();
}

}  // namespace
