#include "shell/project_types.h"

namespace {

constexpr ProjectTypeEntry kEndRow = {nullptr, -1, -1};

// Rows that can be used: a row before the end row that has a view class.
int AvailableRows() {
  int n = 0;
  while (n < kProjectTypeRows && ViewTypeTable[n].pViewClass != nullptr) ++n;
  return n;
}

}  // namespace

ProjectTypeEntry ViewTypeTable[kProjectTypeRows] = {
    {nullptr, 153, 0},  // CD mastering
    {nullptr, 152, 8},  // DVD mastering
    {nullptr, 154, 1},  // track compilation and extraction
    {nullptr, 155, 2},  // reader-to-writer copy
    {nullptr, 156, 3},  // disc copy with autoloader support
    {nullptr, 157, 4},  // disc to image
    {nullptr, 158, 5},  // image to disc
    {nullptr, 159, 6},  // erase
    {nullptr, 160, 7},  // autoloader cycle and label printing
    kEndRow,
};

BOOL RegisterProjectView(int code, CRuntimeClass* viewClass) {
  if (code < 0) return FALSE;
  for (int i = 0; i < kProjectTypeRows - 1; ++i) {
    if (ViewTypeTable[i].nCode == code) {
      ViewTypeTable[i].pViewClass = viewClass;
      return TRUE;
    }
  }
  return FALSE;
}

int CountProjectTypes() { return AvailableRows(); }

int GetProjectCodeOfIndex(int typeIndex) {
  const int n = AvailableRows();
  for (int i = 0; i < n; ++i)
    if (ViewTypeTable[i].nTypeIndex == typeIndex) return ViewTypeTable[i].nCode;
  return -1;
}

BOOL IsProjectTypeAvailable(int typeIndex) {
  if (typeIndex < 0) return FALSE;
  return GetProjectCodeOfIndex(typeIndex) != -1;
}

int GetTypeIndexOfRow(int row) {
  if (row < 0 || row >= AvailableRows()) return -1;
  return ViewTypeTable[row].nTypeIndex;
}

int GetFirstProjectType() { return AvailableRows() > 0 ? ViewTypeTable[0].nTypeIndex : -1; }

void FilterProjectTypes(int disableDocs) {
  const ProjectTypeEntry first = ViewTypeTable[0];
  for (int i = 0; i < kProjectTypeRows - 1; ++i)
    if (disableDocs & (1 << i)) ViewTypeTable[i] = kEndRow;

  int kept = 0;
  for (int i = 0; i < kProjectTypeRows - 1; ++i)
    if (ViewTypeTable[i].pViewClass != nullptr) ViewTypeTable[kept++] = ViewTypeTable[i];
  // Hiding every type would leave the document template without a view
  // class; the first row stays then.
  if (kept == 0 && first.pViewClass != nullptr) ViewTypeTable[kept++] = first;
  for (int i = kept; i < kProjectTypeRows; ++i) ViewTypeTable[i] = kEndRow;
}
