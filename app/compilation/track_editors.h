// The two in-place editors of the target tree: the attribute editor
// (CTProp: a row's flag word with its catalogue number or ISRC) and the
// name editor (CTrackNameAttrib: a row's name with its CD-Text). Both open
// as one line over the edited cell, unfold into a panel and fold back by a
// short animation of 10 ms steps, and hand their result to the tree as the
// end of a label edit.
#pragma once

#include <string>

#include "compilation/track_props.h"
#include "shell/edits.h"
#include "ui/ctrls.h"
#include "ui/dialog.h"
#include "ui/treelist.h"

namespace compilation {

// Controls and commands of the editors.
enum EditorControl : int {
  kEdUnfold = 7004,
  kEdPropTitle = 6819,
  kEdFlagEdit = 7172,
  kEdValueEdit = 7059,
  kEdNameStatic = 6838,
  kEdName = 7013,
  kEdPerformer = 7014,
  kEdSongwriter = 7175,
  kEdComposer = 7176,
  kEdArranger = 7177,
};
constexpr UINT kCmdConfirm = 1776, kCmdFold = 1777;
constexpr UINT kTimerUnfold = 1, kTimerFold = 3, kTimerCommit = 4;

// The CD-Text fields of a name edit.
struct NameFields {
  std::string performer, songwriter, composer, arranger;
  std::string albumTitle;  // target rows: the first album's title
  std::string label;       // target rows: the row's label, kept while unfolded
};

// What both editors share: the row, the sizes, the fold animation and the
// hand-over to the tree.
class CInPlaceEditor : public CDialog {
 public:
  bool Expanded() const { return m_expanded; }
  UINT Timer() const { return m_timer; }
  bool Changed() const { return m_changed; }
  SIZE CurrentSize() const { return {m_width, m_height}; }
  // Whether the panel was ever unfolded.
  bool Unfolded() const { return m_used; }

  void Unfold();
  void Fold();
  // Closes without a notice to the tree (the folded editor's Escape).
  void CloseNow();

  void OnTimer(UINT_PTR id) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  bool OpenOver(UINT templateId, COXTreeCtrl* tree, HTREEITEM row, int index, int column, const RECT& over, DWORD kind);
  // The text handed to the tree at the end.
  virtual std::string ResultText() const = 0;
  // The commit of a confirmed edit; false keeps the editor open.
  virtual bool TakeResult() { return true; }
  virtual void LayOut() = 0;
  virtual void Expanding(bool done) = 0;
  bool IsOwnWindow(HWND h) const;
  void CheckFocusSoon();

  COXTreeCtrl* m_tree = nullptr;
  HTREEITEM m_row = nullptr;
  int m_index = 0, m_column = 0;
  DWORD m_kind = CTPropState::kRowTrack;
  int m_foldedW = 0, m_foldedH = 0, m_unfoldedW = 0, m_unfoldedH = 0, m_width = 0, m_height = 0;
  int m_x = 0, m_y = 0;
  bool m_expanded = false, m_changed = false, m_keyboard = false, m_used = false, m_closing = false;
  UINT m_timer = 0;
  COXBitmapButton m_unfold, m_fold;
  // Template places of the controls (dialog units already in pixels).
  RECT TemplateRect(int id) const;
  struct Place {
    int id;
    RECT rect;
  };
  std::vector<Place> m_places;
};

class CTProp : public CInPlaceEditor {
 public:
  // Opens the editor over `cell` of the tree with the row's flag word and
  // its catalogue number (target rows) or ISRC (track rows).
  bool Open(COXTreeCtrl* tree, HTREEITEM row, int index, int column, const RECT& cell, DWORD kind, DWORD flags,
            const std::string& text);
  DWORD Flags() const { return m_state.Flags(); }
  const std::string& Text() const { return m_state.Text(); }
  const CTPropState& State() const { return m_state; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::string ResultText() const override { return m_state.Text(); }
  bool TakeResult() override;
  void LayOut() override;
  void Expanding(bool done) override;
  void ShowBoxes();
  void Confirm();

  CTPropState m_state;
  CAttribEdit m_flagEdit, m_valueEdit;
};

class CTrackNameAttrib : public CInPlaceEditor {
 public:
  // Opens the editor over the row with its label and CD-Text fields.
  bool Open(COXTreeCtrl* tree, HTREEITEM row, int index, int column, const RECT& over, DWORD kind,
            const std::string& label, const NameFields& fields);
  const NameFields& Fields() const { return m_fields; }
  const std::string& Name() const { return m_nameText; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::string ResultText() const override { return m_nameText; }
  bool TakeResult() override;
  void LayOut() override;
  void Expanding(bool done) override;

  NameFields m_fields;
  std::string m_nameText;
};

}  // namespace compilation
