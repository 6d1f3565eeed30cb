// The project-type table: every kind of project the program edits, tied to
// the view class that edits it, the project-type code (the number of the
// type's name text; code + 20 is its description) and the type index that
// project files, the per-type defaults files and the setting "DocType" store.
#pragma once

#include "mfc/object.h"
#include "win32/types.h"

struct ProjectTypeEntry {
  CRuntimeClass* pViewClass;  // null in the end row and in rows with no view yet
  int nCode;                  // project-type code, -1 in the end row
  int nTypeIndex;             // type index, -1 in the end row
};

// Ten rows in chooser order; row 9 is always the end row. Rows start without
// a view class: each view registers itself by code before start-up filters
// the table.
constexpr int kProjectTypeRows = 10;
extern ProjectTypeEntry ViewTypeTable[kProjectTypeRows];

// Sets the view class of the row with project-type code `code`; FALSE when
// no row of the table carries that code.
BOOL RegisterProjectView(int code, CRuntimeClass* viewClass);

// The available rows are those before the first row without a view class.
int CountProjectTypes();
// Code of the available row with that type index; -1 when none.
int GetProjectCodeOfIndex(int typeIndex);
BOOL IsProjectTypeAvailable(int typeIndex);
// Type index of available row `row`; -1 when `row` is not an available row.
int GetTypeIndexOfRow(int row);
// Type index of row 0 when a row is available; else -1.
int GetFirstProjectType();

// Start-up filter. Bit i of `disableDocs` (the setting "DisableDocs") hides
// row i; the rows left with a view class move to the front in their order
// and the rest become end rows. A value that would hide every row keeps
// row 0, so the program always has a first project type.
void FilterProjectTypes(int disableDocs);
