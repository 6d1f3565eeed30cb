// Tool tips: texts shown when the pointer rests over a window, or over a
// rectangle of it. A tool whose text is LPSTR_TEXTCALLBACK asks its owner
// each time: WM_NOTIFY with TTN_NEEDTEXT (the tool's id in idFrom) to the
// tool tip's parent, whose answer (szText, or lpszText) is shown.
#pragma once

#include <string>
#include <vector>

#include "ui/wnd.h"

class QObject;

#ifndef LPSTR_TEXTCALLBACK
#define LPSTR_TEXTCALLBACK (reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1)))
#endif
#ifndef TTN_NEEDTEXTA
#define TTN_NEEDTEXTA (-520)
#define TTN_NEEDTEXTW (-530)
#define TTN_NEEDTEXT TTN_NEEDTEXTA
#endif
#ifndef TTF_IDISHWND
#define TTF_IDISHWND 0x0001
#endif

typedef struct tagNMTTDISPINFOA {
  NMHDR hdr;
  LPSTR lpszText;
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
} NMTTDISPINFOA, NMTTDISPINFO, TOOLTIPTEXTA, TOOLTIPTEXT;

// A tool as a window names it from OnToolHitTest: its window, id, the
// rectangle it covers (client co-ordinates) and its text (or
// LPSTR_TEXTCALLBACK); the text stays the window's.
typedef struct tagTOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
} TOOLINFOA, TOOLINFO;

class CToolTipCtrl : public CWnd {
 public:
  CToolTipCtrl() = default;
  ~CToolTipCtrl() override;
  BOOL Create(CWnd* parent, DWORD style = 0);
  // A tool over the whole window (rect null) or a rectangle of it (client
  // co-ordinates); `id` names it in TTN_NEEDTEXT.
  BOOL AddTool(CWnd* wnd, LPCTSTR text = LPSTR_TEXTCALLBACK, const RECT* rect = nullptr, UINT_PTR id = 0);
  void DelTool(CWnd* wnd, UINT_PTR id = 0);
  void UpdateTipText(LPCTSTR text, CWnd* wnd, UINT_PTR id = 0);
  void Activate(BOOL active) { m_active = active != FALSE; }
  void RelayEvent(MSG*) {}
  int GetToolCount() const { return static_cast<int>(m_tools.size()); }
  // The text the tip would show with the pointer at `pt` (client
  // co-ordinates of `wnd`); empty when no tool is there or tips are off.
  CString TextAt(CWnd* wnd, POINT pt);

 private:
  struct Tool {
    HWND wnd;
    UINT_PTR id;
    bool callback;
    std::string text;
    bool whole;
    RECT rect;
  };
  friend class TipEvents;
  HWND m_parent = nullptr;
  bool m_active = true;
  std::vector<Tool> m_tools;
  std::vector<QObject*> m_filters;
};
