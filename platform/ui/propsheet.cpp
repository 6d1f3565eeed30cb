/*
 * Runs a tabbed sheet whose pages are child dialogs, built on first activation and afterwards
 * hidden and shown. Build makes the window, the tab row and the buttons; from then on tab clicks,
 * tab control notifications, keys and SetActivePage lead to ActivatePage, which asks the old page
 * before it shows the new one. The sheet speaks to its pages through WM_NOTIFY: NotifyPage sends a
 * code, and CPropertyPage::OnNotify turns it into a virtual call and an answer. m_active, the
 * drawn row's current tab and the tab control's selection have to agree.
 */
#include "ui/propsheet.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "ui/commctrl.h"
#include "ui/menu.h"
#include "ui/rcscript.h"
#include "ui/wndimpl.h"

namespace qelui {

// The sheet's tab row over the frame drawn around the page. Tabs that do
// not fit in one row wrap into more rows, each row then stretched to the
// full width, and the row of the selected tab lies next to the page (the
// rows turn as the selection moves), as a Windows property sheet does.
class SheetTabRow : public QWidget {
 public:
  static constexpr int kLift = 2;   // the selected tab stands this much higher
  static constexpr int kFrame = 3;  // the frame's distance from the page

  explicit SheetTabRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheetTabs"));
    setFocusPolicy(Qt::NoFocus);  // Ctrl+Tab and Ctrl+PgDn change pages
  }

  std::function<void(int)> onClick;
  std::function<bool(int)> tabEnabled;

  // The width is the one to wrap for and need not be the widget's own, so a row without a parent
  // can be used just for measuring. Nothing is repainted here; PlacePages calls SetCurrent next,
  // which does that.
  void SetTabs(const std::vector<std::string>& texts, int width) {
    texts_.clear();
    for (const std::string& t : texts) texts_.push_back(QString::fromStdString(t));
    width_ = width;
    Layout();
  }
  // A new selection can bring another row down next to the page, so the rectangles are worked out
  // again and earlier TabRect results no longer hold.
  void SetCurrent(int index) {
    current_ = index;
    Layout();
    update();
  }
  int Current() const { return current_; }
  // Whether the row draws its tabs (not when a tab control lies over it).
  void SetTabsShown(bool shown) {
    tabsShown_ = shown;
    update();
  }
  int Count() const { return static_cast<int>(texts_.size()); }
  int Rows() const { return rows_; }
  // With rows 21 pixels high, two rows take 2 + 2 * 21 = 44 pixels.
  int TabsHeight() const { return kLift + rows_ * rowH_; }
  // An index out of range gives a null rectangle, which SheetTabRect reads as "no such tab".
  QRect TabRect(int index) const {
    return index >= 0 && index < Count() ? rects_[static_cast<size_t>(index)] : QRect();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QPalette& pal = palette();
    const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark),
                 shadow = pal.color(QPalette::Shadow);
    // The page frame: a raised edge (light top and left, dark bottom and
    // right) around the page area.
    QRect f(0, TabsHeight() - 1, width(), height() - TabsHeight() + 1);
    p.setPen(light);
    p.drawLine(f.topLeft(), f.topRight());
    p.drawLine(f.topLeft(), f.bottomLeft());
    p.setPen(shadow);
    p.drawLine(f.bottomLeft(), f.bottomRight());
    p.drawLine(f.topRight(), f.bottomRight());
    p.setPen(dark);
    p.drawLine(f.bottomLeft() + QPoint(1, -1), f.bottomRight() + QPoint(-1, -1));
    p.drawLine(f.topRight() + QPoint(-1, 1), f.bottomRight() + QPoint(-1, -1));
    // With the tabs hidden no pass runs and the frame alone is drawn.
    for (int pass = 0; pass < (tabsShown_ ? 2 : 0); ++pass) {
      for (int i = 0; i < Count(); ++i) {
        const bool selected = i == current_;
        if (selected != (pass == 1)) continue;  // the selected tab last, over its neighbours
        QRect r = rects_[static_cast<size_t>(i)];
        if (selected) r.adjust(-kLift, -kLift, kLift, 1);  // raised, and open to the page below
        // The frame's top line lies on the last pixel row of the tab area. An unselected tab is
        // filled to just above it and leaves it visible; the selected tab is filled over it, which
        // makes the opening to the page.
        p.fillRect(r.adjusted(1, 1, -1, selected ? 0 : -1), pal.brush(QPalette::Window));
        p.setPen(light);
        p.drawLine(r.left(), r.bottom() - (selected ? 0 : 1), r.left(), r.top() + 2);
        p.drawLine(r.left() + 2, r.top(), r.right() - 2, r.top());
        p.drawPoint(r.left() + 1, r.top() + 1);
        p.setPen(shadow);
        p.drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - (selected ? 0 : 1));
        p.drawPoint(r.right() - 1, r.top() + 1);
        p.setPen(dark);
        p.drawLine(r.right() - 1, r.top() + 2, r.right() - 1, r.bottom() - (selected ? 0 : 1));
        // Without a tabEnabled callback a tab counts as enabled.
        const bool on = isEnabled() && (!tabEnabled || tabEnabled(i));
        QPalette text = pal;
        if (!on) text.setColor(QPalette::WindowText, pal.color(QPalette::Dark));
        style()->drawItemText(&p, r, Qt::AlignCenter | Qt::TextShowMnemonic, text, on, texts_[static_cast<size_t>(i)],
                              QPalette::WindowText);
      }
    }
  }
  // Reports the click and changes nothing itself: the selection moves when ActivatePage calls
  // SetCurrent. Disabled tabs are reported too and are filtered out by the handler that Build
  // installs.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !tabsShown_) return;
    for (int i = 0; i < Count(); ++i) {
      if (!rects_[static_cast<size_t>(i)].contains(e->position().toPoint())) continue;
      if (i != current_ && onClick) onClick(i);
      return;
    }
  }

 private:
  // Works in three steps: measure the tabs, fill the rows from left to right, then place the rows
  // with the selected one lowest. It must run again whenever the texts, the width or the current
  // tab change.
  void Layout() {
    QFontMetrics fm(font());
    rowH_ = fm.height() + 8;
    const int pad = fm.horizontalAdvance(QLatin1Char('x')) + 4;
    std::vector<int> widths;
    for (const QString& t : texts_) {
      QString plain = t;
      // The & that marks a mnemonic is not drawn, so it must not count in the width.
      plain.remove(QLatin1Char('&'));
      widths.push_back(fm.horizontalAdvance(plain) + 2 * pad);
    }
    // Rows in tab order, each as full as the width allows.
    std::vector<std::vector<int>> rows;
    int used = 0;
    for (int i = 0; i < Count(); ++i) {
      int w = widths[static_cast<size_t>(i)];
      // For a width of 200 and tabs of 80 each, the third would reach 240 and starts a second row.
      // A tab wider than the whole width still gets a row of its own.
      if (rows.empty() || (used + w > width_ && !rows.back().empty())) {
        rows.emplace_back();
        used = 0;
      }
      rows.back().push_back(i);
      used += w;
    }
    // With no tabs the height of one row is still kept.
    rows_ = std::max<int>(1, static_cast<int>(rows.size()));
    // Stays 0 when there is no current tab, so the first row then lies at the bottom.
    int selRow = 0;
    for (size_t r = 0; r < rows.size(); ++r)
      if (std::find(rows[r].begin(), rows[r].end(), current_) != rows[r].end()) selRow = static_cast<int>(r);
    rects_.assign(texts_.size(), QRect());
    for (size_t r = 0; r < rows.size(); ++r) {
      // With three rows and row 0 selected, row 0 gives (0 - 0 - 1 + 6) % 3 = 2, the lowest place,
      // row 1 gives 0 and row 2 gives 1. Adding 2 * rows_ keeps the dividend from going negative.
      int display = (static_cast<int>(r) - selRow - 1 + 2 * rows_) % rows_;  // the selected row at the bottom
      int y = kLift + display * rowH_;
      int sum = 0;
      for (int i : rows[r]) sum += widths[static_cast<size_t>(i)];
      // A single row keeps its natural width. Otherwise the spare pixels are shared out and the
      // last tab takes the remainder: 40 spare over three tabs adds 13, 13 and 14, so the row ends
      // exactly at the full width.
      int extra = rows_ > 1 ? std::max(0, width_ - sum) : 0;
      int n = static_cast<int>(rows[r].size());
      int x = 0;
      for (int k = 0; k < n; ++k) {
        int i = rows[r][static_cast<size_t>(k)];
        int w = widths[static_cast<size_t>(i)] + extra / n + (k == n - 1 ? extra % n : 0);
        rects_[static_cast<size_t>(i)] = QRect(x, y, w, rowH_);
        x += w;
      }
    }
  }

  std::vector<QString> texts_;
  std::vector<QRect> rects_;
  int current_ = -1;
  bool tabsShown_ = true;
  int width_ = 0;
  int rows_ = 1;
  int rowH_ = 20;
};

// Once the tab control exists its own rectangles count, since it covers the drawn row; they are
// shifted by the control's position to become the sheet's co-ordinates.
bool SheetTabRect(const CPropertySheet* sheet, int index, RECT* rect) {
  if (!sheet || !sheet->m_tabs || !rect) return false;
  if (sheet->m_tabCtrl) {
    // The tabs are the tab control's.
    QWidget* bar = Widget(sheet->m_tabCtrl);
    RECT r{};
    if (!bar || !Send(sheet->m_tabCtrl, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
      return false;
    *rect = {r.left + bar->x(), r.top + bar->y(), r.right + bar->x(), r.bottom + bar->y()};
    return true;
  }
  QRect r = sheet->m_tabs->TabRect(index);
  if (r.isNull()) return false;
  // QRect::right() and bottom() name the last pixel inside, while a RECT ends one past it, so the
  // far edges are built from the width and height.
  r.translate(sheet->m_tabs->pos());
  *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return true;
}

// The count comes from the drawn row even when a tab control lies over it; it is 0 before the row
// exists.
int SheetTabRows(const CPropertySheet* sheet) { return sheet && sheet->m_tabs ? sheet->m_tabs->Rows() : 0; }

}  // namespace qelui

using namespace qelui;

namespace {
// Searches the module that is current at the time of the call. Null means no script or no such
// dialog, and callers have to allow for it.
const RcDialog* PageTemplate(UINT id) {
  const RcScript* s = RcModule(RcCurrentModule());
  return s ? s->Dialog(static_cast<int>(id)) : nullptr;
}

// hwndFrom has to be the sheet's window, because CPropertyPage::OnNotify hands notifications from
// other windows on to CDialog. The structure lives on the stack and is good for the length of the
// call.
LRESULT NotifyPage(CPropertyPage* page, HWND sheet, UINT code) {
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  return Send(page->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

constexpr int kMargin = 7;  // dialog units around the tab row and buttons
}  // namespace

// ---------------------------------------------------------------------------
// CPropertyPage

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_nIDCaption(captionId) {}

// A caption string that is missing or empty falls through to the template's caption; without a
// template the tab has no text.
std::string CPropertyPage::TabText() const {
  if (m_nIDCaption) {
    std::string s = RcString(m_nIDCaption);
    if (!s.empty()) return s;
  }
  const RcDialog* t = PageTemplate(m_nIDTemplate);
  return t ? t->caption : std::string();
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnReset() { OnCancel(); }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
void CPropertyPage::SetModified(BOOL) {}

// The virtual's answer goes into *result, while the return value just says that the code was
// handled. For PSN_KILLACTIVE the sense turns round: OnKillActive's FALSE becomes a nonzero
// result, which ActivatePage and ApplyAll take as a refusal.
BOOL CPropertyPage::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (!hdr || !m_pSheet || hdr->hwndFrom != m_pSheet->m_hWnd) return CDialog::OnNotify(wp, lp, result);
  // NotifyPage's callers cast the codes to UINT; the cast back to int lets them match the case
  // labels.
  switch (static_cast<int>(hdr->code)) {
    case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
    case PSN_KILLACTIVE:
      *result = OnKillActive() ? FALSE : TRUE;  // TRUE refuses the change
      return TRUE;
    // ApplyAll takes any answer other than PSNRET_NOERROR as a refusal.
    case PSN_APPLY: *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
    case PSN_RESET:
      OnReset();
      *result = 0;
      return TRUE;
    default: return CDialog::OnNotify(wp, lp, result);
  }
}

// lp is 0 when no control sent the command. A page's own button with one of these ids has its
// handle there and so still reaches CWnd::OnCommand.
BOOL CPropertyPage::OnCommand(WPARAM wp, LPARAM lp) {
  // Enter and Escape inside a page belong to the sheet.
  if ((LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) && lp == 0) return TRUE;
  return CWnd::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// CPropertySheet

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) {
  Construct(captionId, parent, selectPage);
}

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd* parent, UINT selectPage) {
  m_strCaption = caption ? caption : "";
  m_pParentWnd = parent;
  m_psh.nStartPage = selectPage;
}

// The pages are not deleted: the sheet holds plain pointers to them, so a page must live as long
// as the sheet may use it.
CPropertySheet::~CPropertySheet() {
  if (m_hWnd) DestroyWindow();
}

// A captionId of 0 leaves the present caption as it is.
void CPropertySheet::Construct(UINT captionId, CWnd* parent, UINT selectPage) {
  if (captionId) m_strCaption = RcString(captionId);
  m_pParentWnd = parent;
  m_psh.nStartPage = selectPage;
}

// On an open sheet the tab appears at once, but the page's window waits for its first activation.
// The page area is not enlarged for a bigger template.
void CPropertySheet::AddPage(CPropertyPage* page) {
  page->m_pSheet = this;
  m_pages.push_back(page);
  PlacePages();
}

// The tab row and the pages below it, after the set of tabs changed.
void CPropertySheet::PlacePages() {
  // Before Build has made the row there is nothing to place; Build calls this again itself.
  if (!m_tabs) return;
  std::vector<std::string> texts;
  for (CPropertyPage* p : m_pages) texts.push_back(p->TabText());
  m_tabs->SetTabs(texts, m_pageW + 2 * SheetTabRow::kFrame);
  m_tabs->SetCurrent(m_active);
  // Has to follow SetTabs: when the tabs wrap into one more row, the page starts one row height
  // lower.
  m_pageY = m_tabs->y() + m_tabs->TabsHeight();
  m_tabs->resize(m_tabs->width(), m_tabs->TabsHeight() + m_pageH + SheetTabRow::kFrame);
  for (CPropertyPage* p : m_pages)
    if (QWidget* w = p->GetWidget()) w->setGeometry(m_pageX, m_pageY, m_pageW, m_pageH);
  FillTabControl();
}

// Negative sizes become 0. Sizes set before the window exists are lost, as Build works them out
// from the templates.
void CPropertySheet::SetPageAreaSize(int width, int height) {
  m_pageW = std::max(0, width);
  m_pageH = std::max(0, height);
  // The row's width is set here because PlacePages keeps the width it finds and changes just the
  // height.
  if (m_tabs) m_tabs->resize(m_pageW + 2 * SheetTabRow::kFrame, m_tabs->height());
  PlacePages();
}

HWND CPropertySheet::TabControl() {
  // Returns the control made earlier, or null while the sheet has no window or tab row.
  if (m_tabCtrl || !m_hWnd || !m_tabs) return m_tabCtrl;
  // The control's id is the one the framework gives a sheet's tabs.
  m_tabCtrl = CreateWindowIn("SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, m_tabs->x(), m_tabs->y(),
                             m_tabs->width(), m_tabs->TabsHeight(), m_hWnd, 0x3020);
  if (!m_tabCtrl) return nullptr;
  if (QWidget* w = Widget(m_tabCtrl)) w->raise();
  // The row stays in place to draw the frame around the page; it merely stops drawing tabs and
  // taking clicks.
  m_tabs->SetTabsShown(false);
  FillTabControl();
  return m_tabCtrl;
}

// Empties the control and fills it again, so the selection has to be set anew at the end. With
// m_active at -1 no tab is selected.
void CPropertySheet::FillTabControl() {
  if (!m_tabCtrl) return;
  Send(m_tabCtrl, TCM_DELETEALLITEMS);
  for (size_t i = 0; i < m_pages.size(); ++i) {
    std::string text = m_pages[i]->TabText();
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    Send(m_tabCtrl, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  if (m_active >= 0) Send(m_tabCtrl, TCM_SETCURSEL, static_cast<WPARAM>(m_active));
}

LRESULT CPropertySheet::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The first such message creates the control, so asking for it already swaps the drawn tabs for
  // the control's.
  if (msg == PSM_GETTABCONTROL) return reinterpret_cast<LRESULT>(TabControl());
  return CDialog::WindowProc(msg, wp, lp);
}

BOOL CPropertySheet::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && m_tabCtrl && hdr->hwndFrom == m_tabCtrl) {
    if (hdr->code == static_cast<UINT>(TCN_SELCHANGING)) {
      *result = FALSE;  // the page itself is asked when it is left
      return TRUE;
    }
    if (hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
      // The control has already moved its selection by now. If page 0 refuses to give way to tab
      // 2, ActivatePage sets the selection back to 0.
      const int index = static_cast<int>(Send(m_tabCtrl, TCM_GETCURSEL));
      if (index != m_active) ActivatePage(index);
      *result = 0;
      return TRUE;
    }
  }
  return CDialog::OnNotify(wp, lp, result);
}

// The page's window is destroyed without asking it through PSN_KILLACTIVE. The page object itself
// remains the caller's.
void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage* p = m_pages[static_cast<size_t>(index)];
  if (p->m_hWnd) p->DestroyWindow();
  m_pages.erase(m_pages.begin() + index);
  // With page 2 active, removing page 0 makes m_active 1, which is still the same page. Removing
  // the active page sets -1, so that ActivatePage does not take the page that moved into its place
  // for the one being left.
  if (m_active > index) --m_active;
  else if (m_active == index) m_active = -1;
  PlacePages();
  // The tabs must match m_pages before this call. Of four pages, removing active page 2 shows the
  // former page 3, now at index 2; removing active page 3 shows page 2, the new last one.
  if (m_active == -1 && m_hWnd && !m_pages.empty()) ActivatePage(std::min(index, GetPageCount() - 1));
}

// Gives null for -1 too, which ActivatePage relies on when no page is active yet.
CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == page) return static_cast<int>(i);
  return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
  return GetPage(m_hWnd ? m_active : static_cast<int>(m_psh.nStartPage));
}

// Without a window this is the start page as it was set, not checked against the page count;
// GetActivePage gives null for such an index.
int CPropertySheet::GetActiveIndex() const { return m_hWnd ? m_active : static_cast<int>(m_psh.nStartPage); }

// Before the window exists the index is just noted as the start page, and TRUE does not mean that
// a page is shown.
BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  if (!m_hWnd) {
    m_psh.nStartPage = static_cast<UINT>(index);
    return TRUE;
  }
  return ActivatePage(index);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::SetTitle(LPCTSTR title) {
  m_strCaption = title ? title : "";
  if (m_hWnd) SetText(m_hWnd, m_strCaption);
}

// Makes the window, the tab row and, for a popup, the buttons, but no page. The caller has to send
// WM_INITDIALOG and activate the first page afterwards. Returns null when the window cannot be
// made.
HWND CPropertySheet::Build(HWND parent, bool child) {
  EnsureApp();
  // The page area takes the size of the largest page template.
  int w = 0, h = 0;
  // Width and height are taken separately: templates of 200 by 100 and 150 by 180 give an area of
  // 200 by 180.
  for (CPropertyPage* p : m_pages) {
    if (const RcDialog* t = PageTemplate(p->m_nIDTemplate)) {
      w = std::max(w, DluToPixelsX(t->cx));
      h = std::max(h, DluToPixelsY(t->cy));
    }
  }
  const int mx = DluToPixelsX(kMargin), my = DluToPixelsY(kMargin);
  const int bw = DluToPixelsX(50), bh = DluToPixelsY(14);
  const int k = SheetTabRow::kFrame;
  // The tab row decides its height from the rows its tabs need.
  std::vector<std::string> texts;
  for (CPropertyPage* p : m_pages) texts.push_back(p->TabText());
  int tabH = 0;
  {
    // The window's height is needed before a row can be made inside it, so a row without a parent
    // measures first. It wraps for the same width that PlacePages uses later.
    SheetTabRow probe(nullptr);
    probe.SetTabs(texts, w + 2 * k);
    tabH = probe.TabsHeight();
  }
  const int totalW = w + 2 * mx;
  // From the top: margin, tabs, page, margin; a popup adds the buttons and one more margin.
  const int totalH = my + tabH + h + (child ? my : 2 * my + bh);
  DWORD style = child ? (WS_CHILD | WS_VISIBLE | WS_TABSTOP) : (WS_POPUP | WS_CAPTION | WS_SYSMENU);
  DWORD ex = WS_EX_CONTROLPARENT | (child ? 0 : WS_EX_CONTEXTHELP);
  HWND sheet = CreateWindowFor(this, "#32770", m_strCaption.c_str(), style, ex, 0, 0, totalW, totalH, parent, 0);
  if (!sheet) return nullptr;
  m_child = child;
  QWidget* sw = Widget(sheet);
  if (!child) {
    sw->setFixedSize(totalW, totalH);
    // The sheet's title bar carries the context-help button.
    sw->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  }
  // The sheet's widget is the Qt parent and deletes the row along with itself.
  m_tabs = new SheetTabRow(sw);
  m_tabs->setGeometry(mx - k, my, w + 2 * k, tabH + h + k);
  // The row's widget reaches down behind the page area to draw the frame, so it must lie below the
  // page windows.
  m_tabs->lower();
  m_tabs->show();
  m_pageX = mx;
  m_pageY = my + tabH;
  m_pageW = w;
  m_pageH = h;
  m_tabs->onClick = [this](int index) {
    if (index != m_active && IsTabEnabled(index)) ActivatePage(index);
  };
  m_tabs->tabEnabled = [this](int index) { return IsTabEnabled(index) != FALSE; };
  PlacePages();
  if (!child) {
    // The buttons in tab order (OK, Cancel, Apply, Help), right-aligned.
    const bool help = m_psh.dwFlags & PSH_HASHELP;
    const bool apply = !(m_psh.dwFlags & PSH_NOAPPLYNOW);
    const int shown = 2 + (apply ? 1 : 0) + (help ? 1 : 0);
    const int y = totalH - my - bh;
    // With totalW 400, mx 12, bw 80 and three buttons, x starts at 400 - 12 - 240 - 12 = 136. The
    // buttons stand at 136, 222 and 308, and the last ends at 388, one margin from the edge.
    int x = totalW - mx - shown * bw - (shown - 1) * (mx / 2);
    auto place = [&](const char* text, DWORD kind, int id, bool visible) {
      HWND b = CreateWindowIn("Button", text, WS_CHILD | WS_TABSTOP | kind | (visible ? WS_VISIBLE : 0), 0, x, y, bw,
                              bh, sheet, id);
      // A hidden button is still created under its id but takes no room in the row.
      if (visible) x += bw + mx / 2;
      return b;
    };
    place("OK", BS_DEFPUSHBUTTON, IDOK, true);
    place("Cancel", BS_PUSHBUTTON, IDCANCEL, true);
    place("&Apply", BS_PUSHBUTTON | WS_DISABLED, ID_APPLY_NOW, apply);
    place("Help", BS_PUSHBUTTON, IDHELP, help);
  }
  return sheet;
}

// The order is: ask the old page, build the new one if needed, hide the old, then show and notify
// the new. A refusal or a failed build returns FALSE with m_active unchanged and the old page
// still visible. Activating the page that is already active skips the question but sends
// PSN_SETACTIVE again.
BOOL CPropertySheet::ActivatePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  WindowRec* rec = Rec(m_hWnd);
  (void)rec;
  // Brings the drawn row and the tab control to the same tab. After a failure it is called with
  // m_active, which undoes a choice already made in the control.
  auto showTab = [&](int i) {
    if (m_tabs && m_tabs->Current() != i) m_tabs->SetCurrent(i);
    if (m_tabCtrl && static_cast<int>(Send(m_tabCtrl, TCM_GETCURSEL)) != i)
      Send(m_tabCtrl, TCM_SETCURSEL, static_cast<WPARAM>(i));
  };
  if (CPropertyPage* cur = GetPage(m_active); cur && cur->m_hWnd && index != m_active) {
    if (NotifyPage(cur, m_hWnd, static_cast<UINT>(PSN_KILLACTIVE)) != 0) {
      showTab(m_active);  // the page refused to be left
      return FALSE;
    }
  }
  CPropertyPage* next = m_pages[static_cast<size_t>(index)];
  if (!next->m_hWnd) {
    const RcDialog* t = PageTemplate(next->m_nIDTemplate);
    if (!t || !BuildDialog(next, *t, m_hWnd, true)) {
      showTab(m_active);
      return FALSE;
    }
    QWidget* pw = next->GetWidget();
    pw->setGeometry(m_pageX, m_pageY, m_pageW, m_pageH);
    // A page template may carry the disabled style, which would keep its controls from taking
    // input.
    Enable(next->m_hWnd, true);
    // A page's controls come first in the sheet's tab order, before its
    // buttons.
    if (WindowRec* sheetRec = Rec(m_hWnd)) {
      auto& kids = sheetRec->children;
      // Taken out first so that the page is not listed twice.
      kids.erase(std::remove(kids.begin(), kids.end(), next->m_hWnd), kids.end());
      kids.insert(kids.begin(), next->m_hWnd);
    }
    // Sent once for each window built, after its size is set, so OnInitDialog can lay out controls
    // for the final area.
    Send(next->m_hWnd, WM_INITDIALOG);
  }
  if (CPropertyPage* cur = GetPage(m_active); cur && cur != next && cur->m_hWnd) Show(cur->m_hWnd, SW_HIDE);
  // Set before PSN_SETACTIVE goes out, so a page that asks for the active index in OnSetActive
  // gets its own.
  m_active = index;
  showTab(index);
  Show(next->m_hWnd, SW_SHOW);
  NotifyPage(next, m_hWnd, static_cast<UINT>(PSN_SETACTIVE));
  if (!m_child) SnapshotIfAsked(m_hWnd, "sheet-page-" + std::to_string(next->m_nIDTemplate));
  return TRUE;
}

// The active page is checked through PSN_KILLACTIVE first, as it has not been left yet. Then the
// pages apply in order up to the first refusal: if page 1 of three refuses, page 0 has already
// applied, page 2 is not asked and page 1 is shown.
BOOL CPropertySheet::ApplyAll() {
  if (CPropertyPage* cur = GetPage(m_active); cur && cur->m_hWnd) {
    if (NotifyPage(cur, m_hWnd, static_cast<UINT>(PSN_KILLACTIVE)) != 0) return FALSE;
  }
  for (size_t i = 0; i < m_pages.size(); ++i) {
    CPropertyPage* p = m_pages[i];
    if (!p->m_hWnd) continue;  // a page never shown keeps its members
    LRESULT r = NotifyPage(p, m_hWnd, static_cast<UINT>(PSN_APPLY));
    if (r != PSNRET_NOERROR) {
      ActivatePage(static_cast<int>(i));
      return FALSE;
    }
  }
  return TRUE;
}

// Holds each disabled index at most once; a call that changes nothing returns without a repaint.
// Disabling the active page's tab does not hide the page.
void CPropertySheet::EnableTab(int index, BOOL enable) {
  auto it = std::find(m_disabledTabs.begin(), m_disabledTabs.end(), index);
  if (enable && it != m_disabledTabs.end()) m_disabledTabs.erase(it);
  else if (!enable && it == m_disabledTabs.end()) m_disabledTabs.push_back(index);
  else return;
  if (m_tabs) m_tabs->update();
}

BOOL CPropertySheet::IsTabEnabled(int index) const {
  return std::find(m_disabledTabs.begin(), m_disabledTabs.end(), index) == m_disabledTabs.end() ? TRUE : FALSE;
}

// OK closes the sheet only when ApplyAll succeeds, and Apply is the same without closing. Cancel
// tells the pages that have a window and closes whatever they answer. Other buttons give FALSE.
BOOL CPropertySheet::PressButton(int button) {
  switch (button) {
    case PSBTN_OK:
      if (!ApplyAll()) return FALSE;
      EndDialog(IDOK);
      return TRUE;
    case PSBTN_APPLYNOW: return ApplyAll();
    case PSBTN_CANCEL:
      for (CPropertyPage* p : m_pages)
        if (p->m_hWnd) NotifyPage(p, m_hWnd, static_cast<UINT>(PSN_RESET));
      EndDialog(IDCANCEL);
      return TRUE;
    default: return FALSE;
  }
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

void CPropertySheet::PostNcDestroy() {
  // The tab row went with the window; the pages stay for the next run.
  m_tabs = nullptr;
  // Cleared so that TabControl makes a new control for the next window instead of returning a dead
  // handle.
  m_tabCtrl = nullptr;
  m_active = -1;
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
  bool shift = false, control = false, alt = false;
  CurrentKeyModifiers(&shift, &control, &alt);
  if (msg->message == WM_KEYDOWN && control && !alt && GetPageCount() > 0 && m_hWnd) {
    int step = 0;
    if (msg->wParam == 0x09) step = shift ? -1 : 1;     // Tab
    else if (msg->wParam == 0x22 && !shift) step = 1;   // Page Down
    else if (msg->wParam == 0x21 && !shift) step = -1;  // Page Up
    if (step) {
      const int n = GetPageCount();
      int next = m_active;
      // Passes over disabled tabs and takes at most n steps, the last of which is back at
      // m_active. When no other tab is enabled, next equals m_active and nothing changes.
      for (int k = 0; k < n; ++k) {
        // In C++ -1 % 3 is -1, so n is added and the remainder taken again: from page 0 of three,
        // one step back gives 2.
        next = ((next + step) % n + n) % n;
        if (IsTabEnabled(next)) break;
      }
      if (next != m_active && ActivatePage(next)) {
        // The focus goes to the new page's first control.
        if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE))
          if (QWidget* w = Widget(first)) w->setFocus(Qt::TabFocusReason);
      }
      // The key is used up even when the page refuses to be left, so it does not reach the focused
      // control.
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

BOOL CPropertySheet::OnCommand(WPARAM wp, LPARAM lp) {
  // BN_CLICKED is 0, so Enter and Escape commands, which carry no notification code, pass this
  // test as well.
  if (HIWORD(wp) != BN_CLICKED) return FALSE;
  switch (LOWORD(wp)) {
    case IDOK: PressButton(PSBTN_OK); return TRUE;
    case IDCANCEL: PressButton(PSBTN_CANCEL); return TRUE;
    case ID_APPLY_NOW: PressButton(PSBTN_APPLYNOW); return TRUE;
    default: return CWnd::OnCommand(wp, lp);
  }
}

INT_PTR CPropertySheet::DoModal() {
  if (m_pages.empty()) return -1;
  if (!Build(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, false)) return -1;
  // Reset before WM_INITDIALOG so that nothing from an earlier run of the same sheet carries over.
  m_ended = false;
  m_result = -1;
  m_active = -1;
  NoteBuiltPlace();
  m_focusFirst = Send(m_hWnd, WM_INITDIALOG) != FALSE;
  int start = static_cast<int>(m_psh.nStartPage);
  // A start page out of range becomes page 0, and page 0 is also tried when the chosen one cannot
  // be shown.
  if (start < 0 || start >= GetPageCount()) start = 0;
  if (!ActivatePage(start)) ActivatePage(0);
  return RunModalLoop("sheet-" + m_strCaption);
}

// The same steps as DoModal without the loop. A popup is shown last, with its first page already
// in place; a child is created visible.
BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD) {
  if (m_pages.empty()) return FALSE;
  bool child = (style & WS_CHILD) != 0;
  if (!Build(parent ? parent->m_hWnd : nullptr, child)) return FALSE;
  m_active = -1;
  Send(m_hWnd, WM_INITDIALOG);
  int start = static_cast<int>(m_psh.nStartPage);
  ActivatePage(start >= 0 && start < GetPageCount() ? start : 0);
  if (!child) Show(m_hWnd, SW_SHOW);
  return TRUE;
}
