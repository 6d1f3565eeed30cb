// Command line, recent files, wait cursor and dropped files.
#include "ui/appext.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ui/winapp.h"
#include "ui/wnd.h"
#include "ui/wndimpl.h"
#include "win32/winuser.h"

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

struct HDROP__ {
  std::vector<std::string> paths;
  POINT point{0, 0};
  bool finished = false;
};

namespace {

std::map<HWND, qelui::DropHandler>& Handlers() {
  static std::map<HWND, qelui::DropHandler> h;
  return h;
}

std::map<HWND, qelui::DropHoverHandler>& HoverHandlers() {
  static std::map<HWND, qelui::DropHoverHandler> h;
  return h;
}

// The handles given out and not yet finished.
std::set<HDROP>& LiveDrops() {
  static std::set<HDROP> live;
  return live;
}

void Deliver(HWND hwnd, const std::vector<std::string>& paths, POINT at) {
  auto it = Handlers().find(hwnd);
  if (it != Handlers().end() && it->second) {
    it->second(paths);
    return;
  }
  auto* drop = new HDROP__{paths, at, false};
  LiveDrops().insert(drop);
  // The drop is a message of the pump: PreTranslateMessage sees it first.
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = WM_DROPFILES;
  msg.wParam = reinterpret_cast<WPARAM>(drop);
  if (!qelui::PreTranslateInput(&msg) && ::IsWindow(hwnd))
    qelui::Send(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  if (LiveDrops().count(drop)) DragFinish(drop);
}

void Hover(HWND hwnd, const POINT* at) {
  auto it = HoverHandlers().find(hwnd);
  if (it != HoverHandlers().end() && it->second) it->second(at);
}

std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> out;
  if (data == nullptr || !data->hasUrls()) return out;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile()) out.push_back(QFile::encodeName(u.toLocalFile()).toStdString());
  return out;
}

// The drag events of the window's widget (and of its viewport, where a
// scrolled window's drops land), with points in the window's client area.
class DropFilter : public QObject {
 public:
  DropFilter(HWND h, QWidget* window) : h_(h), window_(window) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(e);
        if (LocalPaths(d->mimeData()).empty()) return false;
        d->acceptProposedAction();
        const POINT at = Client(o, d->position().toPoint());
        Hover(h_, &at);
        return true;
      }
      case QEvent::DragLeave: Hover(h_, nullptr); return false;
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        const std::vector<std::string> paths = LocalPaths(d->mimeData());
        if (paths.empty()) return false;
        d->acceptProposedAction();
        const POINT at = Client(o, d->position().toPoint());
        const HWND h = h_;
        Hover(h, nullptr);
        Deliver(h, paths, at);
        return true;
      }
      default: return false;
    }
  }

 private:
  POINT Client(QObject* o, QPoint at) const {
    auto* from = qobject_cast<QWidget*>(o);
    if (from && window_ && from != window_.data()) at = from->mapTo(window_.data(), at);
    return POINT{at.x(), at.y()};
  }
  HWND h_;
  QPointer<QWidget> window_;
};

}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  QWidget* w = qelui::Widget(hwnd);
  if (!w) return;
  QWidget* port = nullptr;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) port = area->viewport();
  // The filter lives with the window's widget; a handle whose window is
  // gone finds its entry empty.
  static std::map<HWND, QPointer<DropFilter>> filters;
  QPointer<DropFilter>& f = filters[hwnd];
  if (accept && !f) {
    f = new DropFilter(hwnd, w);
    f->setParent(w);
    w->installEventFilter(f);
    if (port) port->installEventFilter(f);
  } else if (!accept && f) {
    w->removeEventFilter(f);
    if (port) port->removeEventFilter(f);
    delete f.data();
  }
  w->setAcceptDrops(accept != FALSE);
  if (port) port->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size) {
  if (!drop || !LiveDrops().count(drop)) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->paths.size());
  if (index >= drop->paths.size()) return 0;
  const std::string& p = drop->paths[index];
  if (!buffer) return static_cast<UINT>(p.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(p.size(), size - 1);
  std::memcpy(buffer, p.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  if (!drop || !point || !LiveDrops().count(drop)) return FALSE;
  *point = drop->point;
  return TRUE;
}

void DragFinish(HDROP drop) {
  if (!drop || !LiveDrops().erase(drop)) return;
  delete drop;
}

namespace qelui {

namespace {
// A window's handlers go with its widget.
void ForgetWithWindow(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w || w->property("qelDropHandlers").toBool()) return;
  w->setProperty("qelDropHandlers", true);
  QObject::connect(w, &QObject::destroyed, [hwnd] {
    Handlers().erase(hwnd);
    HoverHandlers().erase(hwnd);
  });
}
}  // namespace

void SetDropHandler(HWND hwnd, DropHandler onDrop) {
  ForgetWithWindow(hwnd);
  if (onDrop) Handlers()[hwnd] = std::move(onDrop);
  else Handlers().erase(hwnd);
}

void SetDropHoverHandler(HWND hwnd, DropHoverHandler onHover) {
  ForgetWithWindow(hwnd);
  if (onHover) HoverHandlers()[hwnd] = std::move(onHover);
  else HoverHandlers().erase(hwnd);
}

bool DropFiles(HWND hwnd, const std::vector<std::string>& paths, POINT client) {
  QWidget* w = Widget(hwnd);
  if (!w || !w->acceptDrops()) return false;
  Deliver(hwnd, paths, client);
  return true;
}

}  // namespace qelui
