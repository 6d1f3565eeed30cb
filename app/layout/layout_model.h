// CLayoutModel: the mastering layout apart from any window. It owns the
// rows (stable ids, links, records, cell texts, images, edit modes,
// colours, states), the node nodeSlots, the running totals, the layout mode and
// the boot settings. Widgets show it through its change notifications and
// keep their own list indexes.
//
// Ids are stable for a row's life and lie below 0x1000000 (the image
// engine's fork bit stays free); 0 is no row. Id to row is an index into a
// table. Each folder keeps hash indexes of its children by upper-cased ISO
// name and by upper-cased row text, so sibling lookups are O(1) and adding
// a folder of n files costs O(n).
//
// Threads: the UI thread writes; the file-system source reads from the
// image engine's threads. Writers hold WriteLock() (re-entrant for the
// writing thread; every mutator of the model takes it itself), readers on
// other threads hold ReadLock() for the length of one question.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "layout/layout_records.h"
#include "mfc/ctime.h"

// Column texts of a layout row: 0 name, 1 size, 2 date, 3 attributes,
// 4 priority, 5 source, 6 start, 7 length.
inline constexpr int kLayoutColumns = 8;

// Icon offsets from the icon base of the structural rows.
namespace LayoutIcon {
inline constexpr int kRoot = 9;
inline constexpr int kAudio = 14;
inline constexpr int kDataTrack = 15;
inline constexpr int kImportedTrack = 16;
inline constexpr int kAttribute = 22;
inline constexpr int kSession = 25;
inline constexpr int kSessionOther = 26;
}  // namespace LayoutIcon

namespace LayoutMode {
inline constexpr DWORD kNone = 0;
inline constexpr DWORD kTwoSessions = 256;
inline constexpr DWORD kData = 4096;
inline constexpr DWORD kAudio = 0x10000;
inline constexpr DWORD kMixed = 0x100000;
inline constexpr DWORD kDataOther = 0x10000000;
}  // namespace LayoutMode

// Row state bits.
inline constexpr UINT kRowSelected = 0x0002;
inline constexpr UINT kRowDropHilited = 0x0008;
inline constexpr UINT kRowExpanded = 0x0020;
inline constexpr UINT kRowDisabled = 0x0100;

// Where InsertRow puts a row among its siblings.
inline constexpr LayoutRowId kInsertFirst = 0xFFFF0001u;
inline constexpr LayoutRowId kInsertLast = 0xFFFF0002u;
inline constexpr LayoutRowId kMaxLayoutRowId = 0x00FFFFFFu;

// How a cell's text is kept: as text, or as the value it shows, formatted
// when the text is asked for (a layout of many files then formats only the
// texts that are looked at). Each formats as the text the layout sets for
// it: kSize CdxGetSizeDescription(value, TRUE), kDate
// FormatLayoutDate(value), kAttributes FormatAttributeLetters(value),
// kNumber the decimal number.
enum class LayoutValue : BYTE { kText, kSize, kDate, kAttributes, kNumber };

// A column other than the name that holds anything: its text or the value
// that gives it, its image, edit mode and colour.
struct SLayoutCell {
  CString text;
  LONGLONG value = 0;
  int image = -1;
  COLORREF textColor = 0xFFFFFFFFu;  // default colour
  BYTE column = 0;
  LayoutValue kind = LayoutValue::kText;
  BYTE editMode = 0;  // 0 editable, else not
};

// The columns SetDataColumns sets, held together while nothing else was
// set on the row's columns (a file row of a layout being added or loaded
// needs one small block instead of five cells). Any other change to a
// column makes them cells first.
struct SLayoutDataCells {
  CString source;  // column 5
  LONGLONG bytes = 0;
  LONGLONG date = 0;
  LONG attributes = 0;
  LONG priority = 0;
  int attributeImage = -1;
  bool priorityShown = false;  // column 4 holds the priority
  bool sourceShown = false;    // column 5 holds the source
};

// Rows of a folder by the hash of a key (open addressing): a key may stand
// for several rows, and a hash for several keys, so a look-up compares the
// rows it gets.
class CLayoutKeyIndex {
 public:
  void Insert(uint64_t hash, LayoutRowId row);
  void Erase(uint64_t hash, LayoutRowId row);
  // Calls `visit` with every row filed under `hash` (and perhaps others).
  template <class Visit>
  void ForEach(uint64_t hash, Visit visit) const {
    if (m_slots.empty()) return;
    const size_t mask = m_slots.size() - 1;
    const uint32_t tag = Tag(hash);
    for (size_t i = tag & mask; m_slots[i].row != 0; i = (i + 1) & mask) {
      if (m_slots[i].tag == tag) visit(m_slots[i].row);
    }
  }

 private:
  struct SSlot {
    uint32_t tag = 0;
    LayoutRowId row = 0;  // 0: free
  };
  // What a slot keeps of a hash; its low bits choose the slot.
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 32)); }
  void Grow();
  std::vector<SSlot> m_slots;  // a power of two long, never full
  size_t m_used = 0;
};

struct SLayoutRow {
  LayoutRowId parent = 0, first = 0, last = 0, next = 0, prev = 0;
  bool used = false;
  FSItemInfo* record = nullptr;
  CString text;  // column 0 (every row has one)
  // The other columns that hold anything, in column order; a row that only
  // has a name holds none. A row whose columns were only set at once by
  // SetDataColumns holds them in `data` instead (and no cells).
  std::vector<SLayoutCell> cells;
  std::unique_ptr<SLayoutDataCells> data;
  int image = -1, selectedImage = -1;
  UINT state = 0;
  DWORD childCount = 0;
  // Where the row stands in its parent's indexes (while the parent has
  // them): the hashes of its upper-cased text and ISO name, and the
  // upper-cased ISO name it was indexed under when that is not its text's
  // (kept empty when it is, so a row whose names agree holds no key of its
  // own).
  mutable uint64_t textHash = 0, isoHash = 0;
  mutable BYTE isoIndexed = 0;  // 0 not in the ISO index, 1 under its text's key, 2 under isoKey
  mutable CString isoKey;
  // The children by upper-cased row text and by upper-cased ISO name,
  // made at the first look-up among them and kept from then on.
  struct ChildIndex {
    CLayoutKeyIndex byText, byIso;
  };
  mutable std::unique_ptr<ChildIndex> index;
};

// What a widget hears of the model (UI thread).
class ILayoutObserver {
 public:
  virtual ~ILayoutObserver() = default;
  virtual void OnRowInserted(LayoutRowId row) {}
  // Before the row and its descendants go.
  virtual void OnRowDeleting(LayoutRowId row) {}
  // column -1: the row's images, state or record.
  virtual void OnRowChanged(LayoutRowId row, int column) {}
};

// Running totals of a layout.
struct SLayoutTotals {
  ULONGLONG totalBytes = 0;
  DWORD fileCount = 0, folderCount = 0;
  ULONGLONG bufferBytes = 0;
  DWORD bufferFiles = 0;
  DWORD audioTracks = 2;
  DWORD folderCounter = 2;
  std::array<DWORD, 27> driveCounts{};
};

// A write lock that the writing thread may take again while it holds it.
class CLayoutLock {
 public:
  class WriteGuard {
   public:
    explicit WriteGuard(CLayoutLock* lock);
    ~WriteGuard();
    WriteGuard(WriteGuard&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    CLayoutLock* m_lock;
  };
  WriteGuard Write() { return WriteGuard(this); }
  std::shared_lock<std::shared_mutex> Read() { return std::shared_lock<std::shared_mutex>(m_mutex); }

 private:
  std::shared_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;
};

class CLayoutModel {
 public:
  CLayoutModel();
  ~CLayoutModel();
  CLayoutModel(const CLayoutModel&) = delete;
  CLayoutModel& operator=(const CLayoutModel&) = delete;

  CLayoutLock::WriteGuard WriteLock() { return m_lock.Write(); }
  std::shared_lock<std::shared_mutex> ReadLock() { return m_lock.Read(); }

  void AddObserver(ILayoutObserver* observer);
  void RemoveObserver(ILayoutObserver* observer);

  // --- rows ---
  // Inserts a row under `parent` (0: a top-level row) after the sibling
  // `after`, or kInsertFirst / kInsertLast. 0 when the ids are used up or
  // the parent or sibling is no row.
  LayoutRowId InsertRow(LayoutRowId parent, LayoutRowId after, CString text, int image, int selectedImage,
                        FSItemInfo* record);
  // Removes the row and its descendants (records are the caller's).
  void DeleteRow(LayoutRowId row);
  // Removes every row.
  void DeleteAllRows();
  // Room for `count` more rows without moving the table (a loader that
  // knows its record count).
  void ReserveRows(size_t count);
  BOOL IsRow(LayoutRowId row) const { return row != 0 && row < m_rows.size() && m_rows[row].used; }
  LayoutRowId Parent(LayoutRowId row) const { return IsRow(row) ? m_rows[row].parent : 0; }
  LayoutRowId FirstChild(LayoutRowId row) const;
  LayoutRowId LastChild(LayoutRowId row) const;
  LayoutRowId NextSibling(LayoutRowId row) const { return IsRow(row) ? m_rows[row].next : 0; }
  LayoutRowId PrevSibling(LayoutRowId row) const { return IsRow(row) ? m_rows[row].prev : 0; }
  DWORD ChildCount(LayoutRowId row) const;
  // The next row of a pre-order walk of the whole model, 0 after the last.
  LayoutRowId NextInOrder(LayoutRowId row) const;
  BOOL IsBelow(LayoutRowId row, LayoutRowId ancestor) const;
  DWORD RowCount() const { return m_rowCount; }

  FSItemInfo* Record(LayoutRowId row) const { return IsRow(row) ? m_rows[row].record : nullptr; }
  void SetRecord(LayoutRowId row, FSItemInfo* record);
  CString Text(LayoutRowId row, int column = 0) const;
  void SetText(LayoutRowId row, int column, const CString& text);
  // Sets a column's text as the value it shows (see LayoutValue): Text
  // gives what SetText with the formatted value would have set.
  void SetValueText(LayoutRowId row, int column, LayoutValue kind, LONGLONG value);
  // The columns of a data row at once, as setting each would leave them:
  // size (1), date (2), attribute letters with the attribute icon (3), the
  // priority number (4) when `priority` is given, and the source text (5).
  void SetDataColumns(LayoutRowId row, ULONGLONG bytes, time_t date, LONG attributes, const LONG* priority,
                      CString source);
  int CellImage(LayoutRowId row, int column) const;
  void SetCellImage(LayoutRowId row, int column, int image);
  BYTE EditMode(LayoutRowId row, int column) const;
  void SetEditMode(LayoutRowId row, int column, BYTE mode);
  COLORREF TextColor(LayoutRowId row, int column) const;
  void SetTextColor(LayoutRowId row, int column, COLORREF color);
  int Image(LayoutRowId row) const { return IsRow(row) ? m_rows[row].image : -1; }
  int SelectedImage(LayoutRowId row) const { return IsRow(row) ? m_rows[row].selectedImage : -1; }
  void SetImages(LayoutRowId row, int image, int selectedImage);
  UINT State(LayoutRowId row) const { return IsRow(row) ? m_rows[row].state : 0; }
  void SetState(LayoutRowId row, UINT state, UINT mask);
  // The row's record names changed: its place in the parent's ISO index is
  // renewed.
  void ReindexRow(LayoutRowId row);

  // The first child whose row text equals `text` without regard to ASCII
  // case; 0 when none.
  LayoutRowId FindChildByText(LayoutRowId parent, const CString& text) const;
  // The first child other than `skip` whose ISO name equals `name` without
  // regard to case; 0 with no parent or an empty name.
  LayoutRowId FindSiblingByName(LayoutRowId parent, const CString& name, LayoutRowId skip) const;

  // --- layout state (layout tree core) ---
  std::array<LayoutRowId, 256> nodeSlots{};
  DWORD layoutMode = LayoutMode::kNone;
  SLayoutTotals totals;
  BootInfo boot;
  DWORD bootConfirmed = 0;
  DWORD bootDialogDone = 0;
  DWORD nameCounter = 0;
  int iconBase = 0;
  DWORD walkStopFlag = 0;
  DWORD questionFlag = 0;
  DWORD bufferNewFiles = 0, noContentNewFiles = 0;
  LayoutRowId firstSessionAnchor = 0;
  // The fixed file date (third date option); 0 = none.
  time_t fixedFileDate = 0;
  std::array<CString, 7> volumeTexts;
  // Set by the tree's command 6026 when the boot settings were shown; one
  // unnamed manual-reset event per layout.
  HANDLE BootEvent() const { return m_bootEvent; }
  // Called with (90, rebuild) when the capacity status should be refreshed.
  std::function<void(int, BOOL)> capacityRefresh;
  // Called for each priority-list row whose file row was deleted.
  std::function<void(LayoutRowId)> priorityRowDeleted;

  // Block size of the layout mode: 2352 for audio only, else 2048.
  DWORD BlockSize() const { return layoutMode == LayoutMode::kAudio ? 2352 : 2048; }
  ULONGLONG BlocksToBytes(DWORD blocks) const { return static_cast<ULONGLONG>(blocks) * BlockSize(); }
  ULONGLONG BlocksToKB(DWORD blocks) const;
  DWORD BytesToBlocks(ULONGLONG bytes) const { return static_cast<DWORD>(bytes / BlockSize()); }
  // The data node: slot 4 in layout mode 256, else slot 2.
  LayoutRowId DataNode() const { return layoutMode == LayoutMode::kTwoSessions ? nodeSlots[4] : nodeSlots[2]; }

  // The row's folder path inside the layout ("\" below a structural row).
  CString GetItemPath(LayoutRowId row) const;
  static CString SplitFolderPath(const CString& path, int& depth);
  // The time shown for a FILETIME: the fixed file date when set; 0 when
  // `time` is null and no fixed date is set.
  time_t GetItemDate(const FILETIME* time) const;
  void SumItemSizes(LayoutRowId row, ULONGLONG& total, int mode, DWORD& tracks, DWORD& files) const;
  static CString FormatAttributeLetters(LONG attributes);
  static CString FormatAttributes(LONG attributes);
  static DWORD ParseMsf(const CString& text);
  void ExpandBranch(LayoutRowId row, BOOL expand);
  // Frees the records of the row, its following siblings and their
  // descendants (not the hidden session record).
  void FreeRecords(LayoutRowId row);
  // Frees the row's branch records and takes them out of the totals; the
  // rows stay (the caller removes them).
  int DeleteItemTree(LayoutRowId row, BOOL count);
  // Visits the records that a stored layout keeps, in pre-order from the
  // row and its following siblings.
  void SaveItemObjects(LayoutRowId row, const std::function<void(FSItemInfo*)>& visit) const;
  void RefreshDates(LayoutRowId row);
  // Size columns over a branch: every folder row below `row` (and the row
  // itself) shows the bytes of the files below it; structural rows and
  // rows with an audio record are left as they are. One walk of the
  // branch, whatever its depth.
  void UpdateSizeColumns(LayoutRowId row);
  // Every file row of the branch shows its own size.
  void UpdateDataSizeColumns(LayoutRowId row);
  // Adds the totals of a newly added row (the mirror of DeleteItemTree).
  // countDrive FALSE: the source count of the file's drive was raised by
  // the source-drive gate already (or was not to be raised).
  void CountAddedRow(const FSItemInfo* record, BOOL countDrive = TRUE);
  // The drive index of a source folder (SourceDriveIndex).
  static int DriveIndex(const CString& sourceFolder);

  // Structures of the layout modes; the texts are 6063 (session) and 6065
  // (data track).
  void AppendDataSession();
  void InsertFirstSession();
  void InsertLeadingDataTrack();
  // A new layout: the root row (slot 0) and the boot settings of a new
  // layout.
  void InitLayout();

  FSItemInfo* HiddenSession() const { return m_hiddenSession; }
  // The counter of capacity refreshes kept for the whole program run.
  static std::atomic<DWORD> s_capacityCounter;

  // Grows with every change that can change the image laid out from the
  // layout: rows inserted or deleted, records set or renamed (name column,
  // reindexing). Code that changes a record in place calls NoteChange.
  unsigned long long Changes() const { return m_changes.load(); }
  void NoteChange() { ++m_changes; }

 private:
  SLayoutRow& Row(LayoutRowId id) { return m_rows[id]; }
  // The row's cell of a column, made when it has none.
  SLayoutCell& Cell(LayoutRowId id, int column);
  // The row's cell of a column, null when it has none; a column held in the
  // row's data block is given as a cell in `held`.
  const SLayoutCell* FindCell(LayoutRowId id, int column, SLayoutCell& held) const;
  // The row's data block made into cells.
  void SpreadDataCells(LayoutRowId id);
  const SLayoutRow& Row(LayoutRowId id) const { return m_rows[id]; }
  // The parent's child indexes, made from its children when it has none.
  const SLayoutRow::ChildIndex& ChildIndexOf(LayoutRowId parent) const;
  // Files a row in its parent's indexes.
  static void FileInIndex(const SLayoutRow& row, LayoutRowId id, SLayoutRow::ChildIndex& index);
  void IndexAdd(LayoutRowId row);
  // The row stands in the ISO index under LayoutUpperKey(name).
  bool IsoKeyIs(LayoutRowId row, std::string_view name) const;
  void IndexRemove(LayoutRowId row);
  void Unlink(LayoutRowId row);
  void Notify(const std::function<void(ILayoutObserver*)>& call);
  void FreeOne(LayoutRowId row);
  LayoutRowId AddNode(LayoutRowId parent, LayoutRowId after, UINT textId, int icon, const char* tag, LONG kind);

  CLayoutLock m_lock;
  std::vector<SLayoutRow> m_rows;  // index = id; entry 0 stands for the top level
  std::vector<LayoutRowId> m_freeIds;
  DWORD m_rowCount = 0;
  std::vector<ILayoutObserver*> m_observers;
  // Taken to make a folder's child indexes at a look-up (readers may look
  // up at once).
  mutable std::mutex m_indexMaking;
  std::atomic<unsigned long long> m_changes{0};
  FSItemInfo* m_hiddenSession;
  HANDLE m_bootEvent;
};

// The date column's text of a time value.
CString FormatLayoutDate(time_t t);

// Upper-cases the ASCII letters of a text.
std::string LayoutUpperKey(const CString& text);
