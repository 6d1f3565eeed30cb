// Document templates: a template joins a document class, a frame class and a
// view class (run-time classes) under one resource number, whose string
// holds the document's names ("\n"-separated: window title, document name,
// file-type name, filter name, extension...). New and Open make a
// document, a frame from that resource (menu and accelerators) and a view
// in it; a multiple-document template keeps any number of documents, a
// single-document template one, which New and Open reuse.
#pragma once

#include <memory>
#include <vector>

#include "ui/frame.h"

class CDocTemplate : public CObject {
  DECLARE_DYNAMIC(CDocTemplate)

 public:
  enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

  CDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass);
  ~CDocTemplate() override;

  // Null `path` makes a new document (OnNewDocument); otherwise the file is
  // read (OnOpenDocument). Null when the document could not be made or
  // read; nothing is left behind then.
  virtual CDocument* OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE) = 0;
  virtual CDocument* CreateNewDocument();
  // A frame of the template's frame class for the document, with a view of
  // the template's view class in it.
  virtual CFrameWnd* CreateNewFrame(CDocument* doc, CFrameWnd* other);
  virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE);
  virtual void AddDocument(CDocument* doc);
  virtual void RemoveDocument(CDocument* doc);
  // Saves or drops each modified document after asking; FALSE when the user
  // cancelled.
  BOOL SaveAllModified();
  void CloseAllDocuments();

  BOOL GetDocString(CString& out, DocStringIndex index) const;
  const std::vector<CDocument*>& Documents() const { return m_docs; }
  // The frames made for a document (in creation order).
  std::vector<CFrameWnd*> FramesOf(const CDocument* doc) const;
  // Called by the framework when a frame of this template is destroyed.
  void FrameGone(CFrameWnd* frame);

  UINT m_nIDResource;
  CRuntimeClass* m_pDocClass;
  CRuntimeClass* m_pFrameClass;
  CRuntimeClass* m_pViewClass;
  HMENU m_hMenuShared = nullptr;
  HACCEL m_hAccelTable = nullptr;

 protected:
  std::vector<CDocument*> m_docs;
  struct FrameOf {
    CFrameWnd* frame;
    CDocument* doc;
  };
  std::vector<FrameOf> m_frames;
};

class CMultiDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CMultiDocTemplate)

 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE) override;
  // Numbers untitled documents: "<docName>1", "<docName>2"...
  int m_nUntitledCount = 0;
};

class CSingleDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CSingleDocTemplate)

 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE) override;
};
