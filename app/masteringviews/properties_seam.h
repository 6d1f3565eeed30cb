// How the layout pane's Properties command reaches the property dialogs of
// layout rows. The pane decides which dialog a row gets and hands the call to
// one handler; the property dialogs install that handler when the program
// starts. Until a handler is installed the command shows nothing.
#pragma once

#include <functional>

#include "win32/windows.h"

#include "layout/layout_model.h"

class CWnd;
class CImageList;
class CMivoDoc;
class CFSDataBase;
class FSItemInfo;
class CPriorityListModel;
struct SLayoutDiscSettings;

// The dialog a layout row's properties open in.
enum class ELayoutPropertiesDialog {
  RowInfo,     // data, folder and file rows, "CD SESSION" and "CD TRACKDATA"
  Disc,        // the "ROOT" row
  AudioTrack,  // every other row with a record (audio tracks, audio files)
  Explorer,    // "WRITER" and "CLUSTER" rows: the device explorer, shown by the pane itself
  None,        // a row without a record: nothing to show
  Boot,        // the boot settings alone (the mastering job's boot question)
  Attributes,  // the attribute editor over a file or folder row's attribute cell
};

// The dialog for a row's record (null: None).
ELayoutPropertiesDialog ChooseLayoutPropertiesDialog(const FSItemInfo* record);

// Everything a property dialog of a layout row works on. The pointers are
// the pane's and stay valid for the modal call; only `record` is required.
struct SLayoutPropertiesCall {
  CWnd* parent = nullptr;          // the layout pane, owner of the modal dialog
  CLayoutModel* layout = nullptr;  // the layout tree the row belongs to
  LayoutRowId row = 0;             // the row (its record is `record`)
  FSItemInfo* record = nullptr;
  CImageList* images = nullptr;                // the pane's layout icon set
  CMivoDoc* document = nullptr;                // holds the target TOC list
  CFSDataBase* database = nullptr;             // prepares the write again after a change
  CPriorityListModel* priorityList = nullptr;  // the layout's writing order
  SLayoutDiscSettings* disc = nullptr;         // the layout's disc settings
  BOOL writeCdText = FALSE;                    // the write settings' CD-Text switch
  BOOL floppyB = FALSE;                        // a second floppy is configured
  // The attribute cell in the parent's client co-ordinates (Attributes).
  RECT cell{0, 0, 0, 0};
  // Prepares the layout's write again (none: nothing).
  std::function<void()> prepareWrite;
};

// Runs the dialog modally and returns its result (IDOK, IDCANCEL...).
using LayoutPropertiesHandler =
    std::function<INT_PTR(ELayoutPropertiesDialog dialog, const SLayoutPropertiesCall& call)>;

// Installs the handler (an empty function removes it); returns the one it replaces.
LayoutPropertiesHandler SetLayoutPropertiesHandler(LayoutPropertiesHandler handler);

// Hands a RowInfo, Disc, AudioTrack or Boot call to the installed handler;
// -1 when no handler is installed, the kind is Explorer or None, or the call
// has no record.
INT_PTR OpenLayoutProperties(ELayoutPropertiesDialog dialog, const SLayoutPropertiesCall& call);
