// Video CD 2.0 and Super Video CD authoring: registers MPEG sequences,
// segment play items and CD-DA tracks, groups them into play lists and
// selection lists, keeps the album data, and writes the control files
// (INFO, ENTRIES, PSD, LOT and, on a Super Video CD, SEARCH.DAT and
// TRACKS.SVD) with the folder tree that the Video CD layout source lays
// out. Multi-byte numbers in the control files are big-endian; addresses
// are BCD minute, second, frame.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/medium.h"
#include "image/dvd_authoring.h"
#include "image/node_tree.h"
#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// The value is kept in each SCdaItem as its type, where CdaFileMPEG is the default, so 0 is a real
// file type and can't stand for "not set".
enum ECdaFileType { CdaFileMPEG = 0, CdaFileSegment = 1, CdaFileCDDA = 2 };
enum ECdaRestrictionCategory { CdaRestriction0 = 0, CdaRestriction1, CdaRestriction2, CdaRestriction3 };
// This flag and the track flag below are set together by CCdaAlbum::SetNextVolume but read back
// through two separate getters.
enum ECdaNextVolumeListID { CdaNextVolumeListOff = 0, CdaNextVolumeListOn = 1 };
enum ECdaNextVolumeTrack { CdaNextVolumeTrackOff = 0, CdaNextVolumeTrackOn = 1 };

// Error numbers of the authoring objects.
enum : DWORD {
  // The numbers are explicit and have gaps (22, 29, 31 and 37, then a jump from 38 to 262), so a
  // new error needs its own free number. Zero stays out of the list because the m_lastError
  // members start at 0.
  kCdaErrNotFound = 1,
  kCdaErrMpegInfo = 2,
  kCdaErrPictureSize = 3,
  kCdaErrMpegVersion = 4,
  kCdaErrEntryArgs = 5,
  kCdaErrTracksFull = 6,
  kCdaErrSegmentsFull = 7,
  kCdaErrEntriesFull = 8,
  kCdaErrVideoBitRate = 9,
  kCdaErrEntryPresent = 10,
  kCdaErrAudioBitRate = 11,
  kCdaErrSamplingRate = 12,
  kCdaErrEmphasis = 13,
  kCdaErrAudioLayer = 14,
  kCdaErrDualChannel = 15,
  kCdaErrPlayListFull = 16,
  kCdaErrSelection = 17,
  kCdaErrNoTrack = 18,
  kCdaErrNoFirstList = 19,
  kCdaErrNoItem = 20,
  kCdaErrNoList = 21,
  kCdaErrCddaOnSvcd = 23,
  kCdaErrNotTrack = 24,
  kCdaErrNoVideo = 25,
  kCdaErrStillSequence = 26,
  kCdaErrChapterTime = 27,
  kCdaErrMemory = 28,
  kCdaErrPictureTemp = 30,
  kCdaErrPicture = 32,
  kCdaErrInMenu = 33,
  kCdaErrOpen = 34,
  kCdaErrNoSource = 35,
  kCdaErrSourceType = 36,
  kCdaErrMediaInfo = 38,
  kCdaErrTempName = 262,
};

// Picture conversion parameters (conversion is not available).
struct SAUTHORING_PIC2MPEG {
  // The array has a fixed size, so a path can have at most 259 characters plus its terminator.
  char source[260];
  DWORD width, height, norm;
};

// Where a new item comes from.
struct SAUTHORING_ITEMSOURCE {
  DWORD type;  // 0 file, 1 file to convert, 2 file used when valid, 3 bitmap, 4 raw picture, 5 item key
  // The struct holds bare pointers and releases nothing, so path, conversion and data must stay
  // valid until the call that receives the struct returns.
  LPCSTR path;
  const SAUTHORING_PIC2MPEG* conversion;
  const void* data;
  DWORD dataSize;
  DWORD key;
};

// Blocks that a stream of `seconds` takes at the given rates (kbit/s).
QEL_EXPORT DWORD GetEstimateBlocksFromTime(double seconds, DWORD videoKbps, BYTE audioCount, const DWORD* audioKbps);

// The files of the disc: source path, folder and name on the disc.
class QEL_EXPORT CCdaAuthoringFiles {
 public:
  // A node of a singly linked list that carries its text in place. Each of the three strings has
  // room for 259 characters and a terminator.
  struct authoring_file {
    char source[260];
    char folder[260];
    char name[260];
    authoring_file* next;
  };

  CCdaAuthoringFiles() = default;
  // Copying is disabled because the destructor runs DeleteAll on a raw chain; a member-wise copy
  // would leave two objects releasing the same nodes.
  CCdaAuthoringFiles(const CCdaAuthoringFiles&) = delete;
  CCdaAuthoringFiles& operator=(const CCdaAuthoringFiles&) = delete;
  ~CCdaAuthoringFiles() { DeleteAll(); }

  BOOL Add(LPCSTR source, LPCSTR folder, LPCSTR name);
  // The class has only a head pointer and a count, so reaching an index means following next from
  // the first node. A loop over all indexes therefore takes quadratic time; follow next instead
  // when the list can be long.
  const authoring_file* GetAt(DWORD index) const;
  DWORD GetSize() const { return m_count; }
  void DeleteAll();

 private:
  authoring_file* m_first = nullptr;
  // Must change together with the chain at m_first, since GetSize reports this number without
  // walking the nodes.
  DWORD m_count = 0;
};

// A list of existing files.
class QEL_EXPORT CCdaFileList {
 public:
  // The constructor is private, so outside code obtains a list here and gives it back through
  // Destroy.
  static CCdaFileList* Create();
  void Destroy();
  BOOL AddFile(LPCSTR path);
  // The text belongs to the list, so don't use the pointer after Destroy.
  LPCSTR GetFile(DWORD index);
  DWORD GetTotFiles() const { return static_cast<DWORD>(m_files.size()); }
  DWORD GetLastError() const { return m_lastError; }

 private:
  CCdaFileList() = default;
  std::vector<CString> m_files;
  DWORD m_lastError = 0;
};

// CCdaAlbum and both list classes hold a CCdaCore pointer before that class is defined, and
// CCdaCore in turn names them as friends, so the names are declared ahead.
class CCdaCore;
class CCdaPlayList;
class CCdaSelectionList;

// The album fields of the INFO file.
class QEL_EXPORT CCdaAlbum {
 public:
  explicit CCdaAlbum(CCdaCore* core) : m_core(core) {}
  void SetAlbumIdentification(LPCSTR text);
  CString GetAlbumIdentification() const;
  void SetNumberOfVolumes(WORD count);
  WORD GetNumberOfVolumes() const;
  void SetVolumeID(WORD number);
  WORD GetVolumeID() const;
  void SetNextVolume(ECdaNextVolumeListID list, ECdaNextVolumeTrack track);
  ECdaNextVolumeListID GetNextVolumeListID() const;
  ECdaNextVolumeTrack GetNextVolumeTrack() const;
  void SetAlbumCategory(ECdaRestrictionCategory category);
  ECdaRestrictionCategory GetAlbumCategory() const;

 private:
  // The only member: the album has no storage of its own for the fields it sets and reads, so the
  // core must outlive it.
  CCdaCore* m_core;
};

class QEL_EXPORT CCdaPlayList {
 public:
  DWORD AddItem(ECdaFileType type, LPCSTR path);
  DWORD AddItemEx(const SAUTHORING_ITEMSOURCE& source, ECdaFileType type);
  DWORD AddItem(DWORD key);
  DWORD AddPictureItem(LPCSTR path, const SAUTHORING_PIC2MPEG* conversion);
  DWORD AddChapter(DWORD key, BYTE minute, BYTE second, BYTE frame);
  BOOL RemoveItem(DWORD key);
  BOOL SetNextListID(WORD list);
  BOOL SetPreviousListID(WORD list);
  BOOL SetReturnListID(WORD list);
  // Returns the list number, not the offset that the descriptor carries on the disc.
  WORD GetNextListID() const { return m_next; }
  WORD GetPreviousListID() const { return m_previous; }
  WORD GetReturnListID() const { return m_return; }
  void SetPlayingTime(WORD time);
  WORD GetPlayingTime() const;
  void SetPlayItemWaitTime(BYTE wait) { m_bytes[12] = wait; }
  BYTE GetPlayItemWaitTime() const { return m_bytes[12]; }
  void SetAutoPauseWaitTime(BYTE wait) { m_bytes[13] = wait; }
  BYTE GetAutoPauseWaitTime() const { return m_bytes[13]; }
  WORD GetListID() const;
  DWORD GetTotItems() const { return m_bytes[1]; }
  WORD GetItem(DWORD slot) const;
  DWORD GetLastError() const { return m_lastError; }
  // The descriptor in its disc form (offsets as last computed).
  const BYTE* GetPlayListArray() const { return m_bytes; }

 private:
  friend class CCdaCore;
  friend class CCdaAuthoring;
  // Private, so play lists are made by the two friend classes and not directly by callers.
  explicit CCdaPlayList(CCdaCore* core);
  DWORD Fail(DWORD error);
  void SetItem(DWORD slot, WORD value);

  // A 14-byte header followed by two bytes for each of 255 items, 524 bytes in total. Byte 1 holds
  // the item count, so its largest value matches the room in the array; bytes 12 and 13 hold the
  // two wait times.
  BYTE m_bytes[14 + 2 * 255] = {};
  // Links are kept as list numbers because a descriptor's offset depends on the sizes of other
  // lists and can change as they grow. They have no initializer here, so the constructor has to
  // set all three.
  WORD m_next, m_previous, m_return;
  DWORD m_lastError = 0;
  CCdaCore* m_core;
};

class QEL_EXPORT CCdaSelectionList {
 public:
  DWORD AddSelection(BYTE number, WORD list, BYTE x, BYTE y, BYTE width, BYTE height);
  BOOL SetNextListID(WORD list, BYTE x = 0, BYTE y = 0, BYTE width = 0, BYTE height = 0);
  BOOL SetPreviousListID(WORD list, BYTE x = 0, BYTE y = 0, BYTE width = 0, BYTE height = 0);
  BOOL SetReturnListID(WORD list, BYTE x = 0, BYTE y = 0, BYTE width = 0, BYTE height = 0);
  // Takes no area, unlike the three setters above: m_areas has no place for a time-out.
  BOOL SetTimeoutListID(WORD list);
  void SetJumpTiming(BOOL flag);
  BOOL EnableNumeric(BOOL flag);
  void SetLoopCount(BYTE count);
  // Byte 17 is shared: the low seven bits are the loop count (0 to 127) and the top bit is the
  // jump timing. With 0x83 in it, this returns 3 and GetJumpTiming returns 1, so a change to
  // either value must keep the other's bits.
  BYTE GetLoopCount() const { return m_bytes[17] & 0x7F; }
  void SetWaitTime(BYTE wait) { m_bytes[16] = wait; }
  BYTE GetWaitTime() const { return m_bytes[16]; }
  BOOL IsEmpty() const;
  // Slots count from 0 while m_targets is indexed by selection number from 1, hence the added 1.
  // Slot 97 reads m_targets[98], the last element; slot 98 and above give 0.
  WORD GetSelectionListID(DWORD slot) const { return slot < 98 ? m_targets[slot + 1] : 0; }
  // Gives a writable pointer to the two bytes of a slot inside the descriptor: slot 3 is at byte
  // 20 + 6 = 26, and slot 97 ends the array at bytes 214 and 215. Larger slots give null, which
  // the caller must check.
  BYTE* GetSelectionOffset(DWORD slot) { return slot < 98 ? m_bytes + 20 + 2 * slot : nullptr; }
  WORD GetListID() const;
  DWORD GetTotSelections() const { return m_bytes[2]; }
  WORD GetDefaultOffset() const { return m_default; }
  BOOL IsNumericEnabled() const { return m_numeric; }
  BYTE GetJumpTiming() const { return m_bytes[17] >> 7; }
  DWORD GetLastError() const { return m_lastError; }
  const BYTE* GetSelectionListArray() const { return m_bytes; }
  const BYTE* GetAreas() const { return m_areas; }

 private:
  friend class CCdaCore;
  friend class CCdaAuthoring;
  CCdaSelectionList(CCdaCore* core, WORD playItem, BOOL defaultFlag);
  BOOL StoreArea(BYTE* area, BYTE x, BYTE y, BYTE width, BYTE height);

  BYTE m_bytes[20 + 2 * 98] = {};
  // Four bytes per area. The four fixed areas fill bytes 0 to 15, so the selection areas start at
  // byte 16, and 98 of them bring the array to 408 bytes.
  BYTE m_areas[4 * (4 + 98)] = {};  // previous, next, return, default, selections
  BOOL m_playItemSet = FALSE;
  BOOL m_numeric = FALSE;
  // Has 99 elements so that numbers 1 to 98 can index it directly; GetSelectionListID never reads
  // element 0.
  WORD m_targets[99] = {};  // by selection number
  WORD m_next, m_previous, m_return, m_timeout;
  WORD m_default = 0xFFFF;
  DWORD m_lastError = 0;
  CCdaCore* m_core;
};

// One registered file.
struct SCdaItem {
  // Identifies the item for FindItem, apart from playItem, which FindPlayItem looks up. Zero means
  // no item, as RegisterItem returns it on failure.
  DWORD key = 0;
  DWORD playItem = 0;
  DWORD sectors = 0;
  BOOL cdda = FALSE;
  BOOL inMenu = FALSE;
  DWORD firstSegment = 0;
  DWORD segments = 0;
  CString source;
  CString name;
  ECdaFileType type = CdaFileMPEG;
  BOOL pal = FALSE;
  DWORD entry = 0;  // entry-point items: the entry's index
};

// The state shared by the authoring object and its lists.
class QEL_EXPORT CCdaCore {
 public:
  CCdaCore(BOOL svcd, BOOL pal, CCdxLog* log, LPCSTR folder, DWORD options);
  ~CCdaCore();
  CCdaCore(const CCdaCore&) = delete;
  CCdaCore& operator=(const CCdaCore&) = delete;

  struct Entry {
    BYTE track;
    DWORD sectors;  // relative to the track's start until the layout is known
  };

  BOOL IsSVCD() const { return m_svcd; }
  BOOL IsPAL() const { return m_pal; }
  DWORD GetLastError() const { return m_lastError; }
  // Always returns FALSE, so a failing BOOL method can record its error and leave in one
  // statement.
  BOOL SetError(DWORD error) {
    m_lastError = error;
    return FALSE;
  }
  // Registers a file; the item's key, or 0 with the error set.
  DWORD RegisterItem(ECdaFileType type, LPCSTR path);
  // Items are stored by value in a vector, so don't keep the pointer across a call that registers
  // or removes items.
  SCdaItem* FindItem(DWORD key);
  SCdaItem* FindPlayItem(DWORD playItem);
  BOOL ListExists(WORD number) const;
  DWORD ListCount() const { return static_cast<DWORD>(m_lists.size()); }
  // The counter starts at 1, one ahead of the count: 1 means no tracks, and 4 means three.
  DWORD TrackCount() const { return m_trackCounter - 1; }
  // Entry table: the index, or -1 with the error set.
  int AddEntry(DWORD track, DWORD sectors);
  // Refers to the live vector, not a copy, so adding or removing entries can invalidate iterators
  // and references taken from it.
  const std::vector<Entry>& Entries() const { return m_entries; }
  DWORD ChapterItem(DWORD key, BYTE minute, BYTE second, BYTE frame);
  BOOL RemoveItem(DWORD key);

  BYTE* Info() { return m_info; }
  // No size is passed, so the caller must supply a buffer large enough for the whole table.
  void BuildEntries(BYTE* out) const;
  // Control file bytes (public for tests and the tree).
  std::vector<BYTE> BuildPSD(bool extended);
  // The LOT gives the offsets of the lists in the PSD, so it must be built with the same lists and
  // the same `extended` value as the PSD it goes with.
  std::vector<BYTE> BuildLOT(bool extended);
  std::vector<BYTE> BuildSearch() const;
  std::vector<BYTE> BuildTracks() const;
  DWORD UsedBlocks() const;
  DWORD ScanPointCount() const;

 private:
  friend class CCdaAuthoring;
  friend class CCdaPlayList;
  friend class CCdaSelectionList;
  friend class CCdaAlbum;

  // Play lists and selection lists share the one m_lists vector, so ListCount counts both kinds.
  // Both pointers start null, and code that takes a ListRef must test which one is set.
  struct ListRef {
    CCdaPlayList* play = nullptr;
    CCdaSelectionList* selection = nullptr;
  };
  struct SearchList {
    DWORD track;
    std::vector<DWORD> points;  // sector offsets in the track
    std::vector<DWORD> addresses;
  };

  BOOL Validate(ECdaFileType type, LPCSTR path, CCdxAVInfo& info, ULONGLONG& size);
  DWORD ListSize(const ListRef& list, bool extended) const;
  bool ListEmpty(const ListRef& list) const;
  // Returns its results through `offsets` and `end`, the same pair that WriteListOffsets takes, so
  // it has to run first. Any change to a list's size makes earlier results stale.
  void ComputeOffsets(std::vector<WORD>& offsets, WORD& end, bool extended) const;
  void RenumberEntries(DWORD from, int delta);
  // Lists refer to play items by number, not by pointer, so removing an item also means correcting
  // the numbers held in the lists.
  void DropFromLists(DWORD playItem);
  void ShiftLists(DWORD low, DWORD high, DWORD above, int delta);
  void RecomputePalFlags();
  void RemoveEntry(DWORD index);
  void WriteListOffsets(const ListRef& list, const std::vector<WORD>& offsets, WORD end);

  CCdaAuthoringFiles m_files;
  CString m_folder;
  DWORD m_lastError = 0;
  BOOL m_pal;
  BOOL m_svcd;
  std::vector<SCdaItem> m_items;
  // Starts at 1 because key 0 is RegisterItem's failure result.
  DWORD m_nextKey = 1;
  DWORD m_options;
  CCdxLog* m_log;
  std::vector<CString> m_tempFiles;
  std::vector<ListRef> m_lists;
  // 2048 bytes, the user data of one data sector.
  BYTE m_info[2048] = {};
  std::vector<BYTE> m_segmentContent;  // one byte per segment
  std::vector<Entry> m_entries;
  std::mutex m_entriesLock;
  std::vector<SearchList> m_search;
  struct TrackInfo {
    DWORD track;
    DWORD frames;
    BYTE attribute;
  };
  std::vector<TrackInfo> m_tracks;  // Super Video CD: per sequence track
  DWORD m_trackCounter = 1;
};

class QEL_EXPORT CCdaAuthoring {
 public:
  CCdaAuthoring(BOOL svcd, BOOL pal, CCdxLog& log, LPCSTR folder, DWORD options);
  ~CCdaAuthoring();
  CCdaAuthoring(const CCdaAuthoring&) = delete;
  CCdaAuthoring& operator=(const CCdaAuthoring&) = delete;

  CCdaPlayList* CreatePlayList();
  // A literal 0 as the key is ambiguous with the LPCSTR overload below, so pass a DWORD variable.
  // Key 0 stands for a failed registration anyway.
  CCdaSelectionList* CreateSelectionList(DWORD key, BOOL defaultFlag);
  CCdaSelectionList* CreateSelectionList(LPCSTR path, BOOL defaultFlag);
  CCdaSelectionList* CreateSelectionList(LPCSTR path, const SAUTHORING_PIC2MPEG* conversion, BOOL defaultFlag);
  CCdaSelectionList* CreateSelectionList(const void* data, DWORD size, BOOL defaultFlag);
  CCdaSelectionList* CreateSelectionListEx(const SAUTHORING_ITEMSOURCE& source, BOOL defaultFlag);
  CCdaVideoStreamEncoder* CreateVideoStreamEncoder();
  void CloseVideoStreamEncoder(CCdaVideoStreamEncoder* encoder);

  BOOL GenerateCoreFiles(CCdpFileSysNode* root);
  // Takes the same tree as GenerateCoreFiles and belongs after it, once the layout is known: until
  // then entry positions are only relative to their tracks.
  void UpdateLocations(CCdpFileSysNode* root);
  DWORD GetUsedBlocks() const { return m_core->UsedBlocks(); }
  DWORD GetMediaInfo(LPCSTR, void*) {
    m_lastError = kCdaErrMediaInfo;
    return kCdaErrMediaInfo;
  }
  void Clear();
  // This object, the core and each list keep separate error values, so ask the object whose call
  // failed.
  DWORD GetLastError() const { return m_lastError; }
  BOOL IsPAL() const { return m_pal; }
  BOOL IsSVCD() const { return m_svcd; }
  // Points into the core, so it is valid no longer than the core itself.
  CCdaAuthoringFiles* GetAuthoringFiles() { return &m_core->m_files; }
  CCdaAlbum* GetAlbum() { return &m_album; }
  CCdaCore* GetCore() { return m_core.get(); }
  const CString& GetWorkingFolder() const { return m_folder; }

 private:
  CCdaSelectionList* NewSelectionList(DWORD key, BOOL defaultFlag);
  BOOL WriteTemp(const std::vector<BYTE>& bytes, LPCSTR folder, LPCSTR name);

  // Declared before m_album, which holds a plain pointer to a core: members are built in this
  // order and destroyed in reverse, so the core exists first and goes last.
  std::unique_ptr<CCdaCore> m_core;
  BOOL m_pal;
  BOOL m_svcd;
  DWORD m_lastError = 0;
  CString m_folder;
  CCdaAlbum m_album;
};
