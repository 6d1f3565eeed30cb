#include "layout/layout_editors.h"

#include <algorithm>
#include <cstdlib>

#include "core/utilities.h"

LONG CommitPriority(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const CString& text) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || rec->Data == nullptr) return -1;
  // Digits only reach the editor; a longer number is held at 65535.
  unsigned long long value = 0;
  for (char c : text.View()) {
    if (c < '0' || c > '9') break;
    value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(c - '0'), 65535);
  }
  rec->Data->Priority = static_cast<LONG>(value);
  CString shown;
  shown.Format("%d", rec->Data->Priority);
  model.SetText(row, 4, shown);
  if (list != nullptr && rec->Data->PriorityRow != 0) list->Rows().SetText(rec->Data->PriorityRow, 1, shown);
  return rec->Data->Priority;
}

BOOL CommitItemDate(CLayoutModel& model, LayoutRowId row, const CTime& time) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || (rec->Data == nullptr && rec->Audio == nullptr)) return FALSE;
  const FILETIME ft = CdxCTime2Ft(time);
  if (rec->Data != nullptr) rec->Data->LastWriteTime = ft;
  else rec->Audio->LastWriteTime = ft;
  model.SetText(row, 2, CdxCTime2CString(time, TRUE, TRUE));
  return TRUE;
}

BOOL CPriorityEdit::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_CHAR && !Accepts(static_cast<UINT>(msg->wParam))) return TRUE;
  return CEdit::PreTranslateMessage(msg);
}

CFSDateTime::CFSDateTime(CLayoutModel& model, LayoutRowId row, CWnd* parent)
    : CDialog(kTemplate, parent), m_model(model), m_row(row) {}

CTime CFSDateTime::StartTime() const {
  const FSItemInfo* rec = m_model.Record(m_row);
  const FILETIME* ft = rec == nullptr ? nullptr
                       : rec->Data != nullptr ? &rec->Data->LastWriteTime
                       : rec->Audio != nullptr ? &rec->Audio->LastWriteTime
                                               : nullptr;
  CTime fallback(2000, 1, 1, 0, 0, 0);
  if (ft == nullptr || !CTime::IsValidFILETIME(*ft)) return fallback;
  CTime t(*ft);
  if (t.GetTime() < 0 || t.GetTime() > 32503680000LL) return fallback;
  return t;
}

BOOL CFSDateTime::OnInitDialog() {
  CDialog::OnInitDialog();
  SYSTEMTIME st{};
  StartTime().GetAsSystemTime(st);
  for (int id : {kDate, kTime}) {
    if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(id))) c->SetTime(&st);
  }
  return TRUE;
}

CTime CFSDateTime::ChosenTime() const {
  SYSTEMTIME date{}, time{};
  if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(kDate))) c->GetTime(&date);
  if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(kTime))) c->GetTime(&time);
  return CTime(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond);
}

BOOL CFSDateTime::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kOk) {
    CommitItemDate(m_model, m_row, ChosenTime());
    EndDialog(IDOK);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}
