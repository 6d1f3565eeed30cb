// Document templates, and the file side of documents: open and save through
// CArchive.
#include "ui/doctemplate.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "mfc/archive.h"
#include "mfc/exceptions.h"
#include "mfc/file.h"
#include "ui/mdi.h"
#include "ui/rcscript.h"
#include "ui/winapp.h"
#include "win32/path_parts.h"

IMPLEMENT_DYNAMIC(CDocTemplate, CObject)
IMPLEMENT_DYNAMIC(CMultiDocTemplate, CDocTemplate)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

namespace {

void Complain(const std::string& text) { AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION); }

}  // namespace

// ---------------------------------------------------------------------------
// CDocument: files

void CDocument::DeleteContents() {}

void CDocument::Serialize(CArchive&) {}

void CDocument::SetPathName(LPCTSTR path, BOOL) {
  m_path = path ? path : "";
  SetTitle(win32::PathName(m_path).c_str());
}

BOOL CDocument::OnOpenDocument(LPCTSTR path) {
  if (!path || !*path) return FALSE;
  CFile file;
  CFileException fe;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &fe)) {
    Complain(std::string("Cannot open the document ") + path + ".");
    return FALSE;
  }
  DeleteContents();
  bool ok = false;
  try {
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
    Serialize(ar);
    ar.Close();
    ok = true;
  } catch (CException* e) {
    e->Delete();
  }
  file.Close();
  if (!ok) {
    // A damaged or foreign file leaves nothing half-read behind.
    DeleteContents();
    Complain(std::string("The document ") + path + " is damaged or of an unexpected format.");
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCTSTR path) {
  if (!path || !*path) return FALSE;
  // Written beside the target and renamed over it at the end, so that a
  // failure keeps the old file whole.
  std::string temp = std::string(path) + ".saving-" + std::to_string(getpid());
  bool ok = false;
  {
    CFile file;
    CFileException fe;
    if (file.Open(temp.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary,
                  &fe)) {
      try {
        CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
        Serialize(ar);
        ar.Close();
        file.Flush();
        ok = true;
      } catch (CException* e) {
        e->Delete();
      }
      try {
        file.Close();
      } catch (CException* e) {
        e->Delete();
        ok = false;
      }
    }
  }
  if (ok) ok = ::rename(temp.c_str(), path) == 0;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    Complain(std::string("Cannot save the document ") + path + ".");
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::DoFileSave() {
  if (m_path.empty()) return FALSE;
  return OnSaveDocument(m_path.c_str());
}

BOOL CDocument::SaveModified() {
  if (!IsModified()) return TRUE;
  std::string name = m_title.empty() ? std::string("Untitled") : m_title;
  switch (AfxMessageBox(("Save changes to " + name + "?").c_str(), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL: return FALSE;
    case IDYES: return DoFileSave();
    default: return TRUE;
  }
}

void CDocument::OnCloseDocument() {
  if (m_closing) return;
  m_closing = true;
  if (m_pDocTemplate) {
    // The template owns the frames and views it made, and the document.
    m_pDocTemplate->RemoveDocument(this);
  } else {
    DeleteContents();
  }
  delete this;
}

// ---------------------------------------------------------------------------
// CDocTemplate

CDocTemplate::CDocTemplate(UINT resourceId, CRuntimeClass* docClass, CRuntimeClass* frameClass,
                           CRuntimeClass* viewClass)
    : m_nIDResource(resourceId), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass) {
  m_hMenuShared = qelui::LoadMenuResource(static_cast<int>(resourceId));
  m_hAccelTable = LoadAcceleratorsFromModule(static_cast<int>(resourceId));
}

CDocTemplate::~CDocTemplate() {
  CloseAllDocuments();
  if (m_hMenuShared) ::DestroyMenu(m_hMenuShared);
}

BOOL CDocTemplate::GetDocString(CString& out, DocStringIndex index) const {
  std::string all = qelui::RcString(static_cast<int>(m_nIDResource));
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) {
      out = "";
      return FALSE;
    }
    start = nl + 1;
  }
  size_t end = all.find('\n', start);
  out = all.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str();
  return !out.IsEmpty();
}

CDocument* CDocTemplate::CreateNewDocument() {
  if (!m_pDocClass) return nullptr;
  CObject* o = m_pDocClass->CreateObject();
  auto* doc = dynamic_cast<CDocument*>(o);
  if (!doc) {
    delete o;
    return nullptr;
  }
  AddDocument(doc);
  return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd*) {
  if (!m_pFrameClass || !m_pViewClass) return nullptr;
  CObject* fo = m_pFrameClass->CreateObject();
  auto* frame = dynamic_cast<CFrameWnd*>(fo);
  if (!frame) {
    delete fo;
    return nullptr;
  }
  // A child frame goes into the application's main frame.
  CWnd* parent = nullptr;
  if (dynamic_cast<CMDIChildWnd*>(frame) && AfxGetApp()) parent = AfxGetApp()->m_pMainWnd;
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, parent)) {
    delete frame;
    return nullptr;
  }
  CObject* vo = m_pViewClass->CreateObject();
  auto* view = dynamic_cast<CView*>(vo);
  if (!view || !view->Create(frame, doc)) {
    delete vo;
    delete frame;
    return nullptr;
  }
  m_frames.push_back({frame, doc});
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument*, BOOL makeVisible) {
  if (!frame) return;
  for (CView* v :
       std::vector<CView*>(frame->GetActiveDocument() ? frame->GetActiveDocument()->Views() : std::vector<CView*>{}))
    if (v->GetParent() == frame) v->OnInitialUpdate();
  if (makeVisible) frame->ShowWindow(SW_SHOW);
}

void CDocTemplate::AddDocument(CDocument* doc) {
  if (!doc || std::find(m_docs.begin(), m_docs.end(), doc) != m_docs.end()) return;
  m_docs.push_back(doc);
  doc->m_pDocTemplate = this;
}

std::vector<CFrameWnd*> CDocTemplate::FramesOf(const CDocument* doc) const {
  std::vector<CFrameWnd*> out;
  for (const FrameOf& f : m_frames)
    if (f.doc == doc) out.push_back(f.frame);
  return out;
}

void CDocTemplate::FrameGone(CFrameWnd* frame) {
  m_frames.erase(std::remove_if(m_frames.begin(), m_frames.end(), [&](const FrameOf& f) { return f.frame == frame; }),
                 m_frames.end());
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
  auto it = std::find(m_docs.begin(), m_docs.end(), doc);
  if (it == m_docs.end()) return;
  m_docs.erase(it);
  // Views and frames of the document go first, then its contents.
  for (CFrameWnd* frame : FramesOf(doc)) {
    FrameGone(frame);
    std::vector<CView*> views;
    for (CView* v : doc->Views())
      if (v->GetParent() == frame) views.push_back(v);
    for (CView* v : views) {
      doc->RemoveView(v);
      delete v;
    }
    delete frame;
  }
  doc->DeleteContents();
  doc->m_pDocTemplate = nullptr;
}

BOOL CDocTemplate::SaveAllModified() {
  for (CDocument* d : std::vector<CDocument*>(m_docs))
    if (!d->SaveModified()) return FALSE;
  return TRUE;
}

void CDocTemplate::CloseAllDocuments() {
  while (!m_docs.empty()) m_docs.back()->OnCloseDocument();
}

// ---------------------------------------------------------------------------
// Multiple and single documents

CDocument* CMultiDocTemplate::OpenDocumentFile(LPCTSTR path, BOOL makeVisible) {
  CDocument* doc = CreateNewDocument();
  if (!doc) return nullptr;
  CFrameWnd* frame = CreateNewFrame(doc, nullptr);
  if (!frame) {
    doc->OnCloseDocument();
    return nullptr;
  }
  if (!path) {
    CString name;
    if (!GetDocString(name, docName) || name.IsEmpty()) name = "Untitled";
    std::string title = std::string(static_cast<LPCTSTR>(name)) + std::to_string(++m_nUntitledCount);
    doc->SetTitle(title.c_str());
    if (!doc->OnNewDocument()) {
      doc->OnCloseDocument();
      return nullptr;
    }
    doc->SetTitle(title.c_str());
  } else {
    if (!doc->OnOpenDocument(path)) {
      doc->OnCloseDocument();
      return nullptr;
    }
    doc->SetPathName(path);
  }
  InitialUpdateFrame(frame, doc, makeVisible);
  return doc;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCTSTR path, BOOL makeVisible) {
  CDocument* doc = m_docs.empty() ? nullptr : m_docs.front();
  bool made = false;
  if (doc) {
    if (!doc->SaveModified()) return nullptr;
  } else {
    doc = CreateNewDocument();
    if (!doc) return nullptr;
    if (!CreateNewFrame(doc, nullptr)) {
      doc->OnCloseDocument();
      return nullptr;
    }
    made = true;
  }
  BOOL ok;
  if (!path) {
    ok = doc->OnNewDocument();
    CString name;
    if (!GetDocString(name, docName) || name.IsEmpty()) name = "Untitled";
    doc->SetTitle(name);
  } else {
    ok = doc->OnOpenDocument(path);
    if (ok) doc->SetPathName(path);
  }
  if (!ok) {
    // A fresh document that failed goes; a reused one stays, emptied.
    if (made) doc->OnCloseDocument();
    return nullptr;
  }
  std::vector<CFrameWnd*> frames = FramesOf(doc);
  if (!frames.empty()) InitialUpdateFrame(frames.front(), doc, makeVisible);
  return doc;
}
