// The document template of the program: one document class for every
// project type, whose view class follows the type. A new project's frame
// gets the chosen type's view directly; an opened file's frame is made with
// the first type's view, which is swapped for its own type's view when the
// file holds another type.
#pragma once

#include "shell/project_types.h"
#include "ui/afxwin.h"

class CDynViewDocTemplate : public CMultiDocTemplate {
  DECLARE_DYNAMIC(CDynViewDocTemplate)

 public:
  CDynViewDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass, ProjectTypeEntry* table);

  // An index of -1, or one that is not available, takes the first type.
  void SetViewType(int typeIndex);
  int CurrentType() const { return m_currentType; }
  const ProjectTypeEntry* FindEntry(int typeIndex) const;
  const ProjectTypeEntry* FindEntryForView(const CView* view) const;

  void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE) override;

 private:
  ProjectTypeEntry* m_pTable;
  int m_currentType = -1;
};

// Views for the project types whose own views the program does not have
// yet: one class per row of the table, each showing its type's name and
// description. Rows without a view class get theirs here.
void RegisterPlaceholderViews();
// The type code a placeholder view class stands for; -1 for other classes.
int PlaceholderCode(const CRuntimeClass* viewClass);
