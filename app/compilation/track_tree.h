// The two trees of the compilation page as the user works them: the keys of
// the source and target trees, the in-place edits of the target tree's cells
// (names, lengths, index lengths, CD-Text and attributes) and the rules that
// check and commit an edited name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compilation/target_list.h"
#include "shell/edits.h"
#include "ui/treelist.h"

namespace compilation {

class CDoc6SD;
class CTProp;
class CTrackNameAttrib;

// What a tree tells its page.
constexpr UINT kCmdDeleteRows = 1728;
// Private messages of a page: the capacity display for the target row in
// wParam (the row whose target the usage bar shows); scan the drive of
// device wParam again (after a re-read command forgot its disc).
constexpr UINT kWmRowSize = 1731;
constexpr UINT kWmScanDrive = 1730;
constexpr UINT kCmdEditDone = 1983;
constexpr UINT kCmdLengthChanged = 1985;  // lParam: the row
constexpr UINT kCmdNameUsed = 1986;
constexpr UINT kCmdNameEmpty = 1987;
constexpr UINT kCmdTypeChanged = 1988;
constexpr UINT kCmdNameInvalid = 1989;
// What the in-place editors tell the tree.
constexpr UINT kCmdAttribChanged = 1775;
constexpr UINT kWmEditorClosed = 2124;  // wParam: the keyboard flag

// Columns of the target tree.
enum TargetColumn : int { kColName = 0, kColSource = 1, kColStart = 2, kColLength = 3, kColAttributes = 4 };

// Completes `name` with the file type's extension, or takes the file type
// from the extension the user typed: 1 the name is complete (its type
// unchanged), 2 the extension changed the type in `flags`, 3 the name starts
// with "." and is refused.
int ApplyTypeExtension(std::string& name, DWORD& flags, DWORD subKind, const ArrangeSettings& s);

// The attribute summary of a row's flag word (column 4).
std::string AttributeText(DWORD flags, DWORD kind, DWORD subKind);

// The result of an edited name: what is posted to the page in order, and
// whether the name is taken (else the old label comes back).
struct NameCommit {
  std::vector<UINT> posted;
  bool taken = false;
  std::string name;  // the completed name
  DWORD flags = 0;   // the target's flag word after the commit
};
// A new name of a disc target (the image extension is added).
NameCommit CommitTargetName(const TargetArrangement& targets, DWORD target, std::string text);
// A new name of a file target (its extension completed or its type taken
// from the extension); the flag word only changes when the name is taken.
NameCommit CommitFileName(const TargetArrangement& targets, DWORD target, DWORD subKind, std::string text);

// Whether a cell may be edited in place, by the row's reference and the
// target's flag word.
bool EditAllowed(const LayoutItemRef& ref, int column, DWORD targetFlags, bool topLevel);

// The target tree: keys, in-place edits and their commits. The page it sits
// on is its parent.
class CPTree : public COXTreeCtrl {
 public:
  CPTree();
  ~CPTree() override;

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  // The answers to the list's custom draw stages: narrow mode and the
  // column colour.
  LRESULT CustomDraw(NMLVCUSTOMDRAW& cd);
  // The column header's NM_RELEASEDCAPTURE sets the page's header flag.
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // A left press at `pt` (client co-ordinates): an expand button opens or
  // closes its row and resets the page's preview choice; a row's picture,
  // state image or label sets the page's item-click flag and asks it for
  // the row's capacity display (1731); with full-row selection the rest of
  // the row counts too. True when the list is to act on the press as
  // usual, false when it is swallowed (buttons, the indentation, the rest
  // of a row without full-row selection). Beside all rows: true.
  bool OnLeftPress(POINT pt);
  // Where the last left press was, and the row and column it hit (the cell
  // a click-to-edit opens).
  POINT ClickPoint() const { return m_clickPoint; }
  HTREEITEM ClickRow() const { return m_clickRow; }
  int ClickColumn() const { return m_clickColumn; }
  // Whether the last left press hit the state image of ClickRow().
  bool ClickOnStateImage() const { return m_clickState; }
  // Redraws the row with the rows below it (null: all rows).
  void RefreshSubtree(HTREEITEM row);

  // Narrow mode: the rows draw their first column only (picture and text,
  // no highlight).
  // Narrow: the first column alone, without highlight (drawn through
  // the list's NM_CUSTOMDRAW).
  void SetNarrowMode(bool on);
  bool NarrowMode() const { return m_narrow; }

  // What a point of the client area hits: 16 column 0, 2 column 1, 64
  // column 2, 4 column 3, 1,024 elsewhere in the row, 1 outside the row's
  // cells; 0 when no row is hit.
  UINT HitCode(POINT pt, HTREEITEM* row = nullptr) const;

  // Keys sent by the user (virtual-key codes); true when the key was taken.
  bool OnKey(UINT vk);
  // Starts the in-place edit of a cell as the list would (begin notice,
  // then the cell's editor).
  void EditCell(HTREEITEM row, int column);
  // The running in-place editor (a window of the list or one of ours).
  CWnd* Editor() const { return m_editor; }
  CTProp* AttributeEditor() const { return m_prop.get(); }
  CPEdit* TimeEditor() const { return m_time.get(); }
  CTrackNameAttrib* NameEditor() const { return m_name.get(); }
  bool KeyboardMenu() const { return m_keyMenu; }

  // Text colour of the columns after the first (when enabled).
  void SetColumnTextColor(COLORREF colour, bool enable);
  bool ColumnColour(COLORREF* colour) const {
    if (colour) *colour = m_columnColour;
    return m_columnColourOn;
  }

  // The row and column of the running edit.
  HTREEITEM EditRow() const { return m_editRow; }
  int EditColumn() const { return m_editColumn; }

 private:
  void PreSubclassWindow() override;
  CDoc6SD* Page() const;
  bool BeginEdit(const NMLVDISPINFO& info);
  // Commits the end of an edit; false when the list keeps the old text.
  bool EndEdit(const NMLVDISPINFO& info);
  void Post(UINT cmd, LPARAM lp = 0);
  void EditorClosed(bool keyboard);
  // Ends the time edit: its text is committed (keep) or dropped.
  void EndTimeEdit(bool keep);

  std::string m_oldLabel;
  HTREEITEM m_editRow = nullptr;
  int m_editColumn = -1;
  CWnd* m_editor = nullptr;
  bool m_editing = false, m_swallowMouse = false, m_keyMenu = false, m_narrow = false;
  POINT m_clickPoint{};
  HTREEITEM m_clickRow = nullptr;
  int m_clickColumn = -1;
  bool m_clickState = false;
  COLORREF m_columnColour = 0;
  bool m_columnColourOn = false;
  std::unique_ptr<CTProp> m_prop;
  std::unique_ptr<CTrackNameAttrib> m_name;
  std::unique_ptr<CPEdit> m_time;
  std::unique_ptr<CImageList> m_stateImages;  // bitmap 7106
};

// The source tree: Left and Right walk the rows, the menu key asks its
// page for the context menu.
class CPTreeSource : public COXTreeCtrl {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;
  bool OnKey(UINT vk);
  bool KeyboardMenu() const { return m_keyMenu; }

 private:
  bool m_keyMenu = false;
};

// Where a context menu asked for with the keyboard opens: the row's place
// past its indent and half its picture (the tree's client co-ordinates).
POINT ContextMenuPoint(COXTreeCtrl& tree, HTREEITEM row);
// The menu key: NM_RCLICK to the tree's parent, as a right click on the
// focused row would send it.
void SendKeyboardMenu(COXTreeCtrl& tree);

// Left and Right on a tree: collapse or go to the parent, expand or go to
// the first child.
void TreeLeftRight(COXTreeCtrl& tree, bool right);

}  // namespace compilation
