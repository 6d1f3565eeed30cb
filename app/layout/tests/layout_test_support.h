// Test support of the layout tests: a layout model filled from a folder of
// the local disk, and an image written from a layout's file-system source.
#pragma once

#include <string>

#include "image/engine.h"
#include "layout/fs_database.h"
#include "layout/layout_edit.h"

namespace layouttest {

// The program's English resource module for texts and dialogs.
void UseResources();

// A layout of data mode with the root, a session and the data track
// (slot 2); returns the data track.
LayoutRowId MakeDataLayout(CLayoutModel& model);
// Adds the files and folders below `folder` (sorted by name) under `parent`
// and counts them into the totals; every file gets priority `priority`.
// With `rows` the records go in as a loaded layout does (InsertItemRow: the
// cells filled, priority rows made); `parent` must then be the data track.
void AddFolder(CLayoutModel& model, LayoutRowId parent, const std::string& folder, LONG priority = 0,
               CLayoutEditor* rows = nullptr);
// The row whose source name is `name` below `under` (pre-order), 0 when none.
LayoutRowId FindByName(const CLayoutModel& model, LayoutRowId under, const std::string& name);
// Image settings of a plain ISO 9660 + Joliet image.
CCdpImageData IsoSettings();
// Writes the source's image to `imageFile`; answers the production result
// (0 success) and what failed.
int WriteImage(CFSDataBase& source, CCdpImageData& settings, const std::string& imageFile,
               SCdpFailure* failure = nullptr);

}  // namespace layouttest
