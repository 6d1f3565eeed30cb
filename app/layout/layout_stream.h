// The stored form of a layout tree inside a project file: the object "CFS"
// (schema 1) with the layout's words, texts, boot settings and per-drive
// counts, followed by the row records in pre-order. The records' own
// stored forms are their Serialize members (layout_records.cpp).
#pragma once

#include <array>
#include <vector>

#include "layout/layout_edit.h"

class CFS : public CObject {
  DECLARE_SERIAL(CFS)

 public:
  // The values of a new layout tree.
  CFS();
  // Frees the loaded records that were not handed on.
  ~CFS() override;
  CFS(const CFS&) = delete;
  CFS& operator=(const CFS&) = delete;

  // Storing writes the words below and the records of `model` (which must
  // be set); loading reads the words and fills `loaded`. Bad data raises
  // CArchiveException.
  void Serialize(CArchive& ar) override;

  // Takes the layout's own words from a model, for storing it.
  void TakeFrom(const CLayoutModel& model);
  // Gives a freshly initialised model (InitLayout done) the loaded layout:
  // its words, boot settings and counts, and the loaded records as rows
  // through `rows` (InsertItemRow), in stored order. The records belong to
  // the model afterwards. A record that cannot be placed raises
  // CArchiveException; the records not yet placed stay with this object.
  void GiveTo(CLayoutModel& model, CLayoutEditor& rows);

  // The model whose rows are stored; not owned.
  const CLayoutModel* model = nullptr;

  DWORD layoutMode = 0;
  DWORD lastSlot = 2;
  DWORD dataRowCounter = 2;
  DWORD structureBuilt = 0;
  DWORD fileCount = 0;
  DWORD folderCount = 0;
  DWORD eraseBeforeWrite = 0;
  std::array<CString, 7> volumeTexts;
  CString imagePath;
  CString reservedText;
  // Title, performer, songwriter, composer, arranger, message, genre text,
  // disc identification, tenth album text, closed information.
  std::array<CString, 10> discTexts;
  DWORD bufferedBytes = 0;
  DWORD bufferedFiles = 0;
  DWORD writableLimit = 0;
  // Character code position, language code, genre code.
  std::array<DWORD, 3> cdTextCodes{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  DWORD firstDataRow = 0;
  DWORD dataRowSpan = 0;
  DWORD shortNameCounter = 0;
  DWORD volumeNameEdited = 0;
  CString importedVolumeName;
  DWORD freeSpace = 0;
  DWORD bootShown = 0;
  DWORD storedMediumStatus = 0xFFFFFFFFu;
  DWORD seenMediumStatus = 0;
  std::vector<CString> reservedList;
  BootInfo boot;
  std::array<DWORD, 27> driveCounts{};
  // The records read, in stream order (owned until GiveTo).
  std::vector<FSItemInfo*> loaded;

 private:
  void FreeLoaded();
};
