// Multiple-document frames: the main frame's client area holds the child
// frames (each a frame with its own views, shown as a window inside the
// main frame). One child is active; commands from the main frame's menu and
// keys go to the active child's view and document first, then to the main
// frame. A child hears WM_MDIACTIVATE when it is activated or deactivated
// (wParam the child losing, lParam the child gaining activation).
#pragma once

#include <vector>

#include "ui/frame.h"
#include "ui/gdi.h"

#ifndef WM_MDIACTIVATE
#define WM_MDIACTIVATE 0x0222
#endif

class QMdiArea;
class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIFrameWnd)

 public:
  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CWnd* parent = nullptr) override;
  BOOL Create(LPCTSTR cls, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT* rect = nullptr,
              CWnd* parent = nullptr, LPCTSTR menuName = nullptr);
  CMDIChildWnd* MDIGetActive(BOOL* maximized = nullptr) const;
  void MDIActivate(CWnd* child);
  void MDINext();
  // Children in creation order, each a title bar below and right of the one
  // before, of one size that keeps the last inside the client (never
  // smaller than a usable window); the active child stays active.
  void MDICascade();
  void MDITile();
  void MDIMaximize(CWnd* child);
  // The children in the order they were made.
  std::vector<CMDIChildWnd*> Children() const;
  QMdiArea* MDIClient() const { return m_area; }
  // What the client area shows behind the children: the bitmap repeated
  // from the top left, or without one the colour (the client's class
  // background brush).
  void SetClientBackground(HBITMAP pattern, COLORREF fill);
  CFrameWnd* GetActiveFrame();

  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The active child (its view, then its document) answers first.
  BOOL OnUpdateCmdUI(CCmdUI* ui) override;

 private:
  friend class CMDIChildWnd;
  void MakeClient();
  // With no active child left, the one in front of the others becomes
  // active, as after a click on it.
  void ActivateFront();
  QMdiArea* m_area = nullptr;
};

class CMDIChildWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIChildWnd)

 public:
  // Takes its window inside the main frame with it.
  ~CMDIChildWnd() override;
  // Makes the child inside the main frame `parent` (which must be a
  // CMDIFrameWnd); LoadFrame also takes the menu and accelerators of the
  // resource.
  BOOL Create(LPCTSTR cls, LPCTSTR title, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
              const RECT* rect = nullptr, CMDIFrameWnd* parent = nullptr);
  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr) override;
  CMDIFrameWnd* GetMDIFrame() const { return m_frame; }
  void MDIActivate();
  void MDIDestroy();
  void MDIMaximize();
  void MDIRestore();

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  bool Place(CMDIFrameWnd* frame);
  CMDIFrameWnd* m_frame = nullptr;
};
