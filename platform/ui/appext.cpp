// Command line, recent files, wait cursor and dropped files.
#include "ui/appext.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <map>

#include "ui/winapp.h"
#include "ui/wnd.h"

// ---------------------------------------------------------------------------
// CCommandLineInfo

void CCommandLineInfo::ParseParam(LPCTSTR param, BOOL flag, BOOL) {
  std::string p = param ? param : "";
  if (flag) {
    std::string lower = p;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nologo") {
      m_bShowSplash = FALSE;
    } else if (lower == "p") {
      m_nShellCommand = FilePrint;
    } else if (lower == "pt") {
      m_nShellCommand = FilePrintTo;
    } else if (lower == "dde") {
      m_nShellCommand = FileDDE;
    } else if (lower == "embedding" || lower == "automation") {
      m_bShowSplash = FALSE;
      m_bRunEmbedded = lower == "embedding";
      m_bRunAutomated = lower == "automation";
      m_nShellCommand = FileNothing;
    } else if (lower == "unregister" || lower == "unregserver") {
      m_nShellCommand = AppUnregister;
    }
    return;
  }
  if (m_strFileName.IsEmpty()) {
    m_strFileName = p.c_str();
    if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
  } else if (m_nShellCommand == FilePrintTo && m_strPrinterName.IsEmpty()) {
    m_strPrinterName = p.c_str();
  }
}

// ---------------------------------------------------------------------------
// CRecentFileList

namespace {
constexpr const char* kRecentSection = "Recent File List";
}

CRecentFileList::CRecentFileList(CWinApp* app, int size) : m_app(app), m_size(std::max(0, size)) {}

void CRecentFileList::Add(const std::string& path) {
  if (path.empty() || m_size == 0) return;
  m_files.erase(std::remove(m_files.begin(), m_files.end(), path), m_files.end());
  m_files.insert(m_files.begin(), path);
  if (static_cast<int>(m_files.size()) > m_size) m_files.resize(static_cast<size_t>(m_size));
}

void CRecentFileList::Remove(int index) {
  if (index >= 0 && index < Count()) m_files.erase(m_files.begin() + index);
}

void CRecentFileList::ReadList() {
  m_files.clear();
  if (!m_app) return;
  for (int i = 0; i < m_size; ++i) {
    std::string name = "File" + std::to_string(i + 1);
    CString v = m_app->GetProfileString(kRecentSection, name.c_str(), "");
    if (!v.IsEmpty()) m_files.emplace_back(static_cast<LPCTSTR>(v));
  }
}

void CRecentFileList::WriteList() {
  if (!m_app) return;
  for (int i = 0; i < m_size; ++i) {
    std::string name = "File" + std::to_string(i + 1);
    if (i < Count()) m_app->WriteProfileString(kRecentSection, name.c_str(), m_files[static_cast<size_t>(i)].c_str());
    else m_app->WriteProfileString(kRecentSection, name.c_str(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// CWaitCursor

CWaitCursor::CWaitCursor() {
  if (qApp) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_on = true;
  }
}

CWaitCursor::~CWaitCursor() { Restore(); }

void CWaitCursor::Restore() {
  if (m_on && qApp) QApplication::restoreOverrideCursor();
  m_on = false;
}

// ---------------------------------------------------------------------------
// Dropped files

namespace {

std::map<HWND, qelui::DropHandler>& Handlers() {
  static std::map<HWND, qelui::DropHandler> h;
  return h;
}

void Deliver(HWND hwnd, const std::vector<std::string>& paths) {
  auto it = Handlers().find(hwnd);
  if (it != Handlers().end() && it->second) {
    it->second(paths);
    return;
  }
  // Without a handler of its own each file is opened as a document.
  if (CWinApp* app = AfxGetApp())
    for (const std::string& p : paths) app->OpenDocumentFile(p.c_str());
}

class DropFilter : public QObject {
 public:
  explicit DropFilter(HWND h) : h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::DragEnter) {
      auto* d = static_cast<QDragEnterEvent*>(e);
      if (d->mimeData() && d->mimeData()->hasUrls()) d->acceptProposedAction();
      return true;
    }
    if (e->type() == QEvent::Drop) {
      auto* d = static_cast<QDropEvent*>(e);
      std::vector<std::string> paths;
      if (d->mimeData())
        for (const QUrl& u : d->mimeData()->urls())
          if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
      d->acceptProposedAction();
      if (!paths.empty()) Deliver(h_, paths);
      return true;
    }
    return false;
  }

 private:
  HWND h_;
};

}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  QWidget* w = qelui::Widget(hwnd);
  if (!w) return;
  // The filter lives with the window's widget; a handle whose window is
  // gone finds its entry empty.
  static std::map<HWND, QPointer<DropFilter>> filters;
  QPointer<DropFilter>& f = filters[hwnd];
  if (accept && !f) {
    f = new DropFilter(hwnd);
    f->setParent(w);
    w->installEventFilter(f);
  } else if (!accept && f) {
    w->removeEventFilter(f);
    delete f.data();
  }
  w->setAcceptDrops(accept != FALSE);
}

namespace qelui {

void SetDropHandler(HWND hwnd, DropHandler onDrop) {
  if (onDrop) Handlers()[hwnd] = std::move(onDrop);
  else Handlers().erase(hwnd);
}

bool DropFiles(HWND hwnd, const std::vector<std::string>& paths) {
  QWidget* w = Widget(hwnd);
  if (!w || !w->acceptDrops()) return false;
  Deliver(hwnd, paths);
  return true;
}

}  // namespace qelui
