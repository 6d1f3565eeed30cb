#include "ui/checklistbox.h"

#include "ui/wndimpl.h"

BOOL CCheckListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // CreateEx calls PreSubclassWindow, which makes the rows checkable.
  return CreateEx(0, "ListBox", "", style | LBS_HASSTRINGS, rect, parent, id);
}

void CCheckListBox::PreSubclassWindow() { SendMessage(qelui::kLbMakeCheckList, m_style); }

void CCheckListBox::SetCheckStyle(UINT style) {
  m_style = style;
  if (m_hWnd) SendMessage(qelui::kLbMakeCheckList, m_style);
}

void CCheckListBox::SetCheck(int index, int check) {
  SendMessage(qelui::kLbSetCheck, static_cast<WPARAM>(index), check);
}

int CCheckListBox::GetCheck(int index) const {
  LRESULT r = SendMessage(qelui::kLbGetCheck, static_cast<WPARAM>(index));
  return r == LB_ERR ? 0 : static_cast<int>(r);
}

void CCheckListBox::Enable(int index, BOOL enable) {
  SendMessage(qelui::kLbEnableItem, static_cast<WPARAM>(index), enable);
}

BOOL CCheckListBox::IsEnabled(int index) const {
  return SendMessage(qelui::kLbIsItemEnabled, static_cast<WPARAM>(index)) == TRUE;
}
