// What the adding code asks of the layout for each entry that comes in from
// disk: exclusion by extension and date, the current filter rule, the ISO
// and long names it gets, the folder chain it goes into and the records of
// its row.
#pragma once

#include <array>
#include <vector>

#include "layout/layout_names.h"
#include "win32/files.h"

class CCdxLog;

// One filter rule of a filter file.
struct FltAtt {
  DWORD word = 0;
  CString text;
  CString namePattern;
  DWORD nameInvert = 0;
  DWORD timeSelector = 0;  // 0 last write, 1 last access, 2 creation
  DWORD dateTest = 0;      // 0 none, 1-5
  LONGLONG firstDate = 0;  // time values; days for test 5
  LONGLONG secondDate = 0;
  DWORD dateReverse = 0;
  DWORD attributeMask = 0;
  DWORD attributeSense = 0;
  DWORD firstSize = 0;
  DWORD secondSize = 0;
  DWORD sizeTest = 0;  // 0 none, 1-4
  DWORD sizeReverse = 0;
  CString content;
  DWORD contentCase = 0;
  DWORD contentOptional = 0;  // 1: exclude the files that hold `content`
  DWORD wideText = 0;

  // Stores or loads the rule in place (no object header), in the filter
  // file's field order; a short archive raises CArchiveException.
  void Serialize(CArchive& ar);
};

// ---- filter files (".bot") ----
// Version word of a filter file.
inline constexpr DWORD kFilterFileVersion = 0x80000006u;

// Stores or loads one rule in place (no object header), in the filter
// file's field order.
void SerializeFilterRule(CArchive& ar, FltAtt& rule);

// One rule of a filter file: its name (not used by the layout), the source
// path it applies to and the rule itself.
struct SFilterFileRule {
  CString name;
  CString sourcePath;
  FltAtt rule;
};

// Writes a filter file; FALSE when it cannot be written.
BOOL WriteFilterFile(const CString& path, const std::vector<SFilterFileRule>& rules, DWORD listMode, DWORD temporary);

class CLayoutScan {
 public:
  explicit CLayoutScan(CLayoutModel& model) : m_model(model) {}

  // FALSE when the entry is excluded (isoName emptied); else TRUE with
  // isoName and the long-name field set.
  BOOL CheckNewFile(const CString& path, CString& isoName, const WIN32_FIND_DATA& find, BOOL checkExtension);
  // TRUE when the entry satisfies the current rule.
  BOOL MatchesFilterRule(const CString& path, const WIN32_FIND_DATA& find);
  // The row of the deepest folder of a "\"-separated layout path, made
  // where missing.
  LayoutRowId EnsureFolderPath(const CString& path);
  // Fills a new file row's records from its find data.
  void FillFileItem(const CString& path, FSItemInfo* record, LayoutRowId parent, const WIN32_FIND_DATA& find);
  // Refills a file row's records from the file on disk (empty find data
  // when it is gone).
  void RefreshFileItem(const CString& path, FSItemInfo* record, LayoutRowId row);
  // Refreshes a data record from new find data and decides BufferContent.
  void UpdateFileData(FSItemInfo* record, const WIN32_FIND_DATA& find);
  // Reads a filter file: its rules replace `rules` (the current rule index
  // goes back to 0) and their source paths `filterPaths`. A file of another
  // version, or a damaged one, loads nothing and logs event 5070. A file
  // whose temporary word is set is deleted after loading only when it is
  // the one this process's filter dialog handed over (`handedOver`).
  // FALSE when nothing was loaded.
  BOOL LoadFilterFile(const CString& path, const CString& handedOver = CString());
  std::vector<CString> filterPaths;

  SLayoutNameMode mode;
  CCdxLog* log = nullptr;
  std::array<DWORD, 27> driveProp{};
  std::vector<CString> extensionList;  // without the dot
  time_t dateFrom = 0, dateTo = 0;
  DWORD exclusionSuspended = 0;
  DWORD exclusionPassed = 0;
  CString isoNameField, longNameField;
  std::vector<FltAtt> rules;
  size_t ruleIndex = 0;
  DWORD scanStartTick = 0;
  DWORD bufferThisScan = 0;
  // The time "now" of the date tests (0: the clock).
  time_t now = 0;

 private:
  CLayoutModel& m_model;
  DWORD m_calls = 0;
};

// Whether a file holds `text` (single-byte comparison, ASCII case folded
// unless `matchCase`); FALSE when it cannot be read.
BOOL FileContainsText(const CString& path, const CString& text, BOOL matchCase);
