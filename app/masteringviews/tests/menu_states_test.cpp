/*
 * Checks which popup menu Choose picks for a row and layout state, and which command ids it
 * enables or greys. Tagged and Index build the rows, the states start from SState defaults, and
 * Items flattens a choice into one string, so each case compares the full item list at once. The
 * first test covers the tree and index-row menus, the second the one-command menu of an imported
 * data track.
 */
#include "masteringviews/menu_states.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "layout/layout_model.h"
#include "layout/layout_records.h"

namespace {

using namespace layoutmenu;

// "6004+ 6009- ..." for the items a choice sets, in id order.
std::string Items(const SChoice& c) {
  // The map sorts by id, so the order in which Choose lists its items does not matter. An id
  // listed twice shows only its last state.
  std::map<UINT, BOOL> byId;
  for (const SItem& i : c.items) byId[i.id] = i.enabled;
  std::string out;
  // A blank goes before each entry but the first, so {6009 off, 6004 on} gives "6004+ 6009-" and
  // no items give an empty string. Expected strings must therefore be typed in ascending id order
  // with single blanks. An id the choice leaves out is absent, which is not the same as "-".
  for (const auto& [id, on] : byId) out += (out.empty() ? "" : " ") + std::to_string(id) + (on ? "+" : "-");
  return out;
}

// Leaves hasRecord and the remaining fields at their defaults; notSaved marks the rows the cases
// call imported. In tags such as "docs\\0DOCS\\0" the separator is a backslash and a zero as two
// characters, not a NUL, so the literal is not cut short.
SRow Tagged(const char* tag, LONG kind, BOOL notSaved = FALSE) {
  SRow r;
  r.tag = tag;
  r.kind = kind;
  r.notSaved = notSaved;
  return r;
}

// Builds a row without a record, so only its text and pause can steer the choice: "I00" greys 6021
// at pause 0 and enables it at 150, while "I01" greys it even at 150.
SRow Index(const char* text, DWORD pause) {
  SRow r;
  r.hasRecord = FALSE;
  r.text = text;
  r.parentPause = pause;
  return r;
}

TEST(LayoutMenus, ItemStatesByRow) {
  SState data;
  data.layoutMode = LayoutMode::kData;
  SState empty;
  SState mixed7;
  mixed7.layoutMode = LayoutMode::kMixed;
  mixed7.discKind = 7;
  // Copied from data, so the layout mode stays kData and only the clipboard differs; noRows and
  // several are derived the same way.
  SState clip = data;
  clip.clipboardState = 1;
  SState noRows = data;
  noRows.clipboardState = -2;
  SState several = data;
  // With three rows selected the choice leaves 1319 out altogether, while each other Tree case
  // lists it as on or off.
  several.selected = 3;
  SRow session11 = Tagged(FSNodeTag::kSession, FSItemKind::kSessionOther);
  SRow sessionAudio = Tagged(FSNodeTag::kSession, FSItemKind::kSession);
  // The child is not built as a row of its own; its kind is carried by the session row.
  sessionAudio.firstChildKind = FSItemKind::kImportedAudioTrack;

  struct SCase {
    const char* name;
    SRow row;
    SState state;
    EMenu menu;
    std::string items;
  } cases[] = {
      {"several rows", Tagged("x", 0), several, EMenu::Tree,
       "6002- 6003- 6004+ 6007- 6009- 6016+ 6017+ 6018- 6135- 57636-"},
      {"root, empty layout", Tagged(FSNodeTag::kRoot, 0), empty, EMenu::Tree,
       "1319+ 6002+ 6003+ 6004- 6007- 6009+ 6016- 6017- 6018- 6135- 57636+"},
      {"root, audio layout, clipboard filled", Tagged(FSNodeTag::kRoot, 0),
       [] {
         // Built in place because no other case needs an audio layout. Against the empty root
         // above, 6018 turns on while 6002 and 6009 turn off.
         SState s;
         s.layoutMode = LayoutMode::kAudio;
         s.clipboardPaths = TRUE;
         return s;
       }(),
       EMenu::Tree, "1319+ 6002- 6003+ 6004- 6007- 6009- 6016- 6017- 6018+ 6135- 57636+"},
      {"hidden session, empty layout", Tagged(FSNodeTag::kSession, FSItemKind::kHiddenSession), empty, EMenu::Tree,
       "1319- 6002- 6003- 6004+ 6007- 6009+ 6016- 6017- 6018- 6135- 57636-"},
      {"session of another disc, clipboard filled", session11, clip, EMenu::Tree,
       "1319- 6002- 6003- 6004+ 6007- 6009- 6016- 6017- 6018+ 6135- 57636+"},
      {"session with an imported audio track", sessionAudio, data, EMenu::Tree,
       "1319- 6002- 6003- 6004+ 6007- 6009- 6016- 6017- 6018- 6135- 57636-"},
      {"imported session", Tagged(FSNodeTag::kSession, FSItemKind::kSession, TRUE), data, EMenu::Tree,
       "1319- 6002- 6003- 6004- 6007- 6009- 6016- 6017- 6018- 6026- 6135- 57636+"},
      {"data track", Tagged(FSNodeTag::kTrackData, FSItemKind::kDataTrack), data, EMenu::Tree,
       "1319- 6002+ 6003+ 6004- 6007+ 6009+ 6016- 6017- 6018+ 6135- 57636+"},
      {"data track, mixed layout of kind 7", Tagged(FSNodeTag::kTrackData, FSItemKind::kDataTrack), mixed7, EMenu::Tree,
       "1319- 6002+ 6003+ 6004+ 6007+ 6009+ 6016- 6017- 6018+ 6135- 57636+"},
      {"imported data track, clipboard without rows", Tagged(FSNodeTag::kImportedTrackData, 53, TRUE), noRows,
       EMenu::Tree, "1319- 6002+ 6003+ 6004- 6007- 6009- 6016- 6017- 6018- 6026+ 6135- 57636+"},
      {"audio track, mixed layout", Tagged(FSNodeTag::kTrackAudio, 0), mixed7, EMenu::Tree,
       "1319- 6002- 6003- 6004+ 6007- 6009- 6016- 6017- 6018+ 6135- 57636-"},
      {"folder", Tagged("docs\\0DOCS\\0", FSItemKind::kFolder), data, EMenu::Tree,
       "1319- 6002+ 6003+ 6004+ 6007- 6009+ 6016+ 6017+ 6018+ 6135- 57636+"},
      {"file", Tagged("a.txt\\0A.TXT\\0", FSItemKind::kArchive), clip, EMenu::Tree,
       "1319- 6002+ 6003+ 6004+ 6007- 6009- 6016+ 6017+ 6018- 6135+ 57636-"},
      {"writer", Tagged(FSNodeTag::kWriter, FSItemKind::kWriter), data, EMenu::Tree,
       "1319+ 6002- 6003+ 6004- 6007- 6009- 6016- 6017- 6018- 6135- 57636-"},
      {"file of an imported session", Tagged("b.txt", FSItemKind::kArchive, TRUE), data, EMenu::Tree,
       "1319- 6002- 6003+ 6004- 6007- 6009- 6016- 6017- 6018- 6135- 57636+"},
      {"imported audio track", Tagged("t", FSItemKind::kImportedAudioTrack, TRUE), data, EMenu::Tree,
       "1319- 6002- 6003+ 6004- 6007- 6009- 6016- 6017- 6018- 6135- 57636-"},
      {"index 0 without pause", Index("I00", 0), data, EMenu::IndexRow, "6020- 6021- 6022+"},
      {"index 0 with pause", Index("I00", 150), data, EMenu::IndexRow, "6020- 6021+ 6022+"},
      {"index 1", Index("I01", 150), data, EMenu::IndexRow, "6020+ 6021- 6022+"},
      {"index 2", Index("I02", 0), data, EMenu::IndexRow, "6020+ 6021+ 6022+"},
  };
  for (const SCase& c : cases) {
    const SChoice got = Choose(c.row, c.state);
    // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one
    // failed.
    EXPECT_EQ(got.menu, c.menu) << c.name;
    EXPECT_EQ(Items(got), c.items) << c.name;
  }
}

// The first case meets all the conditions and enables 6026; each later case breaks exactly one of
// them and must grey it. The menu stays SessionRead throughout.
TEST(LayoutMenus, SessionReadOfAnUnreadTrack) {
  SRow unread = Tagged(FSNodeTag::kImportedTrackData, FSItemKind::kImportedDataTrack, TRUE);
  unread.firstChildIsPlaceholder = TRUE;
  SState ready;
  ready.targetReady = TRUE;
  struct SCase {
    const char* name;
    BOOL placeholder, erase, targetReady, changed;
    BOOL on;
  } cases[] = {
      {"ready", TRUE, FALSE, TRUE, FALSE, TRUE},
      {"already read", FALSE, FALSE, TRUE, FALSE, FALSE},
      {"erase before write", TRUE, TRUE, TRUE, FALSE, FALSE},
      {"target not ready", TRUE, FALSE, FALSE, FALSE, FALSE},
      {"destination changed", TRUE, FALSE, TRUE, TRUE, FALSE},
  };
  for (const SCase& c : cases) {
    // The row is shared by all cases, so this field is set anew on each turn; the state is rebuilt
    // from defaults.
    unread.firstChildIsPlaceholder = c.placeholder;
    SState s;
    s.eraseBeforeWrite = c.erase;
    s.targetReady = c.targetReady;
    s.destinationChanged = c.changed;
    const SChoice got = Choose(unread, s);
    EXPECT_EQ(got.menu, EMenu::SessionRead) << c.name;
    // The std::string is needed because two character pointers cannot be joined with +. A further
    // id in the choice would fail the comparison too.
    EXPECT_EQ(Items(got), std::string("6026") + (c.on ? "+" : "-")) << c.name;
  }
}

}  // namespace
