#include "ui/propsheet.h"

#include <QDialog>
#include <QTabBar>
#include <QWidget>

#include "ui/rcscript.h"
#include "ui/wndimpl.h"

using namespace qelui;

namespace {
const RcDialog* PageTemplate(UINT id) {
  const RcScript* s = RcModule(RcCurrentModule());
  return s ? s->Dialog(static_cast<int>(id)) : nullptr;
}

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

BOOL CPropertyPage::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (!hdr || !m_pSheet || hdr->hwndFrom != m_pSheet->m_hWnd) return CDialog::OnNotify(wp, lp, result);
  switch (static_cast<int>(hdr->code)) {
    case PSN_SETACTIVE:
      *result = OnSetActive() ? 0 : -1;
      return TRUE;
    case PSN_KILLACTIVE:
      *result = OnKillActive() ? FALSE : TRUE;  // TRUE refuses the change
      return TRUE;
    case PSN_APPLY:
      *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
      return TRUE;
    case PSN_RESET:
      OnReset();
      *result = 0;
      return TRUE;
    default:
      return CDialog::OnNotify(wp, lp, result);
  }
}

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

CPropertySheet::~CPropertySheet() {
  if (m_hWnd) DestroyWindow();
}

void CPropertySheet::Construct(UINT captionId, CWnd* parent, UINT selectPage) {
  if (captionId) m_strCaption = RcString(captionId);
  m_pParentWnd = parent;
  m_psh.nStartPage = selectPage;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  page->m_pSheet = this;
  m_pages.push_back(page);
  if (m_tabs) m_tabs->addTab(QString::fromStdString(page->TabText()));
}

void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage* p = m_pages[static_cast<size_t>(index)];
  if (p->m_hWnd) p->DestroyWindow();
  m_pages.erase(m_pages.begin() + index);
  if (m_tabs) {
    QuietScope q(Rec(m_hWnd));
    m_tabs->removeTab(index);
  }
  if (m_active == index) {
    m_active = -1;
    if (m_hWnd && !m_pages.empty()) ActivatePage(std::min(index, GetPageCount() - 1));
  } else if (m_active > index) {
    --m_active;
  }
}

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

int CPropertySheet::GetActiveIndex() const { return m_hWnd ? m_active : static_cast<int>(m_psh.nStartPage); }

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

HWND CPropertySheet::Build(HWND parent, bool child) {
  EnsureApp();
  // The page area takes the size of the largest page template.
  int w = 0, h = 0;
  for (CPropertyPage* p : m_pages) {
    if (const RcDialog* t = PageTemplate(p->m_nIDTemplate)) {
      w = std::max(w, DluToPixelsX(t->cx));
      h = std::max(h, DluToPixelsY(t->cy));
    }
  }
  const int mx = DluToPixelsX(kMargin), my = DluToPixelsY(kMargin);
  const int bw = DluToPixelsX(50), bh = DluToPixelsY(14);
  QTabBar probe;
  probe.addTab(QStringLiteral("X"));
  const int tabH = probe.sizeHint().height();
  const int totalW = w + 2 * mx;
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
  m_tabs = new QTabBar(sw);
  m_tabs->setObjectName(QStringLiteral("sheetTabs"));
  m_tabs->setGeometry(mx, my, w, tabH);
  m_tabs->setExpanding(false);
  m_tabs->setUsesScrollButtons(true);
  m_pageX = mx;
  m_pageY = my + tabH;
  m_pageW = w;
  m_pageH = h;
  for (CPropertyPage* p : m_pages) m_tabs->addTab(QString::fromStdString(p->TabText()));
  HWND self = sheet;
  QObject::connect(m_tabs, &QTabBar::currentChanged, [this, self](int index) {
    WindowRec* r = Rec(self);
    if (!r || r->quiet || index == m_active) return;
    ActivatePage(index);
  });
  if (!child) {
    int y = totalH - my - bh;
    int x = totalW - mx - bw;
    bool help = m_psh.dwFlags & PSH_HASHELP;
    bool apply = !(m_psh.dwFlags & PSH_NOAPPLYNOW);
    HWND helpBtn = CreateWindowIn("Button", "Help", WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, bw, bh, sheet, IDHELP);
    if (help) {
      Show(helpBtn, SW_SHOW);
      x -= bw + mx / 2;
    }
    HWND applyBtn = CreateWindowIn("Button", "&Apply", WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, x,
                                   y, bw, bh, sheet, ID_APPLY_NOW);
    if (apply) {
      Show(applyBtn, SW_SHOW);
      x -= bw + mx / 2;
    }
    CreateWindowIn("Button", "Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, bw, bh, sheet,
                   IDCANCEL);
    x -= bw + mx / 2;
    CreateWindowIn("Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, x, y, bw, bh, sheet,
                   IDOK);
  }
  return sheet;
}

BOOL CPropertySheet::ActivatePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  WindowRec* rec = Rec(m_hWnd);
  auto showTab = [&](int i) {
    if (!m_tabs || m_tabs->currentIndex() == i) return;
    QuietScope q(rec);
    m_tabs->setCurrentIndex(i);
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
    Enable(next->m_hWnd, true);
    Send(next->m_hWnd, WM_INITDIALOG);
  }
  if (CPropertyPage* cur = GetPage(m_active); cur && cur != next && cur->m_hWnd) Show(cur->m_hWnd, SW_HIDE);
  m_active = index;
  showTab(index);
  Show(next->m_hWnd, SW_SHOW);
  NotifyPage(next, m_hWnd, static_cast<UINT>(PSN_SETACTIVE));
  if (!m_child) SnapshotIfAsked(m_hWnd, "sheet-page-" + std::to_string(next->m_nIDTemplate));
  return TRUE;
}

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

BOOL CPropertySheet::PressButton(int button) {
  switch (button) {
    case PSBTN_OK:
      if (!ApplyAll()) return FALSE;
      EndDialog(IDOK);
      return TRUE;
    case PSBTN_APPLYNOW:
      return ApplyAll();
    case PSBTN_CANCEL:
      for (CPropertyPage* p : m_pages)
        if (p->m_hWnd) NotifyPage(p, m_hWnd, static_cast<UINT>(PSN_RESET));
      EndDialog(IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

void CPropertySheet::PostNcDestroy() {
  // The tab row went with the window; the pages stay for the next run.
  m_tabs = nullptr;
  m_active = -1;
}

BOOL CPropertySheet::OnCommand(WPARAM wp, LPARAM lp) {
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
  m_ended = false;
  m_result = -1;
  m_active = -1;
  Send(m_hWnd, WM_INITDIALOG);
  int start = static_cast<int>(m_psh.nStartPage);
  if (start < 0 || start >= GetPageCount()) start = 0;
  if (!ActivatePage(start)) ActivatePage(0);
  return RunModalLoop("sheet-" + m_strCaption);
}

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
