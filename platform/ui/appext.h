// What an application object needs besides its message loop: the parsed
// command line with its shell command, the list of recently used files kept
// in the profile, the wait cursor, and files dropped on a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "ui/uitypes.h"

class CWinApp;

// The command line as the framework reads it: the first argument that is
// not an option is the file to open; "-nologo" (or "/nologo") clears the
// show-splash flag; "-p" prints and "-dde" waits for a shell request.
class CCommandLineInfo {
 public:
  enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };
  virtual ~CCommandLineInfo() = default;
  // One argument (without its leading "/" or "-" when `flag` is set).
  virtual void ParseParam(LPCTSTR param, BOOL flag, BOOL last);

  BOOL m_bShowSplash = TRUE;
  BOOL m_bRunEmbedded = FALSE;
  BOOL m_bRunAutomated = FALSE;
  int m_nShellCommand = FileNew;
  CString m_strFileName;
  CString m_strPrinterName;
};

// The most recently used files, newest first, at most `size` of them; kept
// in the profile section "Recent File List" as "File1", "File2"...
class CRecentFileList {
 public:
  CRecentFileList(CWinApp* app, int size);
  int GetSize() const { return m_size; }
  int Count() const { return static_cast<int>(m_files.size()); }
  const std::string& operator[](int i) const { return m_files[static_cast<size_t>(i)]; }
  // Moves the path to the front (a path already there is not listed twice;
  // names are compared as the file system does, exactly).
  void Add(const std::string& path);
  void Remove(int index);
  void ReadList();
  void WriteList();

 private:
  CWinApp* m_app;
  int m_size;
  std::vector<std::string> m_files;
};

// The busy cursor while the object lives.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  void Restore();

 private:
  bool m_on = false;
};

#ifndef ID_FILE_MRU_FILE1
#define ID_FILE_MRU_FILE1 0xE110
#define ID_FILE_MRU_FILE16 0xE11F
#endif

// Files dropped on a window. While a window accepts files, a drop of local
// files (from the desktop's file manager) sends it WM_DROPFILES with an
// HDROP in wParam: DragQueryFile gives the count (index 0xFFFFFFFF) and each
// path, DragQueryPoint where the drop landed in the window's client area,
// and DragFinish frees the handle (the receiver calls it, as on Windows; the
// layer frees a handle no one finished once the message returns). A frame
// window that does not handle the message opens each file as a document.
// Drags of anything but local files are not taken.
struct HDROP__;
typedef HDROP__* HDROP;
void DragAcceptFiles(HWND hwnd, BOOL accept);
UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
namespace qelui {
// A program's own handling of the files dropped on a window in place of
// WM_DROPFILES (the paths in the order the drop gives them).
using DropHandler = std::function<void(const std::vector<std::string>& paths)>;
void SetDropHandler(HWND hwnd, DropHandler onDrop);
// While files are dragged over a window that accepts them: the point under
// the pointer in its client area, and null once they leave it or drop
// (a window shows where they would land).
using DropHoverHandler = std::function<void(const POINT* client)>;
void SetDropHoverHandler(HWND hwnd, DropHoverHandler onHover);
// Delivers a drop at a client point as the desktop would (for tests).
bool DropFiles(HWND hwnd, const std::vector<std::string>& paths, POINT client = POINT{0, 0});
}  // namespace qelui
