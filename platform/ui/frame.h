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

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Title (text resourceId up to its first line break), menu and
  // accelerator table of that number.
  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CWnd* parent = nullptr);
  BOOL Create(LPCTSTR cls, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT* rect = nullptr,
              CWnd* parent = nullptr, LPCTSTR menuName = nullptr);
  BOOL SetMenu(CMenu* menu);
  CMenu* GetMenu() const;

  void SetActiveView(CView* view);
  CView* GetActiveView() const { return m_pActiveView; }
  CDocument* GetActiveDocument() const;

  // Fires a menu command as the user's choice would.
  void ChooseMenuCommand(UINT id);
  // The frame's client area (below the menu bar), for its views.
  QWidget* ClientWidget() const;

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

  HACCEL m_hAccelTable = nullptr;

 private:
  void BuildMenuBar();
  CView* m_pActiveView = nullptr;
  HMENU m_menu = nullptr;
};

class CDocument {
 public:
  CDocument() = default;
  virtual ~CDocument();

  virtual BOOL OnNewDocument();
  // A command no view took; TRUE when the document handled it.
  virtual BOOL OnCmdMsg(UINT id);

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& Views() const { return m_views; }
  void UpdateAllViews(CView* sender, LPARAM hint = 0, void* hintObject = nullptr);

  void SetModifiedFlag(BOOL modified = TRUE) { m_modified = modified != FALSE; }
  BOOL IsModified() const { return m_modified; }
  void SetTitle(LPCTSTR title);
  const std::string& GetTitle() const { return m_title; }

 private:
  std::vector<CView*> m_views;
  bool m_modified = false;
  std::string m_title;
};

class CView : public CWnd {
 public:
  CView() = default;
  ~CView() override;

  // Makes the view's window in the frame's client area and joins it to the
  // document.
  BOOL Create(CFrameWnd* frame, CDocument* document, UINT id = 0xE900);
  CDocument* GetDocument() const { return m_pDocument; }

  virtual void OnInitialUpdate();
  virtual void OnUpdate(CView* sender, LPARAM hint, void* hintObject);
  virtual void OnDraw(CDC* dc);
  virtual BOOL OnCmdMsg(UINT id);
  void OnPaint() override;

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};
