// Image settings, entry records and tree nodes, with their archive forms.
// Texts inside these records are fixed-size byte blocks, archived as they
// are; on loading, the last byte of each is set to 0 so that a forged block
// can never leave a text without its end.
#include "image/image_data.h"

#include <cstring>

#include "image/filesys_interface.h"
#include "mfc/mbcs.h"
#include "win32/timeapi.h"

namespace {

// Filler for archive positions that carry no setting. Loading reads these words into a variable
// that is then dropped, so their value does not matter, but their four bytes each do.
constexpr DWORD kConstantWord = 0xFFFFFFFFu;

void WriteBlock(CArchive& ar, const void* p, UINT n) { ar.Write(p, n); }

// Fills the whole block or throws. A short read ends in an end-of-file archive exception, so
// callers never go on with a partly filled block.
void ReadBlock(CArchive& ar, void* p, UINT n) {
  ar.EnsureAvailable(n);
  if (ar.Read(p, n) != n) AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetArchiveName());
}

// N is deduced from the array itself, so the block length and the place of the final 0 always
// match the member's declared size. A text of up to N - 1 bytes comes back uncut.
template <size_t N>
void ReadText(CArchive& ar, char (&text)[N]) {
  ReadBlock(ar, text, N);
  text[N - 1] = '\0';
}

// The low half goes first here, while CCdpObject::Serialize puts the high half of m_size first.
// The two orders are part of the archive form and must not be unified.
void SerializeFileTime(CArchive& ar, FILETIME& ft) {
  if (ar.IsStoring()) {
    ar << ft.dwLowDateTime << ft.dwHighDateTime;
  } else {
    ar >> ft.dwLowDateTime >> ft.dwHighDateTime;
  }
}

// One table of pointers serves both directions, so storing and loading cannot get out of step. The
// day of the week stands between month and day, as in SYSTEMTIME itself.
void SerializeSystemTime(CArchive& ar, SYSTEMTIME& st) {
  WORD* fields[8] = {&st.wYear, &st.wMonth,  &st.wDayOfWeek, &st.wDay,
                     &st.wHour, &st.wMinute, &st.wSecond,    &st.wMilliseconds};
  for (WORD* f : fields) {
    if (ar.IsStoring()) {
      ar << *f;
    } else {
      ar >> *f;
    }
  }
}

// Copies at most `max` bytes of whole characters and terminates.
void CopyWholeCharacters(char* out, const char* in, size_t max) {
  // The buffer at `out` needs max + 1 bytes, because the closing 0 can land at index `max`.
  size_t used = 0;
  const char* p = in;
  while (*p != '\0') {
    size_t n = QelCharLength(p);
    // Stops at the first character that does not fit instead of splitting it, so the result is
    // always a prefix of the input. With max 32 and 31 bytes used, a two-byte character would make
    // 33, and the text ends at 31 bytes.
    if (used + n > max) break;
    std::memcpy(out + used, p, n);
    used += n;
    p += n;
  }
  out[used] = '\0';
}

}  // namespace

// _timezone counts seconds west of UTC, hence the sign change. A zone at UTC+5:30 has -19800,
// which gives 330 minutes.
SHORT CdpLocalTimeZoneOffset() { return static_cast<SHORT>(-_timezone / 60); }

// The class names and the schema number are written to archives with the objects, so renaming a
// class makes existing archives unreadable. CCdpNode is only dynamic: it has run-time type
// information but cannot be created from an archive.
IMPLEMENT_SERIAL(CCdpFileSysInterface, CObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpObject, CObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpFileData, CCdpObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpFirst16Blocks, CCdpObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpBootValidation, CCdpObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpBootSection, CCdpObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpBootEntry, CCdpObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdpImageData, CObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_DYNAMIC(CCdpNode, CObject)

// ---------------------------------------------------------------------------
// CCdpObject

CCdpObject::CCdpObject() : CCdpObject(eFileData) {}

// The subheader is set in the initializer list because Clear leaves it alone; without this it
// would start with undefined bytes.
CCdpObject::CCdpObject(EObjectType type) : m_xaSubheader{0, 0, 0x08, 0} {
  Clear();
  // Has to follow Clear, which resets the type to eFileData. In the other order every boot or
  // system area entry would claim to be a file.
  m_type = type;
}

// All fields get their values from the assignment operator, so a member added to the class must be
// added there too or a copy leaves it uninitialized.
CCdpObject::CCdpObject(const CCdpObject& other) : CObject() { *this = other; }

CCdpObject& CCdpObject::operator=(const CCdpObject& o) {
  m_sourceValue = o.m_sourceValue;
  m_priority = o.m_priority;
  m_location = o.m_location;
  m_attributes = o.m_attributes;
  m_size = o.m_size;
  std::memcpy(m_xaSubheader, o.m_xaSubheader, sizeof(m_xaSubheader));
  m_type = o.m_type;
  return *this;
}

CCdpObject::~CCdpObject() = default;

void CCdpObject::Clear() {
  m_sourceValue = 0;
  m_priority = -1;
  m_location = -1;
  m_attributes = 0;
  m_size = 0;
  m_type = eFileData;
}

// The common front part of every entry record, 40 bytes long. Derived classes call it first and
// append their own fields, and both branches must keep the same order and widths.
void CCdpObject::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_sourceValue << m_priority << m_location << m_attributes << kConstantWord << kConstantWord
       << static_cast<DWORD>(m_size >> 32) << static_cast<DWORD>(m_size);
    WriteBlock(ar, m_xaSubheader, sizeof(m_xaSubheader));
    ar << static_cast<DWORD>(m_type);
    return;
  }
  DWORD ignored = 0;
  DWORD high = 0;
  DWORD low = 0;
  DWORD type = 0;
  ar >> m_sourceValue >> m_priority >> m_location >> m_attributes >> ignored >> ignored >> high >> low;
  ReadBlock(ar, m_xaSubheader, sizeof(m_xaSubheader));
  ar >> type;
  // Joins the two halves again: high 1 and low 5 give 4294967301. The cast must come before the
  // shift, since a 32-bit value cannot be shifted by 32.
  m_size = (static_cast<ULONGLONG>(high) << 32) | low;
  m_type = static_cast<EObjectType>(type);
}

// ---------------------------------------------------------------------------
// CCdpFileData

CCdpFileData::CCdpFileData()
    : CCdpObject(eFileData),
      m_creationTime{},
      m_lastAccessTime{},
      m_lastWriteTime{},
      m_timeZone(CdpLocalTimeZoneOffset()),
      m_longName{},
      m_shortName{},
      m_macInfo{},
      m_xaGroupId(0),
      m_xaUserId(0),
      m_xaPermissions(0x3F) {}

CCdpFileData::CCdpFileData(const CCdpFileData& other) : CCdpFileData() { *this = other; }

CCdpFileData& CCdpFileData::operator=(const CCdpFileData& o) {
  if (this == &o) return *this;
  CCdpObject::operator=(o);
  m_creationTime = o.m_creationTime;
  m_lastAccessTime = o.m_lastAccessTime;
  m_lastWriteTime = o.m_lastWriteTime;
  m_timeZone = o.m_timeZone;
  std::memcpy(m_longName, o.m_longName, sizeof(m_longName));
  std::memcpy(m_shortName, o.m_shortName, sizeof(m_shortName));
  std::memcpy(m_macInfo, o.m_macInfo, sizeof(m_macInfo));
  m_xaGroupId = o.m_xaGroupId;
  m_xaUserId = o.m_xaUserId;
  m_xaPermissions = o.m_xaPermissions;
  return *this;
}

// m_macInfo and the subheader also keep their old values, so a record that is reused for several
// entries carries them on unless the caller resets them.
CCdpFileData& CCdpFileData::operator=(const WIN32_FIND_DATA& find) {
  m_attributes = find.dwFileAttributes;
  m_size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  m_creationTime = find.ftCreationTime;
  m_lastAccessTime = find.ftLastAccessTime;
  m_lastWriteTime = find.ftLastWriteTime;
  // Zeroes the whole block, not just the first byte, because Serialize writes all 260 bytes.
  // Otherwise the tail of a longer earlier name would end up in the archive.
  std::memset(m_longName, 0, sizeof(m_longName));
  CopyWholeCharacters(m_longName, find.cFileName, sizeof(m_longName) - 1);
  std::memset(m_shortName, 0, sizeof(m_shortName));
  // A search record without an alternate name gets a substitute made from the long name, so
  // "Setup.exe" yields "SETUP.EXE". It is not shortened to the 8.3 form.
  if (find.cAlternateFileName[0] != '\0') {
    CopyWholeCharacters(m_shortName, find.cAlternateFileName, sizeof(m_shortName) - 1);
  } else {
    // The long name, cut to 259 bytes of whole characters and upper-cased;
    // bytes of multibyte characters are left alone.
    CopyWholeCharacters(m_shortName, m_longName, sizeof(m_shortName) - 1);
    // Steps by characters, not bytes, because in some code pages the second byte of a character
    // lies in the range a to z. Changing such a byte would turn it into a different character.
    for (char* p = m_shortName; *p != '\0';) {
      size_t n = QelCharLength(p);
      if (n == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      p += n;
    }
  }
  m_xaGroupId = 0;
  m_xaUserId = 0;
  m_xaPermissions = 0x3F;
  m_timeZone = CdpLocalTimeZoneOffset();
  return *this;
}

CCdpFileData::~CCdpFileData() = default;

void CCdpFileData::Serialize(CArchive& ar) {
  CCdpObject::Serialize(ar);
  SerializeFileTime(ar, m_creationTime);
  SerializeFileTime(ar, m_lastAccessTime);
  SerializeFileTime(ar, m_lastWriteTime);
  if (ar.IsStoring()) {
    WriteBlock(ar, m_longName, sizeof(m_longName));
    WriteBlock(ar, m_shortName, sizeof(m_shortName));
    WriteBlock(ar, m_macInfo, sizeof(m_macInfo));
    // Three filler bytes round the two ids and the permissions byte up to eight. The loading
    // branch must consume them too, or the time zone would be read from the wrong place.
    BYTE zero[3] = {};
    ar << m_xaGroupId << m_xaUserId << m_xaPermissions;
    WriteBlock(ar, zero, sizeof(zero));
    ar << m_timeZone;
  } else {
    ReadText(ar, m_longName);
    ReadText(ar, m_shortName);
    // Binary data, so it is read with ReadBlock; ReadText would overwrite its last byte with 0.
    ReadBlock(ar, m_macInfo, sizeof(m_macInfo));
    BYTE zero[3];
    ar >> m_xaGroupId >> m_xaUserId >> m_xaPermissions;
    ReadBlock(ar, zero, sizeof(zero));
    ar >> m_timeZone;
  }
}

// ---------------------------------------------------------------------------
// System area and El Torito entries

CCdpFirst16Blocks::CCdpFirst16Blocks() : CCdpObject(eFirst16Blocks) {}
CCdpFirst16Blocks::~CCdpFirst16Blocks() = default;
// Adds nothing to the base record; the type value alone tells it apart from other entries.
void CCdpFirst16Blocks::Serialize(CArchive& ar) { CCdpObject::Serialize(ar); }

CCdpBootValidation::CCdpBootValidation() : CCdpObject(eBootValidation), m_value(0), m_platformId(0), m_idString{} {}
CCdpBootValidation::~CCdpBootValidation() = default;

void CCdpBootValidation::Serialize(CArchive& ar) {
  CCdpObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_value << m_platformId;
    WriteBlock(ar, m_idString, sizeof(m_idString));
  } else {
    ar >> m_value >> m_platformId;
    // Of the 25 archived bytes, at most 24 are text after loading.
    ReadText(ar, m_idString);
  }
}

CCdpBootSection::CCdpBootSection() : CCdpObject(eBootSection), m_platformId(0), m_idString{} {}
CCdpBootSection::~CCdpBootSection() = default;

void CCdpBootSection::Serialize(CArchive& ar) {
  CCdpObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_platformId;
    WriteBlock(ar, m_idString, sizeof(m_idString));
  } else {
    ar >> m_platformId;
    // Of the 29 archived bytes, at most 28 are text after loading.
    ReadText(ar, m_idString);
  }
}

CCdpBootEntry::CCdpBootEntry()
    : CCdpObject(eBootEntry),
      m_bootIndicator(0x88),
      m_mediaType(0),
      m_loadSegment(0),
      m_systemType(0),
      m_selectionType(0),
      m_sectorCount(0),
      m_selection{},
      m_selectionLength(0),
      m_value(0) {}
CCdpBootEntry::~CCdpBootEntry() = default;

// The selection block is archived with all its 256 bytes whatever m_selectionLength says, so the
// record has a fixed size and the length can follow the data.
void CCdpBootEntry::Serialize(CArchive& ar) {
  CCdpObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_bootIndicator << m_mediaType << m_loadSegment << m_systemType << m_selectionType << m_sectorCount
       << kConstantWord;
    WriteBlock(ar, m_selection, sizeof(m_selection));
    ar << m_selectionLength << m_value;
  } else {
    DWORD ignored = 0;
    ar >> m_bootIndicator >> m_mediaType >> m_loadSegment >> m_systemType >> m_selectionType >> m_sectorCount >>
        ignored;
    ReadBlock(ar, m_selection, sizeof(m_selection));
    ar >> m_selectionLength >> m_value;
  }
}

// ---------------------------------------------------------------------------
// CCdpImageData

CCdpImageData::CCdpImageData() : m_engine(nullptr), m_source(nullptr) { Clear(); }

CCdpImageData::CCdpImageData(const CCdpImageData& other) : CObject() { *this = other; }

// The engine is copied as a plain pointer and is not owned by either record.
CCdpImageData& CCdpImageData::operator=(const CCdpImageData& o) {
  if (this == &o) return *this;
  m_engine = o.m_engine;
  m_source = o.m_source;
  // Sharing the ownership keeps m_source valid in the copy even after the original is gone. A
  // source set from outside has no such owner, so whoever set it must keep it alive for all
  // copies.
  m_loadedSource = o.m_loadedSource;
  m_flags = o.m_flags;
  m_startAddress = o.m_startAddress;
  m_capacity = o.m_capacity;
  m_trailer = o.m_trailer;
  m_volumeDate = o.m_volumeDate;
  m_fixedDate = o.m_fixedDate;
  m_timeZone = o.m_timeZone;
  std::memcpy(m_systemId, o.m_systemId, sizeof(m_systemId));
  std::memcpy(m_volumeId, o.m_volumeId, sizeof(m_volumeId));
  m_volumeSetSize = o.m_volumeSetSize;
  m_volumeSequence = o.m_volumeSequence;
  std::memcpy(m_volumeSetId, o.m_volumeSetId, sizeof(m_volumeSetId));
  std::memcpy(m_publisherId, o.m_publisherId, sizeof(m_publisherId));
  std::memcpy(m_preparerId, o.m_preparerId, sizeof(m_preparerId));
  std::memcpy(m_applicationId, o.m_applicationId, sizeof(m_applicationId));
  std::memcpy(m_copyrightFileId, o.m_copyrightFileId, sizeof(m_copyrightFileId));
  std::memcpy(m_abstractFileId, o.m_abstractFileId, sizeof(m_abstractFileId));
  std::memcpy(m_bibliographicFileId, o.m_bibliographicFileId, sizeof(m_bibliographicFileId));
  std::memcpy(m_applicationUse, o.m_applicationUse, sizeof(m_applicationUse));
  std::memcpy(m_reserved, o.m_reserved, sizeof(m_reserved));
  std::memcpy(m_xaStartDirectory, o.m_xaStartDirectory, sizeof(m_xaStartDirectory));
  return *this;
}

CCdpImageData::~CCdpImageData() = default;

void CCdpImageData::SetFileSystemInterface(CCdpFileSysInterface* source) {
  // Setting the loaded source again keeps its ownership. Any other pointer, null included, drops
  // this record's share, which deletes the loaded source unless a copy still holds it. The new
  // source stays the caller's.
  if (m_loadedSource.get() != source) m_loadedSource.reset();
  m_source = source;
}

// Also forgets the engine and the source, so both have to be set again afterwards.
void CCdpImageData::Clear() {
  m_engine = nullptr;
  m_source = nullptr;
  m_loadedSource.reset();
  m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  m_startAddress = 0;
  m_capacity = 360000;
  m_trailer = 150;
  GetSystemTime(&m_volumeDate);
  // Derived from the date just taken, so both dates name the same moment in UTC.
  SystemTimeToFileTime(&m_volumeDate, &m_fixedDate);
  m_timeZone = CdpLocalTimeZoneOffset();
  std::memset(m_systemId, 0, sizeof(m_systemId));
  std::memset(m_volumeId, 0, sizeof(m_volumeId));
  m_volumeSetSize = 1;
  m_volumeSequence = 1;
  std::memset(m_volumeSetId, 0, sizeof(m_volumeSetId));
  std::memset(m_publisherId, 0, sizeof(m_publisherId));
  std::memset(m_preparerId, 0, sizeof(m_preparerId));
  std::memset(m_applicationId, 0, sizeof(m_applicationId));
  std::memset(m_copyrightFileId, 0, sizeof(m_copyrightFileId));
  std::memset(m_abstractFileId, 0, sizeof(m_abstractFileId));
  std::memset(m_bibliographicFileId, 0, sizeof(m_bibliographicFileId));
  std::memset(m_applicationUse, 0, sizeof(m_applicationUse));
  std::memset(m_reserved, 0, sizeof(m_reserved));
  std::memset(m_xaStartDirectory, 0, sizeof(m_xaStartDirectory));
  // Replaces the zeroed volume name with one made from the local time, so fresh settings have a
  // usable name.
  SetVolumeName(nullptr);
}

void CCdpImageData::SetVolumeName(LPCSTR name) {
  // Clears the rest of the block for the archive as well. `name` must therefore not point into
  // m_volumeId, or it would be empty before it is copied.
  std::memset(m_volumeId, 0, sizeof(m_volumeId));
  if (name != nullptr) {
    CopyWholeCharacters(m_volumeId, name, sizeof(m_volumeId) - 1);
    return;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  CString text;
  // On 5 March 2024 at 14:07 this gives "240305_1407", 11 bytes, well below the limit of 32. The
  // casts make the WORD fields match the %lu conversions.
  text.Format("%02lu%02lu%02lu_%02lu%02lu", static_cast<unsigned long>(now.wYear % 100),
              static_cast<unsigned long>(now.wMonth), static_cast<unsigned long>(now.wDay),
              static_cast<unsigned long>(now.wHour), static_cast<unsigned long>(now.wMinute));
  CopyWholeCharacters(m_volumeId, text, sizeof(m_volumeId) - 1);
}

// The archived order is not the declaration order: m_fixedDate comes early, m_volumeDate and the
// time zone only after the texts. Any change must be made in both branches. The engine is not
// archived and keeps its value on loading. An exception in the middle of loading leaves the
// earlier fields already replaced.
void CCdpImageData::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteObject(m_source);
    ar << m_flags << m_startAddress << m_capacity << m_trailer;
    SerializeFileTime(ar, m_fixedDate);
    WriteBlock(ar, m_systemId, sizeof(m_systemId));
    WriteBlock(ar, m_volumeId, sizeof(m_volumeId));
    ar << m_volumeSetSize << m_volumeSequence;
    WriteBlock(ar, m_volumeSetId, sizeof(m_volumeSetId));
    WriteBlock(ar, m_publisherId, sizeof(m_publisherId));
    WriteBlock(ar, m_preparerId, sizeof(m_preparerId));
    WriteBlock(ar, m_applicationId, sizeof(m_applicationId));
    WriteBlock(ar, m_copyrightFileId, sizeof(m_copyrightFileId));
    WriteBlock(ar, m_abstractFileId, sizeof(m_abstractFileId));
    WriteBlock(ar, m_bibliographicFileId, sizeof(m_bibliographicFileId));
    SerializeSystemTime(ar, m_volumeDate);
    ar << m_timeZone;
    WriteBlock(ar, m_applicationUse, sizeof(m_applicationUse));
    WriteBlock(ar, m_reserved, sizeof(m_reserved));
    WriteBlock(ar, m_xaStartDirectory, sizeof(m_xaStartDirectory));
    return;
  }
  // Only a file-system source class is accepted as the source; the archive
  // refuses every other class. The record owns the source it reads.
  m_loadedSource = ar.ReadSharedObject(RUNTIME_CLASS(CCdpFileSysInterface));
  // The cast does no check of its own; it is valid because the archive was told to accept only
  // this class. m_source is a plain view of the object that m_loadedSource keeps alive.
  m_source = static_cast<CCdpFileSysInterface*>(m_loadedSource.get());
  ar >> m_flags >> m_startAddress >> m_capacity >> m_trailer;
  SerializeFileTime(ar, m_fixedDate);
  ReadText(ar, m_systemId);
  ReadText(ar, m_volumeId);
  ar >> m_volumeSetSize >> m_volumeSequence;
  ReadText(ar, m_volumeSetId);
  ReadText(ar, m_publisherId);
  ReadText(ar, m_preparerId);
  ReadText(ar, m_applicationId);
  ReadText(ar, m_copyrightFileId);
  ReadText(ar, m_abstractFileId);
  ReadText(ar, m_bibliographicFileId);
  SerializeSystemTime(ar, m_volumeDate);
  ar >> m_timeZone;
  // The last three blocks are bytes, not texts, so no closing 0 is forced into them.
  ReadBlock(ar, m_applicationUse, sizeof(m_applicationUse));
  ReadBlock(ar, m_reserved, sizeof(m_reserved));
  ReadBlock(ar, m_xaStartDirectory, sizeof(m_xaStartDirectory));
}

// ---------------------------------------------------------------------------
// CCdpNode

CCdpNode::CCdpNode() : m_pNext(nullptr), m_pPrev(nullptr), m_pChild(nullptr), m_pParent(nullptr) {}

// Deletes more than this node and does not unlink it from its parent or previous sibling. To
// delete a single node with its subtree, call Remove first.
CCdpNode::~CCdpNode() {
  // The child takes its own following siblings with it. Siblings are
  // deleted in a loop, each one alone, so that long sibling lists do not
  // nest destructor calls.
  CCdpNode* child = m_pChild;
  m_pChild = nullptr;
  // This call runs the same destructor one level down, where the loop handles the child's
  // siblings. Nesting therefore grows with the depth of the tree, not with its width.
  delete child;
  CCdpNode* next = m_pNext;
  m_pNext = nullptr;
  while (next != nullptr) {
    CCdpNode* after = next->m_pNext;
    // Cuts the sibling off before deleting it. With A, B and C in a row, deleting A while B still
    // pointed to C would let B's destructor delete C, and this loop would then delete it again.
    next->m_pNext = nullptr;
    next->m_pPrev = nullptr;
    delete next;
    next = after;
  }
}

// `parent` must not be null and the node must not be linked anywhere: it is not taken out of an
// old place, whose neighbours would keep pointing at it. Call Remove first to move a node.
void CCdpNode::Add(CCdpNode* parent, BOOL front) {
  m_pParent = parent;
  // With no children yet, first and last are the same place, so `front` makes no difference.
  if (parent->m_pChild == nullptr) {
    parent->m_pChild = this;
    m_pNext = nullptr;
    m_pPrev = nullptr;
    return;
  }
  if (front) {
    m_pNext = parent->m_pChild;
    m_pPrev = nullptr;
    parent->m_pChild->m_pPrev = this;
    parent->m_pChild = this;
    return;
  }
  // The parent keeps no pointer to its last child, so appending walks the whole list. Adding many
  // children this way costs time that grows with the square of their number; adding at the front
  // does not walk.
  CCdpNode* last = parent->m_pChild;
  while (last->m_pNext != nullptr) last = last->m_pNext;
  last->m_pNext = this;
  m_pPrev = last;
  m_pNext = nullptr;
}

void CCdpNode::Remove() {
  // Only the first child is known to the parent, so only its removal moves m_pChild on to the next
  // sibling, or to null when it was the only one.
  if (m_pParent != nullptr && m_pParent->m_pChild == this) m_pParent->m_pChild = m_pNext;
  if (m_pPrev != nullptr) m_pPrev->m_pNext = m_pNext;
  if (m_pNext != nullptr) m_pNext->m_pPrev = m_pPrev;
  // Clearing m_pNext is what lets a removed node be deleted alone, since the destructor deletes
  // whatever still follows. Removing a node that is not linked changes nothing.
  m_pNext = nullptr;
  m_pPrev = nullptr;
  m_pParent = nullptr;
}
