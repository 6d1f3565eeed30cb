/*
 * Ties the view class of a frame to the project type of its document, with one table of rows as
 * the source for both. SetViewType picks the row the next frame is made with. InitialUpdateFrame
 * replaces the view afterwards if the document holds another type, then drops the choice. Rows
 * without a view class get a placeholder from RegisterPlaceholderViews; where the template uses
 * that same table, this has to happen first, because the constructor already looks up the first
 * type.
 */
#include "shell/dyn_template.h"

#include "shell/main_frame.h"
#include "shell/mivo_doc.h"
#include "ui/pictures.h"

IMPLEMENT_DYNAMIC(CDynViewDocTemplate, CMultiDocTemplate)

namespace {
constexpr UINT kFirstPane = 0xE900;  // AFX_IDW_PANE_FIRST
}

CDynViewDocTemplate::CDynViewDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass,
                                         ProjectTypeEntry* table)
    : CMultiDocTemplate(resourceId, docClass, frameClass, nullptr), m_pTable(table) {
  SetViewType(-1);
}

const ProjectTypeEntry* CDynViewDocTemplate::FindEntry(int typeIndex) const {
  // A row without a view class ends the search, so rows behind it are not found even when they are
  // filled.
  for (int i = 0; i < kProjectTypeRows && m_pTable[i].pViewClass; ++i)
    if (m_pTable[i].nTypeIndex == typeIndex) return &m_pTable[i];
  return nullptr;
}

const ProjectTypeEntry* CDynViewDocTemplate::FindEntryForView(const CView* view) const {
  if (!view) return nullptr;
  // Matched by exact class: a view derived from a listed class is not found, and of two rows
  // sharing a class the first wins.
  CRuntimeClass* cls = view->GetRuntimeClass();
  for (int i = 0; i < kProjectTypeRows && m_pTable[i].pViewClass; ++i)
    if (m_pTable[i].pViewClass == cls) return &m_pTable[i];
  return nullptr;
}

void CDynViewDocTemplate::SetViewType(int typeIndex) {
  const ProjectTypeEntry* e = typeIndex == -1 ? nullptr : FindEntry(typeIndex);
  if (!e) e = FindEntry(GetFirstProjectType());
  m_currentType = e ? e->nTypeIndex : -1;
  m_pViewClass = e ? e->pViewClass : nullptr;
}

void CDynViewDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible) {
  auto* mivo = dynamic_cast<CMivoDoc*>(doc);
  if (frame && mivo && !doc->Views().empty()) {
    if (mivo->m_typeIndex == -1) mivo->m_typeIndex = m_currentType;
    const ProjectTypeEntry* e = FindEntry(mivo->m_typeIndex);
    CView* old = doc->Views().front();
    if (e && e->pViewClass && old->GetRuntimeClass() != e->pViewClass) {
      CObject* made = e->pViewClass->CreateObject();
      auto* view = dynamic_cast<CView*>(made);
      // The new view exists and is active before the old one goes, so a failed Create leaves the
      // frame with its old view.
      if (view && view->Create(frame, doc, kFirstPane)) {
        view->ShowWindow(SW_SHOW);
        frame->SetActiveView(view);
        // The document lets go of the old view before the delete, or its list would keep a dead
        // pointer.
        doc->RemoveView(old);
        old->DestroyWindow();
        delete old;
        frame->RecalcLayout();
      } else {
        delete made;
      }
    }
  }
  // Comes after the swap, so the base class works on the final view.
  CMultiDocTemplate::InitialUpdateFrame(frame, doc, makeVisible);
  if (auto* child = dynamic_cast<CChildFrame*>(frame)) {
    child->ActivateFrame();
    child->OnUpdateFrameTitle(TRUE);
    if (auto* main = dynamic_cast<CMainFrame*>(child->GetMDIFrame())) main->UpdateMenuChoice();
  }
  // The choice holds for one frame; the next starts from the first type again.
  SetViewType(-1);
}

// ---------------------------------------------------------------------------
// Placeholder views

namespace {

// Draws the type's name and description in the middle of the view.
void DrawTypeTexts(CView* view, int code) {
  CPaintDC dc(view);
  if (!qelui::PainterOf(dc.m_hDC)) return;
  RECT client{};
  view->GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BACKGROUND));
  // The context starts with the view's own font; the name is in a larger
  // bold form of it.
  CFont plain, heading;
  qelui::CreateScaledFont(&plain, &dc, 1.0, FW_DONTCARE);
  qelui::CreateScaledFont(&heading, &dc, 1.4, FW_BOLD);
  dc.SetBkMode(TRANSPARENT);
  constexpr UINT kFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
  RECT r{client.left + 24, client.top + 24, client.right - 24, client.bottom - 24};
  dc.SelectObject(&heading);
  const int used = dc.DrawText(qelui::RcString(static_cast<UINT>(code)).c_str(), &r, kFormat);
  dc.SelectObject(&plain);
  // DrawText returns the height it used: a name 30 high puts the description at 24 + 30 + 12 = 66.
  r.top += used + 12;
  dc.DrawText(qelui::RcString(static_cast<UINT>(code + 20)).c_str(), &r, kFormat);
}

}  // namespace

// A new code needs a line below, a row in kPlaceholders and two strings: 152 takes its name from
// string 152 and its description from 172. An update with hint -1 does not repaint.
#define QEL_PLACEHOLDER_VIEW(code)                          \
  class CTypeView##code : public CView {                    \
    DECLARE_DYNCREATE(CTypeView##code)                      \
   public:                                                  \
    void OnPaint() override { DrawTypeTexts(this, code); }  \
    void OnUpdate(CView*, LPARAM hint, CObject*) override { \
      if (hint != static_cast<LPARAM>(-1)) Invalidate();    \
    }                                                       \
  };                                                        \
  IMPLEMENT_DYNCREATE(CTypeView##code, CView)

QEL_PLACEHOLDER_VIEW(152)
QEL_PLACEHOLDER_VIEW(153)
QEL_PLACEHOLDER_VIEW(154)
QEL_PLACEHOLDER_VIEW(155)
QEL_PLACEHOLDER_VIEW(156)
QEL_PLACEHOLDER_VIEW(157)
QEL_PLACEHOLDER_VIEW(158)
QEL_PLACEHOLDER_VIEW(159)
QEL_PLACEHOLDER_VIEW(160)

namespace {
struct Placeholder {
  int code;
  CRuntimeClass* cls;
};
const Placeholder kPlaceholders[] = {
    {152, RUNTIME_CLASS(CTypeView152)}, {153, RUNTIME_CLASS(CTypeView153)}, {154, RUNTIME_CLASS(CTypeView154)},
    {155, RUNTIME_CLASS(CTypeView155)}, {156, RUNTIME_CLASS(CTypeView156)}, {157, RUNTIME_CLASS(CTypeView157)},
    {158, RUNTIME_CLASS(CTypeView158)}, {159, RUNTIME_CLASS(CTypeView159)}, {160, RUNTIME_CLASS(CTypeView160)},
};
}  // namespace

// Rows with a class or a negative code stay as they are, so a second call changes nothing. A code
// missing from kPlaceholders leaves its row empty. The last row is not visited.
void RegisterPlaceholderViews() {
  for (int i = 0; i < kProjectTypeRows - 1; ++i) {
    if (ViewTypeTable[i].pViewClass || ViewTypeTable[i].nCode < 0) continue;
    for (const Placeholder& p : kPlaceholders)
      if (p.code == ViewTypeTable[i].nCode) ViewTypeTable[i].pViewClass = p.cls;
  }
}

int PlaceholderCode(const CRuntimeClass* viewClass) {
  for (const Placeholder& p : kPlaceholders)
    if (p.cls == viewClass) return p.code;
  return -1;
}
