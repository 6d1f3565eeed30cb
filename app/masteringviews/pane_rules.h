// Small rules of the layout pane and the mastering views that do not need
// their windows: when deleting asks first, how a target-disc track row names
// its session and track, and how the document's list text seeds the layout
// tree's text list.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "mfc/cstring.h"
#include "win32/windows.h"

namespace panerules {

// "Confirmations" bits of deleting.
inline constexpr DWORD kConfirmFolders = 0x40;
inline constexpr DWORD kConfirmFiles = 0x100;

// Whether the delete command asks question 4393 first: one row is deleted
// without asking when it is a folder and folders need no confirmation, or
// when it carries a data record and files need none; several rows are asked
// about only when both need one.
BOOL DeleteAsks(int selectedRows, BOOL folder, BOOL hasDataRecord, DWORD confirmations);

// The session and track of a target-disc track row from its record name
// "<session>:<track>" (a missing track number is 0); nullopt without a
// colon or without a session number.
std::optional<std::pair<int, int>> SessionAndTrack(const CString& name);

// The document's list text cut into groups of three characters; a shorter
// trailing group is dropped.
std::vector<CString> TextGroups(const CString& text);

}  // namespace panerules
