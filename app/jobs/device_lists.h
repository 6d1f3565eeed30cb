// The writer lists of the copy projects: which devices they list, how a
// project finds its writers again by name, which writers may be checked
// together (one command-set group, or the units of one changer), the Ctrl
// shortcut that checks every writer of the same model, and the changer
// ranges and transfer size that follow from the choice.
#pragma once

#include <vector>

#include "devices/device_info.h"
#include "ui/afxwin.h"

class CCdxLog;
class CJobDevices;
class CMivoDoc;

// Fills a writer check list (writers that are not the image recorder;
// network recorders are listed; a changer once) and checks the document's
// writers by name: entries that AffinityWriter accepts against the first
// found. Logs 237 (none listed) and 239 (not all names checked) under
// `source`; without any name found checks the first free entry that is not
// the reader's device (or the first entry).
void FillWriterList(CJobDevices* devices, CMivoDoc* doc, CCheckListBox& list, const CString& source);

// The outcome of one evaluation of the writer list.
struct SWriterChoice {
  std::vector<DWORD> writers;  // device indexes, a changer's units each
  CCdxDeviceInfo combined;     // the first writer reduced by every further one
  int accepted = 0;
  bool changer = false;
};

// Rebuilds the choice from the checked entries in list order, clears checks
// that cannot go together, sets every entry's enable state and, with
// `ctrlDown`, checks once every enabled stand-alone writer of the model of
// the first checked one. `readerIndex` is -1 without a reader.
SWriterChoice EvaluateWriterList(CJobDevices* devices, CCheckListBox& list, int readerIndex, bool ctrlDown,
                                 CCdxLog* log);

// Blocks per transfer and the reader's and writers' changer ranges of a
// disc copy with a reader and at least one writer.
void SetCopyRanges(CJobDevices* devices, CMivoDoc* doc, const CCdxDeviceInfo& reader, const SWriterChoice& choice);
