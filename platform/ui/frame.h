// Frame windows with a menu bar and accelerators from the resource module,
// and the document/view pair: a frame routes commands from its menu and
// keys to the active view, then to the view's document, then handles them
// itself; a document tells its views about changes.
#pragma once

#include <string>
#include <vector>

#include "ui/dc.h"
#include "ui/menu.h"
#include "ui/wnd.h"

class CDocument;
class CView;

// The state a command's menu item or toolbar button is given before it
// shows: whoever answers for the command in the update route (the active
// view, its document, the frame, the application) sets it.
class CCmdUI {
 public:
  explicit CCmdUI(UINT id) : m_nID(id) {}
  void Enable(BOOL on = TRUE) { m_enabled = on != FALSE; }
  // 0 clear, 1 ticked.
  void SetCheck(int check = 1) { m_check = check; }

  UINT m_nID;
  bool m_enabled = true;
  int m_check = -1;  // -1: the item keeps its tick as it is
};

namespace qelui {
// The layout of a frame window's client area (CFrameWnd::RecalcLayout).
void LayoutFrame(HWND frame);
}  // namespace qelui

class CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)

 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Title (text resourceId up to its first line break), menu and
  // accelerator table of that number.
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CWnd* parent = nullptr);
  BOOL Create(LPCTSTR cls, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT* rect = nullptr,
              CWnd* parent = nullptr, LPCTSTR menuName = nullptr);
  BOOL SetMenu(CMenu* menu);
  CMenu* GetMenu() const;
  // Shows a menu that stays its owner's (the frame neither changes nor
  // destroys it), as an MDI frame shows the menu of its active document.
  void ShowSharedMenu(HMENU menu);

  void SetActiveView(CView* view);
  CView* GetActiveView() const { return m_pActiveView; }
  CDocument* GetActiveDocument() const;

  // Fires a menu command as the user's choice would.
  void ChooseMenuCommand(UINT id);
  // The frame's client area (below the menu bar), for its views.
  QWidget* ClientWidget() const;

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // The update route of a command: the active view, then its document;
  // TRUE when one of them answered for it (and set `ui`).
  virtual BOOL OnUpdateCmdUI(CCmdUI* ui);
  // Enables, greys and ticks the items of a pop-up that is about to show
  // (WM_INITMENUPOPUP) as the update route says; an item nobody answers
  // for keeps its state.
  void UpdateMenuItems(HMENU popup);
  // Lays out the control bars along the client area's edges (toolbars at
  // the top, status bars at the bottom, in the order they were made) and
  // gives the views the rest; done at creation, when a bar or view is made
  // and on every WM_SIZE.
  virtual void RecalcLayout(BOOL notify = TRUE);

  HACCEL m_hAccelTable = nullptr;

 private:
  void BuildMenuBar();
  CView* m_pActiveView = nullptr;
  HMENU m_menu = nullptr;
  bool m_menuShared = false;
};

class CDocTemplate;
class CArchive;
class CPrintInfo;

class CDocument : public CObject {
  DECLARE_DYNCREATE(CDocument)

 public:
  CDocument() = default;
  ~CDocument() override;

  // Empties the document (DeleteContents) and forgets its file.
  virtual BOOL OnNewDocument();
  // Reads the file through Serialize with a loading archive. A file that
  // cannot be opened or read, or that Serialize refuses, is reported in a
  // message box and leaves an empty document; the answer is then FALSE.
  virtual BOOL OnOpenDocument(LPCTSTR path);
  // Writes through Serialize into a new file beside the target, which then
  // replaces the target; a failed save leaves the old file as it was.
  virtual BOOL OnSaveDocument(LPCTSTR path);
  // Closes the views' frames and deletes the document.
  virtual void OnCloseDocument();
  virtual void DeleteContents();
  // Asks whether to save a modified document: TRUE when it may close.
  virtual BOOL SaveModified();
  // Saves under the document's own name (FALSE when it has none).
  virtual BOOL DoFileSave();
  void Serialize(CArchive& ar) override;
  // A command no view took; TRUE when the document handled it.
  virtual BOOL OnCmdMsg(UINT id);
  // Whether the document answers for a command's state: TRUE when it set
  // `ui`.
  virtual BOOL OnUpdateCmdUI(CCmdUI* ui);

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& Views() const { return m_views; }
  void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);

  void SetModifiedFlag(BOOL modified = TRUE) { m_modified = modified != FALSE; }
  BOOL IsModified() const { return m_modified; }
  void SetTitle(LPCTSTR title);
  const std::string& GetTitle() const { return m_title; }
  // The file of the document; setting it makes its name the title.
  const std::string& GetPathName() const { return m_path; }
  virtual void SetPathName(LPCTSTR path, BOOL addToRecent = TRUE);
  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

  CDocTemplate* m_pDocTemplate = nullptr;
  // Set while the document is being closed, so that closing a frame does
  // not close it twice.
  bool m_closing = false;

 private:
  std::vector<CView*> m_views;
  bool m_modified = false;
  std::string m_title;
  std::string m_path;
};

class CView : public CWnd {
  DECLARE_DYNAMIC(CView)

 public:
  CView() = default;
  ~CView() override;

  // Makes the view's window in the frame's client area and joins it to the
  // document.
  BOOL Create(CFrameWnd* frame, CDocument* document, UINT id = 0xE900);
  CDocument* GetDocument() const { return m_pDocument; }

  virtual void OnInitialUpdate();
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
  virtual void OnDraw(CDC* dc);
  // Sets up the context before OnDraw (a scrolling view shifts it).
  virtual void OnPrepareDC(CDC* dc);

  // Printing (ui/printing.h): OnFilePrint asks OnPreparePrinting (whose
  // usual answer is DoPreparePrinting), then prints page after page through
  // OnPrint, which draws with OnDraw unless overridden.
  virtual BOOL OnPreparePrinting(CPrintInfo* info);
  virtual void OnBeginPrinting(CDC* dc, CPrintInfo* info);
  virtual void OnPrint(CDC* dc, CPrintInfo* info);
  virtual void OnEndPrinting(CDC* dc, CPrintInfo* info);
  BOOL DoPreparePrinting(CPrintInfo* info);
  // Prints the view; FALSE when it was cancelled or failed.
  BOOL OnFilePrint();
  // Preview: the same pages, shown in a preview window or, with a PDF
  // target set, written there.
  BOOL OnFilePrintPreview();
  virtual BOOL OnCmdMsg(UINT id);
  // Whether the view answers for a command's state (enabled, ticked): TRUE
  // when it set `ui`, FALSE when the command is not the view's.
  virtual BOOL OnUpdateCmdUI(CCmdUI* ui);
  void OnPaint() override;

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};
