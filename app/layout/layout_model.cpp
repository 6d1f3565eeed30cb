/*
 * Keeps the layout as a tree of rows in one vector, where a row's id is its position and parent,
 * child and sibling links are ids; entry 0 is only the head of the top level. Changes run under a
 * write lock that one thread may take repeatedly, and observers are told while it is held.
 * Look-ups by name use hash indexes made per parent at the first search, so a row leaves its index
 * before its text or record is replaced and enters it again afterwards. Numeric columns are stored
 * as values and become text when read. Branch walks use their own stacks.
 */
#include "layout/layout_model.h"
#include "layout/source_drive.h"

#include <algorithm>
#include <unordered_map>

#include "core/utilities.h"
#include "win32/sync.h"
#include "win32/timeapi.h"

// Shared by all models of the process; DeleteItemTree uses it to thin out the calls of
// capacityRefresh.
std::atomic<DWORD> CLayoutModel::s_capacityCounter{0};

// Folds only a to z and leaves other bytes alone, whatever the locale. UpperKeyHash and
// SameUpperKey must fold in the same way, or rows filed under one key would not be found under the
// other.
std::string LayoutUpperKey(const CString& text) {
  std::string key(text.View());
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The owner can be compared before the mutex is held, because only this thread ever stores its own
// id there: a match proves that it already has the lock. A nested guard then just raises the
// depth, which is touched only by the holder.
CLayoutLock::WriteGuard::WriteGuard(CLayoutLock* lock) : m_lock(lock) {
  const std::thread::id self = std::this_thread::get_id();
  if (m_lock->m_owner.load(std::memory_order_acquire) != self) {
    m_lock->m_mutex.lock();
    m_lock->m_owner.store(self, std::memory_order_release);
  }
  ++m_lock->m_depth;
}

CLayoutLock::WriteGuard::~WriteGuard() {
  if (m_lock == nullptr) return;
  if (--m_lock->m_depth == 0) {
    // The owner is cleared before the unlock; done afterwards, it could wipe out the id that the
    // next holder has just stored.
    m_lock->m_owner.store(std::thread::id(), std::memory_order_release);
    m_lock->m_mutex.unlock();
  }
}

// Entry 0 exists from the start and stays marked unused, so the first id handed out is 1 and an id
// of 0 can mean "none" or "top level". The hidden session's record belongs to the model, not to a
// row.
CLayoutModel::CLayoutModel() : m_rows(1), m_hiddenSession(new FSItemInfo) {
  m_rows[0].used = false;
  m_hiddenSession->Assign(FSNodeTag::kSession, FSItemKind::kHiddenSession, CString(), 1, CString());
  // A manual-reset event that starts unsignalled.
  m_bootEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// Frees only what the constructor made. The records of rows are freed by FreeRecords or
// DeleteItemTree.
CLayoutModel::~CLayoutModel() {
  delete m_hiddenSession;
  if (m_bootEvent != nullptr) ::CloseHandle(m_bootEvent);
}

void CLayoutModel::AddObserver(ILayoutObserver* observer) { m_observers.push_back(observer); }

// Removes every entry of the observer, also when it was added twice.
void CLayoutModel::RemoveObserver(ILayoutObserver* observer) {
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CLayoutModel::Notify(const std::function<void(ILayoutObserver*)>& call) {
  if (m_observers.empty()) return;
  // The list is copied so that a callback may add or remove observers without breaking the loop.
  // An observer removed in the middle of a round can still get that round's call, so it has to
  // outlive it.
  for (ILayoutObserver* o : std::vector<ILayoutObserver*>(m_observers)) call(o);
}

LayoutRowId CLayoutModel::FirstChild(LayoutRowId row) const {
  if (row == 0) return m_rows[0].first;
  return IsRow(row) ? m_rows[row].first : 0;
}

LayoutRowId CLayoutModel::LastChild(LayoutRowId row) const {
  if (row == 0) return m_rows[0].last;
  return IsRow(row) ? m_rows[row].last : 0;
}

DWORD CLayoutModel::ChildCount(LayoutRowId row) const {
  if (row == 0) return m_rows[0].childCount;
  return IsRow(row) ? m_rows[row].childCount : 0;
}

// Steps through the tree parent first: down to the first child, else to the next sibling, else to
// the next sibling of the nearest ancestor that has one. With A holding B and C, and D after A,
// the order is A, B, C, D, then 0. It does not stop at the end of a branch.
LayoutRowId CLayoutModel::NextInOrder(LayoutRowId row) const {
  if (!IsRow(row)) return 0;
  if (m_rows[row].first != 0) return m_rows[row].first;
  while (row != 0) {
    if (m_rows[row].next != 0) return m_rows[row].next;
    row = m_rows[row].parent;
  }
  return 0;
}

// Climbs from the parent, so a row is not below itself.
BOOL CLayoutModel::IsBelow(LayoutRowId row, LayoutRowId ancestor) const {
  if (!IsRow(row) || !IsRow(ancestor)) return FALSE;
  for (LayoutRowId p = m_rows[row].parent; p != 0; p = m_rows[p].parent) {
    if (p == ancestor) return TRUE;
  }
  return FALSE;
}

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The hash of LayoutUpperKey(text), without making the key.
uint64_t UpperKeyHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : text) {
    // Without the cast a byte above 127 could be sign-extended where char is signed and would
    // change the upper bits of the hash.
    h ^= static_cast<unsigned char>(UpperAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

// LayoutUpperKey(a) == LayoutUpperKey(b).
bool SameUpperKey(std::string_view a, std::string_view b) {
  // Folding never changes the length, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

// The table starts with 8 slots and doubles, so its size stays a power of two and "& mask" can
// replace a division. Entries are placed again from their stored tags, without looking at the
// rows.
void CLayoutKeyIndex::Grow() {
  // Made as the new, larger table; the swap puts it in place and leaves the former slots here to
  // be copied over.
  std::vector<SSlot> old(m_slots.empty() ? 8 : m_slots.size() * 2);
  old.swap(m_slots);
  const size_t mask = m_slots.size() - 1;
  for (const SSlot& slot : old) {
    if (slot.row == 0) continue;
    size_t i = slot.tag & mask;
    while (m_slots[i].row != 0) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}

// Linear probing from the tag's home slot to the first free one. With 8 slots the seventh entry
// still fits (7 * 8 = 56, not above 56), while the eighth makes 64 and doubles the table first.
// Equal entries are not detected, so a row must be erased before it is filed again.
void CLayoutKeyIndex::Insert(uint64_t hash, LayoutRowId row) {
  // At most seven slots of eight taken, so a probe always ends.
  if ((m_used + 1) * 8 > m_slots.size() * 7) Grow();
  // Taken after Grow, which changes the number of slots.
  const size_t mask = m_slots.size() - 1;
  const uint32_t tag = Tag(hash);
  size_t i = tag & mask;
  while (m_slots[i].row != 0) i = (i + 1) & mask;
  m_slots[i] = SSlot{tag, row};
  ++m_used;
}

// Needs the same hash that the entry was inserted with, since that decides where the probe starts.
// An entry that is not there is ignored.
void CLayoutKeyIndex::Erase(uint64_t hash, LayoutRowId row) {
  if (m_slots.empty()) return;
  const size_t mask = m_slots.size() - 1;
  const uint32_t tag = Tag(hash);
  size_t hole = tag & mask;
  while (m_slots[hole].row != 0 && !(m_slots[hole].row == row && m_slots[hole].tag == tag)) hole = (hole + 1) & mask;
  if (m_slots[hole].row == 0) return;
  // The entries after the hole that probed past it move back into it, so
  // that no probe stops short of its entry.
  for (size_t j = (hole + 1) & mask; m_slots[j].row != 0; j = (j + 1) & mask) {
    const size_t home = m_slots[j].tag & mask;
    // True when the entry's home lies after the hole and not beyond j, counted round the end of
    // the table; such an entry is still reachable and stays. With 8 slots, the hole at 6 and j at
    // 1, homes 7, 0 and 1 stay, while an entry with home 5 or 6 moves into the hole.
    const bool homeAfterHole = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (homeAfterHole) continue;
    m_slots[hole] = m_slots[j];
    hole = j;
  }
  m_slots[hole] = SSlot{};
  --m_used;
}

// Files a row under its text and, if its record has one, under its ISO name. The hashes are kept
// in the row so that IndexRemove can find the entries later, even after the names have changed.
void CLayoutModel::FileInIndex(const SLayoutRow& row, LayoutRowId id, SLayoutRow::ChildIndex& index) {
  row.textHash = UpperKeyHash(row.text.View());
  index.byText.Insert(row.textHash, id);
  // Reset first: a value left from an earlier filing would make IndexRemove look for an ISO entry
  // that was not made.
  row.isoIndexed = 0;
  row.isoKey.Empty();
  if (row.record == nullptr) return;
  const CString iso = row.record->GetIsoName();
  if (iso.IsEmpty()) return;
  // The usual case needs no second string: for text "readme.txt" and ISO name "README.TXT" the
  // state is 1 and the text serves as key. For "Long name.txt" and "LONGNAME.TXT" the state is 2
  // and the folded ISO name is stored.
  if (SameUpperKey(iso.View(), row.text.View())) {
    row.isoIndexed = 1;
    row.isoHash = row.textHash;
  } else {
    row.isoIndexed = 2;
    row.isoKey = CString(LayoutUpperKey(iso));
    row.isoHash = UpperKeyHash(row.isoKey.View());
  }
  index.byIso.Insert(row.isoHash, id);
}

// The row's parent, text and record must be set before the call.
void CLayoutModel::IndexAdd(LayoutRowId id) {
  const SLayoutRow& row = Row(id);
  const SLayoutRow& parent = Row(row.parent);
  // A folder without indexes gets them from its children at the first
  // look-up among them.
  if (parent.index) FileInIndex(row, id, *parent.index);
}

// Look-ups are const but may have to make the index, so the mutex lets one caller build it while
// others wait. It is stored only once all children are filed.
const SLayoutRow::ChildIndex& CLayoutModel::ChildIndexOf(LayoutRowId parent) const {
  const SLayoutRow& p = Row(parent);
  std::lock_guard<std::mutex> making(m_indexMaking);
  if (!p.index) {
    auto index = std::make_unique<SLayoutRow::ChildIndex>();
    for (LayoutRowId c = p.first; c != 0; c = Row(c).next) FileInIndex(Row(c), c, *index);
    p.index = std::move(index);
  }
  return *p.index;
}

// Uses the hashes stored at filing, not fresh ones: ReindexRow comes here when the record's ISO
// name may already differ, and a fresh hash would miss the old entry. Call it while the row still
// has its parent.
void CLayoutModel::IndexRemove(LayoutRowId id) {
  SLayoutRow& row = Row(id);
  SLayoutRow& parent = Row(row.parent);
  if (!parent.index) return;
  parent.index->byText.Erase(row.textHash, id);
  if (row.isoIndexed != 0) parent.index->byIso.Erase(row.isoHash, id);
}

// Confirms a hit of the ISO index by comparing the names, as different names can share a hash.
// State 1 compares with the row's text, state 2 with the stored key, and state 0 never matches.
bool CLayoutModel::IsoKeyIs(LayoutRowId id, std::string_view name) const {
  const SLayoutRow& row = Row(id);
  if (row.isoIndexed == 1) return SameUpperKey(row.text.View(), name);
  return row.isoIndexed == 2 && SameUpperKey(row.isoKey.View(), name);
}

// Answers 0 and changes nothing when the parent is unknown, when `after` is not one of its
// children or when the ids have run out. The record is then still the caller's to free, as AddNode
// does.
LayoutRowId CLayoutModel::InsertRow(LayoutRowId parent, LayoutRowId after, CString text, int image, int selectedImage,
                                    FSItemInfo* record) {
  auto guard = WriteLock();
  if (parent != 0 && !IsRow(parent)) return 0;
  if (after != kInsertFirst && after != kInsertLast && (!IsRow(after) || Row(after).parent != parent)) return 0;
  LayoutRowId id;
  // Ids of deleted rows are used again, the last freed first, so an id kept beyond its row's
  // deletion may come to name another row.
  if (!m_freeIds.empty()) {
    id = m_freeIds.back();
    m_freeIds.pop_back();
  } else {
    if (m_rows.size() > kMaxLayoutRowId) return 0;
    id = static_cast<LayoutRowId>(m_rows.size());
    // Growing the vector can move all rows. References to the row and its parent are therefore
    // taken only after this point.
    m_rows.emplace_back();
  }
  SLayoutRow& row = Row(id);
  row = SLayoutRow();
  row.used = true;
  row.parent = parent;
  row.record = record;
  row.text = std::move(text);
  row.image = image;
  row.selectedImage = selectedImage;
  SLayoutRow& p = Row(parent);
  // For a parent without children this gives 0, which the next test treats like inserting first.
  if (after == kInsertLast) after = p.last;
  if (after == kInsertFirst || after == 0) {
    row.next = p.first;
    if (p.first != 0) Row(p.first).prev = id;
    p.first = id;
    if (p.last == 0) p.last = id;
  } else {
    row.prev = after;
    row.next = Row(after).next;
    if (row.next != 0) Row(row.next).prev = id;
    else p.last = id;
    Row(after).next = id;
  }
  ++p.childCount;
  ++m_rowCount;
  IndexAdd(id);
  ++m_changes;
  // Told last, when links, counts and index already include the row; the write lock is still held.
  Notify([id](ILayoutObserver* o) { o->OnRowInserted(id); });
  return id;
}

// Takes the row out of its siblings' chain and the parent's index but leaves its own fields alone,
// since DeleteRow still needs its first child to walk the branch. For a top-level row the parent
// is entry 0, so no special case is needed.
void CLayoutModel::Unlink(LayoutRowId id) {
  SLayoutRow& row = Row(id);
  SLayoutRow& p = Row(row.parent);
  IndexRemove(id);
  if (row.prev != 0) Row(row.prev).next = row.next;
  else p.first = row.next;
  if (row.next != 0) Row(row.next).prev = row.prev;
  else p.last = row.prev;
  --p.childCount;
}

// Removes a row with all rows below it. Observers get one call, for the top of the branch, before
// anything is unlinked, so they can still read it. Records are not freed here; use FreeRecords or
// DeleteItemTree first.
void CLayoutModel::DeleteRow(LayoutRowId id) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  ++m_changes;
  Notify([id](ILayoutObserver* o) { o->OnRowDeleting(id); });
  Unlink(id);
  // The branch goes without recursion: a deep layout cannot exhaust the
  // stack.
  std::vector<LayoutRowId> pending{id};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    // Children are collected before the row is reset, which drops its links.
    for (LayoutRowId c = Row(r).first; c != 0; c = Row(c).next) pending.push_back(c);
    // Slots that name the row are cleared because its id can be given out again, and a stale slot
    // would then point at an unrelated row.
    for (LayoutRowId& slot : nodeSlots) {
      if (slot == r) slot = 0;
    }
    if (firstSessionAnchor == r) firstSessionAnchor = 0;
    Row(r) = SLayoutRow();
    m_freeIds.push_back(r);
    --m_rowCount;
  }
}

void CLayoutModel::DeleteAllRows() {
  // Ends because each call unlinks the current first row. The outer guard keeps other writers out
  // between the calls, whose own guards only nest.
  auto guard = WriteLock();
  while (m_rows[0].first != 0) DeleteRow(m_rows[0].first);
}

// The former record is neither freed nor returned, so the caller must still hold it if it is to be
// freed. Column -1 tells observers that the row as a whole changed.
void CLayoutModel::SetRecord(LayoutRowId id, FSItemInfo* record) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  IndexRemove(id);
  Row(id).record = record;
  IndexAdd(id);
  ++m_changes;
  Notify([id](ILayoutObserver* o) { o->OnRowChanged(id, -1); });
}

// For a record whose ISO name was changed in place: the row is filed under the new name. No
// observer is called, as no column changes.
void CLayoutModel::ReindexRow(LayoutRowId id) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  IndexRemove(id);
  IndexAdd(id);
  ++m_changes;
}

void CLayoutModel::ReserveRows(size_t count) {
  auto guard = WriteLock();
  // Freed ids are used up before the vector grows: for 100 rows with 30 free ids, room for 70 more
  // is needed. The limit below has one extra place for entry 0.
  const size_t fresh = count > m_freeIds.size() ? count - m_freeIds.size() : 0;
  m_rows.reserve(std::min<size_t>(m_rows.size() + fresh, size_t{kMaxLayoutRowId} + 1));
}

// Gives the cell of a column, making it if needed, and keeps the cells sorted by column. The
// reference holds only until another cell is added to the row. Callers that merely read use
// FindCell, which creates nothing.
SLayoutCell& CLayoutModel::Cell(LayoutRowId id, int column) {
  SpreadDataCells(id);
  std::vector<SLayoutCell>& cells = Row(id).cells;
  auto at = std::find_if(cells.begin(), cells.end(), [column](const SLayoutCell& c) { return c.column >= column; });
  if (at != cells.end() && at->column == column) return *at;
  // Grown by two cells at a time: most rows hold two or five.
  if (cells.size() == cells.capacity()) {
    // Reserving moves the cells and makes the iterator invalid, so its position is carried over as
    // an offset.
    const auto offset = at - cells.begin();
    cells.reserve(cells.size() + 2);
    at = cells.begin() + offset;
  }
  at = cells.emplace(at);
  at->column = static_cast<BYTE>(column);
  return *at;
}

// Turns the compact block into single cells, the form needed as soon as one cell has to be
// changed. Moving the block out leaves the row without it, so a second call does nothing.
void CLayoutModel::SpreadDataCells(LayoutRowId id) {
  const std::unique_ptr<SLayoutDataCells> data = std::move(Row(id).data);
  if (!data) return;
  // A row holds its data block only while it has no cells.
  std::vector<SLayoutCell>& cells = Row(id).cells;
  cells.reserve(3 + (data->priorityShown ? 1 : 0) + (data->sourceShown ? 1 : 0));
  auto add = [&cells](int column, LayoutValue kind, LONGLONG value) -> SLayoutCell& {
    SLayoutCell& cell = cells.emplace_back();
    cell.column = static_cast<BYTE>(column);
    cell.kind = kind;
    cell.value = value;
    return cell;
  };
  // Added in rising column order, the order Cell relies on when it searches.
  add(1, LayoutValue::kSize, data->bytes);
  add(2, LayoutValue::kDate, data->date);
  add(3, LayoutValue::kAttributes, data->attributes).image = data->attributeImage;
  if (data->priorityShown) add(4, LayoutValue::kNumber, data->priority);
  if (data->sourceShown) add(5, LayoutValue::kText, 0).text = std::move(data->source);
}

// Reads a column from whichever form the row uses. For a data block the answer is built in `held`
// and points there, so it is a copy that must not outlive `held`; otherwise it points into the
// row's cells. Null means that the column holds nothing.
const SLayoutCell* CLayoutModel::FindCell(LayoutRowId id, int column, SLayoutCell& held) const {
  const SLayoutRow& row = Row(id);
  if (const SLayoutDataCells* data = row.data.get()) {
    held = SLayoutCell();
    held.column = static_cast<BYTE>(column);
    switch (column) {
      case 1: held.kind = LayoutValue::kSize, held.value = data->bytes; return &held;
      case 2: held.kind = LayoutValue::kDate, held.value = data->date; return &held;
      case 3:
        held.kind = LayoutValue::kAttributes, held.value = data->attributes;
        held.image = data->attributeImage;
        return &held;
      case 4:
        if (!data->priorityShown) return nullptr;
        held.kind = LayoutValue::kNumber, held.value = data->priority;
        return &held;
      case 5:
        if (!data->sourceShown) return nullptr;
        held.text = data->source;
        return &held;
      default: return nullptr;
    }
  }
  for (const SLayoutCell& c : row.cells) {
    if (c.column == column) return &c;
  }
  return nullptr;
}

namespace {

CString FormatValue(LayoutValue kind, LONGLONG value) {
  switch (kind) {
    case LayoutValue::kSize: return CdxGetSizeDescription(static_cast<ULONGLONG>(value), TRUE);
    case LayoutValue::kDate: return FormatLayoutDate(static_cast<time_t>(value));
    case LayoutValue::kAttributes: return CLayoutModel::FormatAttributeLetters(static_cast<LONG>(value));
    case LayoutValue::kNumber: {
      CString number;
      number.Format("%lld", static_cast<long long>(value));
      return number;
    }
    // Text has no numeric form, so this kind ends in the empty string below.
    case LayoutValue::kText: break;
  }
  return CString();
}

}  // namespace

// Numeric columns are formatted anew at each call. An unknown row or column gives an empty string.
CString CLayoutModel::Text(LayoutRowId id, int column) const {
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return CString();
  if (column == 0) return Row(id).text;
  SLayoutCell held;
  const SLayoutCell* cell = FindCell(id, column, held);
  if (cell == nullptr) return CString();
  return cell->kind == LayoutValue::kText ? cell->text : FormatValue(cell->kind, cell->value);
}

void CLayoutModel::SetText(LayoutRowId id, int column, const CString& text) {
  auto guard = WriteLock();
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return;
  if (column == 0) {
    // Taken out under the old text and filed again under the new one; otherwise FindChildByText
    // would keep searching in the wrong place.
    IndexRemove(id);
    Row(id).text = text;
    IndexAdd(id);
    ++m_changes;
  } else if (SLayoutCell held; FindCell(id, column, held) != nullptr || !text.IsEmpty()) {
    // Reached only if the column already holds something or the text is not empty. Clearing an
    // empty column thus creates no cell and does not break up a data block.
    SLayoutCell& cell = Cell(id, column);
    cell.text = text;
    cell.kind = LayoutValue::kText;
  }
  Notify([id, column](ILayoutObserver* o) { o->OnRowChanged(id, column); });
}

void CLayoutModel::SetValueText(LayoutRowId id, int column, LayoutValue kind, LONGLONG value) {
  // Column 0 is stored as the row's text and feeds the index, so it takes the formatted string.
  // Kind kText carries no number and ends as an empty text.
  if (kind == LayoutValue::kText || column == 0) {
    SetText(id, column, FormatValue(kind, value));
    return;
  }
  auto guard = WriteLock();
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return;
  SLayoutCell& cell = Cell(id, column);
  cell.text.Empty();
  cell.kind = kind;
  cell.value = value;
  Notify([id, column](ILayoutObserver* o) { o->OnRowChanged(id, column); });
}

// Fills columns 1 to 5 in one call. A null priority leaves column 4 as it was. An empty source
// does not create column 5 but does clear one that is already there.
void CLayoutModel::SetDataColumns(LayoutRowId id, ULONGLONG bytes, time_t date, LONG attributes, const LONG* priority,
                                  CString source) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  SLayoutRow& row = Row(id);
  if (row.cells.empty()) {
    // Nothing else set on the columns: they are kept in one block.
    if (!row.data) row.data = std::make_unique<SLayoutDataCells>();
    SLayoutDataCells& data = *row.data;
    data.bytes = static_cast<LONGLONG>(bytes);
    data.date = static_cast<LONGLONG>(date);
    data.attributes = attributes;
    data.attributeImage = iconBase + LayoutIcon::kAttribute;
    if (priority != nullptr) {
      data.priority = *priority;
      data.priorityShown = true;
    }
    if (data.sourceShown || !source.IsEmpty()) {
      data.source = std::move(source);
      data.sourceShown = true;
    }
  } else {
    // The row already has single cells, so they are overwritten one by one. Other properties of a
    // cell, such as its colour and edit mode, are kept.
    auto value = [this, id](int column, LayoutValue kind, LONGLONG v) {
      SLayoutCell& cell = Cell(id, column);
      cell.text.Empty();
      cell.kind = kind;
      cell.value = v;
    };
    value(1, LayoutValue::kSize, static_cast<LONGLONG>(bytes));
    value(2, LayoutValue::kDate, static_cast<LONGLONG>(date));
    value(3, LayoutValue::kAttributes, attributes);
    Cell(id, 3).image = iconBase + LayoutIcon::kAttribute;
    if (priority != nullptr) value(4, LayoutValue::kNumber, *priority);
    if (SLayoutCell held; FindCell(id, 5, held) != nullptr || !source.IsEmpty()) {
      SLayoutCell& cell = Cell(id, 5);
      cell.text = std::move(source);
      cell.kind = LayoutValue::kText;
    }
  }
  // Saves the loop when nobody listens, as during a large load.
  if (m_observers.empty()) return;
  for (int column = 1; column <= 5; ++column) {
    // An untouched priority is not reported; column 5 is reported even when it stays empty.
    if (column == 4 && priority == nullptr) continue;
    Notify([id, column](ILayoutObserver* o) { o->OnRowChanged(id, column); });
  }
}

// Looks only at cells. The row's main icon is separate, even for column 0, and is set by
// SetImages.
int CLayoutModel::CellImage(LayoutRowId id, int column) const {
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return -1;
  SLayoutCell held;
  const SLayoutCell* cell = FindCell(id, column, held);
  return cell != nullptr ? cell->image : -1;
}

void CLayoutModel::SetCellImage(LayoutRowId id, int column, int image) {
  auto guard = WriteLock();
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return;
  // An image of -1 means none, so setting it on a column that holds nothing needs no cell.
  // SetEditMode with 0 and SetTextColor with 0xFFFFFFFF work the same way.
  if (SLayoutCell held; FindCell(id, column, held) != nullptr || image != -1) Cell(id, column).image = image;
  Notify([id, column](ILayoutObserver* o) { o->OnRowChanged(id, column); });
}

BYTE CLayoutModel::EditMode(LayoutRowId id, int column) const {
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return 0;
  SLayoutCell held;
  const SLayoutCell* cell = FindCell(id, column, held);
  return cell != nullptr ? cell->editMode : 0;
}

// Unlike the other column setters it does not call the observers.
void CLayoutModel::SetEditMode(LayoutRowId id, int column, BYTE mode) {
  auto guard = WriteLock();
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return;
  if (SLayoutCell held; FindCell(id, column, held) != nullptr || mode != 0) Cell(id, column).editMode = mode;
}

COLORREF CLayoutModel::TextColor(LayoutRowId id, int column) const {
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return 0xFFFFFFFFu;
  SLayoutCell held;
  const SLayoutCell* cell = FindCell(id, column, held);
  return cell != nullptr ? cell->textColor : 0xFFFFFFFFu;
}

void CLayoutModel::SetTextColor(LayoutRowId id, int column, COLORREF color) {
  auto guard = WriteLock();
  if (!IsRow(id) || column < 0 || column >= kLayoutColumns) return;
  if (SLayoutCell held; FindCell(id, column, held) != nullptr || color != 0xFFFFFFFFu)
    Cell(id, column).textColor = color;
  Notify([id, column](ILayoutObserver* o) { o->OnRowChanged(id, column); });
}

void CLayoutModel::SetImages(LayoutRowId id, int image, int selectedImage) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  Row(id).image = image;
  Row(id).selectedImage = selectedImage;
  Notify([id](ILayoutObserver* o) { o->OnRowChanged(id, -1); });
}

void CLayoutModel::SetState(LayoutRowId id, UINT state, UINT mask) {
  auto guard = WriteLock();
  if (!IsRow(id)) return;
  // Only the bits in the mask change: state 5 with mask 4 and new state 0 becomes 1.
  Row(id).state = (Row(id).state & ~mask) | (state & mask);
  Notify([id](ILayoutObserver* o) { o->OnRowChanged(id, -1); });
}

// Compares without regard to the case of a to z. The hash narrows the search and SameUpperKey
// confirms each hit.
LayoutRowId CLayoutModel::FindChildByText(LayoutRowId parent, const CString& text) const {
  if (parent != 0 && !IsRow(parent)) return 0;
  const SLayoutRow& p = Row(parent);
  if (p.first == 0) return 0;
  LayoutRowId found = 0;
  size_t hits = 0;
  ChildIndexOf(parent).byText.ForEach(UpperKeyHash(text.View()), [&](LayoutRowId row) {
    if (!SameUpperKey(Row(row).text.View(), text.View())) return;
    found = row;
    ++hits;
  });
  // The index has no sibling order. One hit needs none, so the slower walk is left to duplicates.
  if (hits <= 1) return found;
  // Several equal texts: the first in sibling order.
  for (LayoutRowId c = p.first; c != 0; c = Row(c).next) {
    if (SameUpperKey(Row(c).text.View(), text.View())) return c;
  }
  return found;
}

// Searches the ISO names of the parent's children, not the shown texts. `skip` leaves out one row,
// so a row can be checked against its siblings without finding itself. The top level and an empty
// name give 0.
LayoutRowId CLayoutModel::FindSiblingByName(LayoutRowId parent, const CString& name, LayoutRowId skip) const {
  if (parent == 0 || !IsRow(parent) || name.IsEmpty()) return 0;
  const SLayoutRow& p = Row(parent);
  if (p.first == 0) return 0;
  LayoutRowId found = 0;
  size_t hits = 0;
  ChildIndexOf(parent).byIso.ForEach(UpperKeyHash(name.View()), [&](LayoutRowId row) {
    if (row == skip || !IsoKeyIs(row, name.View())) return;
    found = row;
    ++hits;
  });
  if (hits <= 1) return found;
  // Several siblings share the name: the walk finds the first in sibling order, again without
  // `skip`.
  for (LayoutRowId c = p.first; c != 0; c = Row(c).next) {
    if (c != skip && IsoKeyIs(c, name.View())) return c;
  }
  return found;
}

// An audio block has 2352 bytes, a data block 2048. 100 blocks give 229 KB as audio, rounded down,
// and 200 KB as data. Widening first matters, as 2352 times about 1.8 million blocks already
// exceeds 32 bits.
ULONGLONG CLayoutModel::BlocksToKB(DWORD blocks) const {
  if (layoutMode == LayoutMode::kAudio) return static_cast<ULONGLONG>(blocks) * 2352 / 1024;
  return static_cast<ULONGLONG>(blocks) * 2;
}

// Gives the path of the folder that holds the row, without the row's own name. An item in Old, in
// Docs, in a data track gives "\Docs\Old\"; one directly in the track gives "\".
CString CLayoutModel::GetItemPath(LayoutRowId row) const {
  // The names of the ancestors up to the first structural one, top-down;
  // no length limit.
  std::vector<CString> names;
  const int base = iconBase;
  for (LayoutRowId p = Parent(row); p != 0; p = Parent(p)) {
    // Structural rows are told by their icon, not their record. Giving a folder one of these icons
    // would cut the paths of all items below it.
    int icon = Image(p) - base;
    if (icon == LayoutIcon::kRoot || icon == LayoutIcon::kDataTrack || icon == LayoutIcon::kImportedTrack ||
        icon == LayoutIcon::kSession || icon == LayoutIcon::kSessionOther) {
      break;
    }
    names.push_back(Text(p, 0));
  }
  CString path = "\\";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += *it;
    path += "\\";
  }
  return path;
}

// Answers the part after the last backslash and sets the depth to the number of backslashes:
// "C:\Docs\Old" gives "Old" and 2. A drive root such as "C:\" comes back whole with depth 1, and a
// name without a backslash has depth 0.
CString CLayoutModel::SplitFolderPath(const CString& path, int& depth) {
  if ((path.GetLength() == 3 && (path.Find(':') >= 0 || path.Find('\\') >= 0)) || path == "\\") {
    depth = 1;
    return path;
  }
  depth = 0;
  for (int i = 0; i < path.GetLength(); ++i) {
    if (path[i] == '\\') ++depth;
  }
  int last = path.ReverseFind('\\');
  return last < 0 ? path : path.Mid(last + 1);
}

// A fixed date set for the layout wins over the file's own time, even if there is none. Without
// either the answer is 0.
time_t CLayoutModel::GetItemDate(const FILETIME* time) const {
  if (fixedFileDate != 0) return fixedFileDate;
  if (time == nullptr) return 0;
  // Times before 1970 or past the year 3000 cannot be shown.
  CTime t(*time);
  if (!CTime::IsValidFILETIME(*time) || t.GetTime() < 0 || t.GetTime() > 32503680000LL) {
    return CTime(2000, 1, 1, 0, 0, 0).GetTime();
  }
  return static_cast<time_t>(t.GetTime());
}

namespace {

bool IsOneOf(const FSItemInfo* r, std::initializer_list<const char*> tags) {
  for (const char* t : tags) {
    if (r->NameField == t) return true;
  }
  return false;
}

}  // namespace

// Adds to the caller's counters without clearing them, so several branches can be summed. Mode 0
// adds the size of each data record, folders included; other modes add and count files only, and
// mode 1 also counts data tracks.
void CLayoutModel::SumItemSizes(LayoutRowId row, ULONGLONG& total, int mode, DWORD& tracks, DWORD& files) const {
  if (!IsRow(row)) return;
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    // Children are pushed before the record is tested, so rows that are skipped themselves still
    // have their contents summed.
    for (LayoutRowId c = LastChild(r); c != 0; c = PrevSibling(c)) pending.push_back(c);
    const FSItemInfo* rec = Record(r);
    if (rec == nullptr) continue;
    if (IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackAudio})) continue;
    if (rec->NameField == FSNodeTag::kTrackData) {
      if (mode == 1 && rec->Data != nullptr) ++tracks;
      continue;
    }
    if (rec->Data == nullptr) continue;
    if (mode == 0) {
      total += rec->Data->ByteSize;
    } else if (!rec->IsFolder()) {
      total += rec->Data->ByteSize;
      ++files;
    }
  }
}

// Writes the total size of its files into each folder of the branch. Every row hands its sum to
// its parent through `sums`: if B holds 5 bytes and lies in A beside a file of 10, B shows 5 and A
// 15.
void CLayoutModel::UpdateSizeColumns(LayoutRowId row) {
  if (!IsRow(row) || m_rowCount <= 1) return;
  auto guard = WriteLock();
  // Post-order walk: a row's children are summed before the row itself.
  struct SStep {
    LayoutRowId row;
    bool childrenDone;
  };
  std::vector<SStep> pending{{row, false}};
  std::unordered_map<LayoutRowId, ULONGLONG> sums;
  std::vector<std::pair<LayoutRowId, ULONGLONG>> folders;
  while (!pending.empty()) {
    SStep step = pending.back();
    pending.pop_back();
    const FSItemInfo* rec = Record(step.row);
    if (!step.childrenDone) {
      // Goes back under its children, so it comes up again only when all of them are done.
      pending.push_back({step.row, true});
      for (LayoutRowId c = LastChild(step.row); c != 0; c = PrevSibling(c)) pending.push_back({c, false});
      continue;
    }
    ULONGLONG bytes = 0;
    const auto own = sums.find(step.row);
    if (own != sums.end()) {
      bytes = own->second;
      // All children have reported by now, so the entry is dropped and the map stays small.
      sums.erase(own);
    }
    const bool structural = rec == nullptr || IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession,
                                                            FSNodeTag::kTrackData, FSNodeTag::kTrackAudio});
    // A folder's own ByteSize is left out; only files count.
    if (rec != nullptr && rec->Data != nullptr && !structural && !rec->IsFolder()) bytes += rec->Data->ByteSize;
    if (!structural && rec->Audio == nullptr && rec->IsFolder()) folders.emplace_back(step.row, bytes);
    // The start row passes nothing on, because its parent is not part of the walk.
    if (step.row != row) sums[Parent(step.row)] += bytes;
  }
  // Written after the walk, so observers are first called when all sums are known.
  for (const auto& [folder, bytes] : folders) SetValueText(folder, 1, LayoutValue::kSize, static_cast<LONGLONG>(bytes));
}

// Fills the size column of files only; folders get theirs from UpdateSizeColumns.
void CLayoutModel::UpdateDataSizeColumns(LayoutRowId row) {
  if (!IsRow(row)) return;
  auto guard = WriteLock();
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    const LayoutRowId r = pending.back();
    pending.pop_back();
    for (LayoutRowId c = LastChild(r); c != 0; c = PrevSibling(c)) pending.push_back(c);
    const FSItemInfo* rec = Record(r);
    if (rec == nullptr || rec->Data == nullptr || rec->IsFolder()) continue;
    if (IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackData, FSNodeTag::kTrackAudio})) continue;
    SetValueText(r, 1, LayoutValue::kSize, static_cast<LONGLONG>(rec->Data->ByteSize));
  }
}

// Joins the letters of the set bits with dashes: a hidden folder gives "D-H", and no known bit
// gives an empty string.
CString CLayoutModel::FormatAttributeLetters(LONG a) {
  CString out;
  auto add = [&out](const char* letter) {
    if (!out.IsEmpty()) out += "-";
    out += letter;
  };
  if (a & FSItemKind::kFolder) add("D");
  if (a & FSItemKind::kReadOnly) add("R");
  if (a & FSItemKind::kArchive) add("A");
  if (a & FSItemKind::kHidden) add("H");
  if (a & FSItemKind::kSystem) add("S");
  return out;
}

CString CLayoutModel::FormatAttributes(LONG a) {
  CString out;
  // The same order as in FormatAttributeLetters, so the text ids do not simply rise. The texts are
  // joined as loaded, without a separator.
  const std::pair<LONG, UINT> parts[] = {{FSItemKind::kFolder, 6112},
                                         {FSItemKind::kReadOnly, 6113},
                                         {FSItemKind::kArchive, 6115},
                                         {FSItemKind::kHidden, 6114},
                                         {FSItemKind::kSystem, 6116}};
  for (const auto& [bit, text] : parts) {
    if (a & bit) {
      CString s;
      s.LoadString(text);
      out += s;
    }
  }
  return out;
}

// Converts minutes, seconds and frames to frames, with 75 frames to a second and 4500 to a minute:
// "01:02:03" gives 4500 + 150 + 3 = 4653. Seconds and frames are located from the end. Texts under
// five characters give 0, as n - 5 would be negative.
DWORD CLayoutModel::ParseMsf(const CString& text) {
  if (text.GetLength() < 5) return 0;
  auto two = [&text](int at) { return static_cast<DWORD>(atoi(std::string(text.View().substr(at, 2)).c_str())); };
  const int n = text.GetLength();
  return two(0) * 4500 + two(n - 5) * 75 + two(n - 2);
}

void CLayoutModel::ExpandBranch(LayoutRowId row, BOOL expand) {
  auto guard = WriteLock();
  if (!IsRow(row)) return;
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    SetState(r, expand ? kRowExpanded : 0, kRowExpanded);
    for (LayoutRowId c = FirstChild(r); c != 0; c = NextSibling(c)) pending.push_back(c);
  }
}

// Hidden session records are left alone, the model's own being deleted in the destructor. The
// row's pointer is cleared first, so it never points to a freed record.
void CLayoutModel::FreeOne(LayoutRowId r) {
  FSItemInfo* rec = Record(r);
  if (rec == nullptr || rec == m_hiddenSession || rec->Kind == FSItemKind::kHiddenSession) return;
  Row(r).record = nullptr;
  FreeItemRecords(rec);
}

// Frees the records of the row, its following siblings and everything below them. The rows stay,
// and the totals are not adjusted, which is the difference from DeleteItemTree.
void CLayoutModel::FreeRecords(LayoutRowId row) {
  auto guard = WriteLock();
  // Children first, for the row and its following siblings.
  std::vector<std::pair<LayoutRowId, bool>> pending;
  for (LayoutRowId s = row; IsRow(s); s = NextSibling(s)) pending.emplace_back(s, false);
  // The stack gives back the last entry first, so the reversal makes the first sibling come first.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    auto [r, expanded] = pending.back();
    pending.pop_back();
    if (expanded) {
      FreeOne(r);
      continue;
    }
    // Pushed again below its children, marked as expanded, so its own record is freed after
    // theirs.
    pending.emplace_back(r, true);
    for (LayoutRowId c = LastChild(r); c != 0; c = PrevSibling(c)) pending.emplace_back(c, false);
  }
}

// The kept answer is per thread, so it needs no lock, and it serves all models on that thread.
// `known` tells "nothing looked up yet" from a real look-up of an empty folder name.
int CLayoutModel::DriveIndex(const CString& sourceFolder) {
  // Rows of one folder follow each other: the last folder's answer is kept
  // (looking a disc's drive up reads the system's mount table).
  thread_local CString lastFolder;
  thread_local int lastIndex = 26;
  thread_local bool known = false;
  if (known && sourceFolder == lastFolder) return lastIndex;
  lastFolder = sourceFolder;
  lastIndex = static_cast<int>(SourceDriveIndex(sourceFolder));
  known = true;
  return lastIndex;
}

// Adds a new row's record to the totals; DeleteItemTree takes it out again, so a change to what
// counts here has to be made there too. Structural rows do not count, and folders only raise the
// folder count.
void CLayoutModel::CountAddedRow(const FSItemInfo* rec, BOOL countDrive) {
  auto guard = WriteLock();
  if (rec == nullptr) return;
  if (IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackData, FSNodeTag::kCluster,
                    FSNodeTag::kWriter})) {
    return;
  }
  if (rec->IsFolder()) {
    ++totals.folderCount;
    return;
  }
  if (rec->Data != nullptr) {
    // Only items with DiscAddress -1 add to the byte totals. The others still count as files.
    if (rec->Data->DiscAddress == -1) {
      totals.totalBytes += rec->Data->ByteSize;
      if (rec->Data->BufferContent) {
        totals.bufferBytes += rec->Data->ByteSize;
        ++totals.bufferFiles;
      }
    }
    if (countDrive) ++totals.driveCounts[DriveIndex(rec->SourceFolder)];
  } else {
    // An item that is not a folder and has no data part counts as an audio track, and as a file as
    // well.
    ++totals.audioTracks;
  }
  ++totals.fileCount;
}

// Frees the records of a branch and takes them out of the totals, but leaves the rows for
// DeleteRow. `count` applies to the given row only; everything below it is always counted. The
// answer is 0 in every case.
int CLayoutModel::DeleteItemTree(LayoutRowId row, BOOL count) {
  auto guard = WriteLock();
  if (!IsRow(row) || m_rowCount <= 1) return 0;
  std::vector<std::pair<LayoutRowId, BOOL>> pending{{row, count}};
  while (!pending.empty()) {
    auto [r, c] = pending.back();
    pending.pop_back();
    for (LayoutRowId ch = LastChild(r); ch != 0; ch = PrevSibling(ch)) pending.emplace_back(ch, TRUE);
    FSItemInfo* rec = Record(r);
    if (rec == nullptr) continue;
    if (!IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackData, FSNodeTag::kCluster,
                       FSNodeTag::kWriter})) {
      if (rec->IsFolder()) {
        if (totals.folderCount > 0) --totals.folderCount;
      } else {
        if (rec->Data != nullptr && c) {
          if (rec->Data->DiscAddress == -1) {
            // Never takes off more than is there, so a sum cannot wrap below zero.
            totals.totalBytes -= std::min(totals.totalBytes, rec->Data->ByteSize);
            if (rec->Data->BufferContent) {
              totals.bufferBytes -= std::min(totals.bufferBytes, rec->Data->ByteSize);
              if (totals.bufferFiles > 0) --totals.bufferFiles;
            }
            if (totals.totalBytes >= 5000000) {
              // fetch_add answers the value before the addition, so the refresh runs at 0, 15, 30
              // and so on: at the first such deletion and then at every fifteenth.
              DWORD n = s_capacityCounter.fetch_add(1);
              if (n % 15 == 0 && capacityRefresh) capacityRefresh(90, FALSE);
            }
          }
          DWORD& drive = totals.driveCounts[DriveIndex(rec->SourceFolder)];
          if (drive > 0) --drive;
        } else if (rec->Data == nullptr && c) {
          if (totals.audioTracks > 0) --totals.audioTracks;
        }
        if (totals.fileCount > 0) --totals.fileCount;
        // The priority row goes while its record still exists.
        if (rec->Audio == nullptr && rec->Data != nullptr && rec->Data->PriorityRow != 0 && c && priorityRowDeleted) {
          priorityRowDeleted(rec->Data->PriorityRow);
        }
      }
    }
    // The model keeps this record until its destructor, so the row may go on pointing to it.
    if (rec == m_hiddenSession) continue;
    Row(r).record = nullptr;
    FreeItemRecords(rec);
  }
  return 0;
}

// Visits the records of the row, its following siblings and their branches, parents before
// children and in sibling order. A record that is passed over does not hide its children, which
// are already on the stack by then. No lock is taken here.
void CLayoutModel::SaveItemObjects(LayoutRowId row, const std::function<void(FSItemInfo*)>& visit) const {
  std::vector<LayoutRowId> pending;
  for (LayoutRowId s = row; IsRow(s); s = NextSibling(s)) pending.push_back(s);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    for (LayoutRowId c = LastChild(r); c != 0; c = PrevSibling(c)) pending.push_back(c);
    FSItemInfo* rec = Record(r);
    if (rec == nullptr) continue;
    if (IsOneOf(rec, {FSNodeTag::kCluster, FSNodeTag::kWriter}) || rec->IsGenerated() ||
        rec->Kind == FSItemKind::kHiddenSession) {
      continue;
    }
    visit(rec);
  }
}

// Writes the date column again for files and folders alike; GetItemDate puts fixedFileDate first,
// so a changed fixed date reaches the whole branch.
void CLayoutModel::RefreshDates(LayoutRowId row) {
  auto guard = WriteLock();
  if (!IsRow(row)) return;
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    for (LayoutRowId c = FirstChild(r); c != 0; c = NextSibling(c)) pending.push_back(c);
    const FSItemInfo* rec = Record(r);
    if (rec == nullptr || rec->Data == nullptr) continue;
    if (IsOneOf(rec, {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackData, FSNodeTag::kTrackAudio})) continue;
    SetValueText(r, 2, LayoutValue::kDate, GetItemDate(&rec->Data->LastWriteTime));
  }
}

// The text CdxCTime2CString gives with date and time, from one conversion
// to local time instead of one per field (a layout fills this column for
// every row it adds or loads).
CString FormatLayoutDate(time_t t) {
  struct tm local {};
  const bool known = CTime(static_cast<LONGLONG>(t)).GetLocalTm(&local) != nullptr;
  // If the conversion fails, the fields become 65535, which is no valid date. The buffers start
  // zeroed, so a format call that refuses it leaves an empty string.
  auto field = [known](int value) { return static_cast<WORD>(known ? value : -1); };
  SYSTEMTIME st = {};
  // The C fields count years from 1900 and months from 0: January 2000 arrives as 100 and 0.
  st.wYear = field(local.tm_year + 1900);
  st.wMonth = field(local.tm_mon + 1);
  st.wDay = field(local.tm_mday);
  st.wDayOfWeek = static_cast<WORD>(known ? local.tm_wday : -2);
  st.wHour = field(local.tm_hour);
  st.wMinute = field(local.tm_min);
  st.wSecond = field(local.tm_sec);
  char date[32] = {};
  char clock[32] = {};
  // The user's locale looked up once for both halves.
  const LCID user = GetUserDefaultLCID();
  // LOCALE_NOUSEROVERRIDE takes the locale's standard format and ignores the user's own changes to
  // it.
  GetDateFormat(user, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, &st, nullptr, date, sizeof(date));
  GetTimeFormat(user, LOCALE_NOUSEROVERRIDE, &st, nullptr, clock, sizeof(clock));
  CString text = date;
  text += " ";
  text += clock;
  return text;
}

// Makes a structural row together with its record; `icon` is an offset from iconBase. Answers 0 if
// the row could not be inserted.
LayoutRowId CLayoutModel::AddNode(LayoutRowId parent, LayoutRowId after, UINT textId, int icon, const char* tag,
                                  LONG kind) {
  CString text;
  text.LoadString(textId);
  auto* rec = new FSItemInfo;
  rec->Assign(tag, kind, CString(), 0, CString());
  LayoutRowId row = InsertRow(parent, after, text, iconBase + icon, iconBase + icon, rec);
  if (row == 0) {
    // No row took the record, so it has to be freed here.
    delete rec;
    return 0;
  }
  // Set only after the insertion, so observers of OnRowInserted do not see it yet.
  rec->ParentRow = parent;
  return row;
}

void CLayoutModel::InitLayout() {
  auto guard = WriteLock();
  // The root is made only if there is none, so a second call keeps the tree and just resets the
  // boot values. DeleteRow clears the slot, so a root is made again after DeleteAllRows.
  if (nodeSlots[0] == 0) {
    auto* rec = new FSItemInfo;
    rec->Assign(FSNodeTag::kRoot, FSItemKind::kFolder, "\\", 0, CString());
    nodeSlots[0] = InsertRow(0, kInsertLast, CString("\\"), iconBase + LayoutIcon::kRoot, iconBase + LayoutIcon::kRoot,
                             rec);
  }
  boot.BootSource = "A:";
  boot.CatalogName.LoadString(7458);
  boot.BootMediaType = 2;
  boot.LoadSegment = 1984;
  boot.SectorCount = 1;
  boot.ImageSize = 3000000;
  boot.Stored = 1;
  bootConfirmed = 0;
}

// Adds a session with a data track at the end and keeps them in slots 3 and 4; slots 1 and 2 stay
// with the first session. Slot 0 must hold the root, so InitLayout has to run before.
void CLayoutModel::AppendDataSession() {
  auto guard = WriteLock();
  nodeSlots[3] = AddNode(nodeSlots[0], kInsertLast, 6063, LayoutIcon::kSession, FSNodeTag::kSession,
                         FSItemKind::kSession);
  nodeSlots[4] = AddNode(nodeSlots[3], kInsertLast, 6065, LayoutIcon::kDataTrack, FSNodeTag::kTrackData,
                         FSItemKind::kDataTrack);
  layoutMode = LayoutMode::kTwoSessions;
}

void CLayoutModel::InsertFirstSession() {
  auto guard = WriteLock();
  // The present session and its track move to slots 3 and 4 before slot 1 is overwritten; in the
  // other order their ids would be lost.
  nodeSlots[3] = nodeSlots[1];
  nodeSlots[4] = nodeSlots[2];
  // The new session goes right after the anchor row, or to the front if none is set. DeleteRow
  // clears the anchor along with its row.
  LayoutRowId after = firstSessionAnchor != 0 ? firstSessionAnchor : kInsertFirst;
  nodeSlots[1] = AddNode(nodeSlots[0], after, 6063, LayoutIcon::kSessionOther, FSNodeTag::kSession,
                         FSItemKind::kSessionOther);
  // The new session starts without a data track.
  nodeSlots[2] = 0;
  layoutMode = LayoutMode::kTwoSessions;
}

void CLayoutModel::InsertLeadingDataTrack() {
  auto guard = WriteLock();
  // The row from slot 2 moves to slot 3 here, as slot 2 takes the new data track at the front of
  // the session.
  nodeSlots[3] = nodeSlots[2];
  nodeSlots[2] = AddNode(nodeSlots[1], kInsertFirst, 6065, LayoutIcon::kDataTrack, FSNodeTag::kTrackData,
                         FSItemKind::kDataTrack);
  // With a data track in it the session changes its type, so icon and record kind are switched
  // together.
  SetImages(nodeSlots[1], iconBase + LayoutIcon::kSession, iconBase + LayoutIcon::kSession);
  if (FSItemInfo* s = Record(nodeSlots[1])) s->Kind = FSItemKind::kSession;
  layoutMode = LayoutMode::kMixed;
}
