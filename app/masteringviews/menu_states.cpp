/*
 * Decides which context menu a layout row opens and which items change state, from plain values
 * alone and without touching a menu. Choose tests the cases in a fixed order: several selected
 * rows, rows without a record, imported data tracks, then the row's tag. CItems appends each
 * decision to the result, and an item that is not listed keeps its earlier state.
 */
#include "masteringviews/menu_states.h"

#include <cstdlib>
#include <initializer_list>

#include "layout/layout_model.h"
#include "layout/layout_records.h"

namespace layoutmenu {

namespace {

class CItems {
 public:
  explicit CItems(SChoice& c) : m_c(c) {}
  CItems& On(std::initializer_list<UINT> ids) { return Set(ids, TRUE); }
  CItems& Off(std::initializer_list<UINT> ids) { return Set(ids, FALSE); }
  // The braces select the private list overload; without them this method would call itself
  // endlessly.
  CItems& Set(UINT id, BOOL on) { return Set({id}, on); }

 private:
  CItems& Set(std::initializer_list<UINT> ids, BOOL on) {
    for (UINT id : ids) m_c.items.push_back({id, on});
    return *this;
  }
  SChoice& m_c;
};

}  // namespace

SChoice Choose(const SRow& row, const SState& s) {
  SChoice c;
  CItems items(c);
  // The two paste tests differ: with clipboardState 0 and no paths, kPaste (6018) is greyed on the
  // root but enabled on a folder.
  const BOOL filled = s.clipboardState > 0 || s.clipboardPaths;
  const BOOL holdsRows = s.clipboardState != -2;
  if (s.selected > 1) {
    items.On({6017, 6016, 6004}).Off({6009, 6007, 6002, 6003, 6018, 6135, 57636});
    return c;
  }
  if (!row.hasRecord) {
    c.menu = EMenu::IndexRow;
    // The number is read from the second and third characters: "[05]" gives 5, while text without
    // digits there gives 0. Index 1 can never be deleted, index 0 only when the parent track has a
    // pause.
    const int index = row.text.GetLength() >= 2 ? std::atoi(row.text.Mid(1, 2).GetString()) : 0;
    if (index == 0) {
      items.On({6022}).Set(6021, row.parentPause != 0).Off({6020});
    } else {
      items.Set(6021, index != 1).On({6020, 6022});
    }
    return c;
  }
  if (row.kind == FSItemKind::kImportedDataTrack) {
    c.menu = EMenu::SessionRead;
    // Reading is offered only while the placeholder child shows that the track has not been read,
    // and the disc is ready, unchanged and not about to be erased.
    items.Set(6026, row.firstChildIsPlaceholder && !s.eraseBeforeWrite && s.targetReady && !s.destinationChanged);
    return c;
  }
  const BOOL saved = !row.notSaved;
  if (row.tag == FSNodeTag::kRoot) {
    items.On({6003, 57636, 1319})
        .Set(6009, s.layoutMode == LayoutMode::kNone)
        .Set(6002, s.layoutMode != LayoutMode::kAudio)
        .Off({6004, 6007, 6135, 6017, 6016})
        .Set(6018, filled);
  } else if (row.tag == FSNodeTag::kSession) {
    const BOOL hidden = row.kind == FSItemKind::kHiddenSession;
    const BOOL audioChild = row.firstChildKind == FSItemKind::kImportedAudioTrack || row.firstChildHasAudio;
    items.Set(6004, saved)
        .Set(6009, hidden && s.layoutMode == LayoutMode::kNone)
        .Set(57636, !hidden && !audioChild)
        .Off({6007, 6002, 6003, 6135, 1319, 6017, 6016})
        .Set(6018, row.kind == FSItemKind::kSessionOther && filled);
    if (row.notSaved) items.Set(6026, FALSE);
  } else if (row.tag == FSNodeTag::kTrackData || row.tag == FSNodeTag::kImportedTrackData) {
    items.Set(6009, saved)
        .Set(6007, saved)
        .On({6002, 6003, 57636})
        .Set(6004, s.layoutMode == LayoutMode::kMixed && s.discKind == 7)
        .Off({6135, 1319, 6017, 6016})
        .Set(6018, holdsRows);
    if (row.notSaved) items.Set(6026, TRUE);
  } else if (row.tag == FSNodeTag::kTrackAudio) {
    items.Set(6004, s.layoutMode == LayoutMode::kMixed)
        .Off({6009, 6007, 6002, 6003, 6135, 57636, 1319, 6017, 6016})
        .Set(6018, holdsRows);
    if (row.notSaved) items.Set(6026, TRUE);
  } else if (row.tag != FSNodeTag::kWriter && row.tag != FSNodeTag::kCluster && saved) {
    if ((row.kind & FSItemKind::kFolder) != 0)
      items.On({6002, 6017, 6016, 6009, 57636, 6004, 6003}).Off({6135, 1319, 6007}).Set(6018, holdsRows);
    else items.On({6002, 6017, 6016, 6135, 6004, 6003}).Off({6018, 57636, 6009, 1319, 6007});
  } else {
    // Writer and cluster rows end here, as do unsaved rows with none of the tags above; nothing
    // that edits the layout's rows is enabled for them.
    items.On({6003})
        .Set(1319, saved)
        .Set(57636, row.notSaved && row.kind != FSItemKind::kImportedAudioTrack)
        .Off({6004, 6007, 6009, 6002, 6135, 6017, 6016, 6018});
  }
  return c;
}

}  // namespace layoutmenu
