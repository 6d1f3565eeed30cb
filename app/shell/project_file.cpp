// The project file and the per-type defaults file: one little-endian
// object-archive stream without a header of its own, written and read by
// one routine. The defaults form leaves out the run-specific and layout
// parts. Older files are recognised by two markers (the speed words and
// the capacity word).
#include <algorithm>

#include "core/medium.h"
#include "mfc/archive.h"
#include "mfc/exceptions.h"
#include "shell/mivo_doc.h"

namespace {

// Item 16 of the new form starts with this word; an older file has its one
// speed word there.
constexpr DWORD kSpeedMarker = 0x80008000;
// Item 19: bit 31 marks the new form (a block count follows, then item 20);
// bit 30 is the DVD flag of a disc-to-image project.
constexpr DWORD kCapacityNewForm = 0x80000000;
constexpr DWORD kCapacityDVDFlag = 0x40000000;
constexpr DWORD kBlocksPerMinute = 4500;
constexpr DWORD kOldDVDCapacity = 5000000;
constexpr int kCodeDVDMastering = 152;
constexpr int kCodeDiscToImage = 157;
constexpr int kTypeImageToDisc = 5;

DWORD ReadDWord(CArchive& ar) {
  DWORD v = 0;
  ar >> v;
  return v;
}

void WriteBool(CArchive& ar, BOOL v) { ar << static_cast<DWORD>(v ? 1 : 0); }
BOOL ReadBool(CArchive& ar) { return ReadDWord(ar) != 0 ? TRUE : FALSE; }
BOOL Bit(DWORD word, int bit) { return (word >> bit) & 1; }

void SerializeStrings(CArchive& ar, std::vector<CString>& list) {
  if (ar.IsStoring()) {
    ar.WriteCount(list.size());
    for (const CString& s : list) ar << s;
    return;
  }
  // Each string takes at least its one length byte.
  DWORD n = cdx_archive::ReadBoundedCount(ar, 1);
  std::vector<CString> read(n);
  for (CString& s : read) ar >> s;
  list.swap(read);
}

// Events as 512-byte records, read and written field by field.
void SerializeEvents(CArchive& ar, std::vector<SCdxEvent>& events) {
  if (ar.IsStoring()) {
    ar.WriteCount(events.size());
    BYTE raw[kCdxEventSize];
    for (const SCdxEvent& e : events) {
      e.ToBytes(raw);
      ar.Write(raw, kCdxEventSize);
    }
    return;
  }
  DWORD n = cdx_archive::ReadBoundedCount(ar, kCdxEventSize);
  std::vector<SCdxEvent> read;
  read.reserve(n);
  BYTE raw[kCdxEventSize];
  for (DWORD i = 0; i < n; ++i) {
    if (ar.Read(raw, kCdxEventSize) != kCdxEventSize) AfxThrowArchiveException(CArchiveException::endOfFile);
    read.push_back(SCdxEvent::FromBytes(raw));
  }
  events.swap(read);
}

void SerializeTOCs(CArchive& ar, std::vector<CCdxTOC>& tocs) {
  if (ar.IsStoring()) {
    ar.WriteCount(tocs.size());
    for (CCdxTOC& t : tocs) t.Serialize(ar);
    return;
  }
  // A TOC takes well over 16 bytes; the bound only keeps a forged count
  // from reserving memory the file cannot fill.
  DWORD n = cdx_archive::ReadBoundedCount(ar, 16);
  std::vector<CCdxTOC> read(n);
  for (CCdxTOC& t : read) t.Serialize(ar);
  tocs.swap(read);
}

void SerializeDriveProps(CArchive& ar, std::vector<DWORD>& props) {
  if (ar.IsStoring()) {
    ar.WriteCount(props.size());
    for (DWORD p : props) ar << p;
    return;
  }
  DWORD n = cdx_archive::ReadBoundedCount(ar, 4);
  std::vector<DWORD> read(n);
  for (DWORD& p : read) ar >> p;
  props.swap(read);
}

}  // namespace

void CMivoDoc::Serialize(CArchive& ar) { SerializeProject(ar, FALSE); }

void CMivoDoc::SerializeProject(CArchive& ar, BOOL defaults) {
  const bool project = !defaults;
  if (ar.IsStoring()) {
    const int code = GetProjectCode();
    SerializeStrings(ar, m_targetNames);                                                     // 1
    if (project) SerializeEvents(ar, m_events);                                              // 2
    for (int i : {2, 4, 0, 1, 3}) ar << m_label[static_cast<size_t>(i)];                     // 3
    ar << static_cast<DWORD>(0) << static_cast<DWORD>(0) << static_cast<DWORD>(0xFFFFFFFF);  // 4
    if (project) SerializeTOCs(ar, m_tocList);                                               // 5
    ar << static_cast<DWORD>(m_typeIndex) << m_sourceName;                                   // 6, 7
    DWORD a = (m_option[0] ? 1u : 0u) | (m_option[9] ? 2u : 0u) | (m_printFirst ? 8u : 0u) |
              (m_option[11] ? 0x10u : 0u) | (m_closeAudioDisc ? 0x20u : 0u);
    if (project || m_typeIndex == kTypeImageToDisc) a |= m_option[10] ? 4u : 0u;
    if (project) a |= m_dvdJob ? 0x40u : 0u;
    ar << a;                                                                                                 // 8
    WriteBool(ar, m_option[1]);                                                                              // 9
    ar << static_cast<DWORD>((m_option[2] ? 1u : 0u) | (m_option[3] ? 2u : 0u) | (m_option[12] ? 4u : 0u));  // 10
    for (int i = 4; i <= 8; ++i) WriteBool(ar, m_option[static_cast<size_t>(i)]);                            // 11
    ar << m_readMode;
    if (project) ar << m_cacheMB;                                             // 12
    if (project || m_typeIndex == 2 || m_typeIndex == 3) ar << m_tempFolder;  // 13
    if (project) ar << m_workFolder;                                          // 14
    ar << m_writeMode << m_copies;                                            // 15
    ar << kSpeedMarker << m_cdSpeed << m_dvdSpeed;                            // 16
    DWORD c = m_throughImage ? 1u : 0u;
    for (int i = 0; i < 4; ++i) c |= (m_writerOption[static_cast<size_t>(i)] ? 1u : 0u) << (i + 1);
    ar << c;  // 17
    ar << m_rejectLimit;
    WriteBool(ar, m_cycleOnly);
    WriteBool(ar, m_skipCleanup);  // 18
    DWORD capacity = m_cdCapacity | kCapacityNewForm;
    if (code == kCodeDiscToImage && m_dvdFlag) capacity |= kCapacityDVDFlag;
    ar << capacity << m_dvdCapacity;                                           // 19, 20
    ar << m_suggested[1] << m_suggested[2] << m_suggested[3] << m_eraseWord;   // 21
    ar << m_spareString;                                                       // 22
    ar << m_spareWords[0] << m_spareWords[1] << m_spareWord3;                  // 23
    ar << m_mediumKind;                                                        // 24
    ar << (project ? m_fileSystem : (m_boot ? 0x80000000u : 0u));              // 25
    ar << m_dataType;                                                          // 26
    ar << static_cast<DWORD>((m_closeCD ? 1u : 0u) | (m_closeDVD ? 2u : 0u));  // 27
    ar << m_postGap;                                                           // 28
    ar << static_cast<WORD>(m_cav) << static_cast<WORD>(m_fixVideoTS);         // 29
    if (project) {
      WriteBool(ar, m_autoImport);
      WriteBool(ar, m_udf);  // 30
    }
    WriteBool(ar, m_boot);  // 31
    if (project) {
      WriteBool(ar, m_hybrid);                                                                      // 32
      ar << m_extensionList;                                                                        // 33
      for (LONGLONG t : {m_dateFrom, m_dateTo, m_dateSet, m_timeSet}) ar << static_cast<DWORD>(t);  // 34
      for (const CString& v : m_volume) ar << v;                                                    // 35
    }
    SerializeDriveProps(ar, m_driveProps);  // 36
    return;
  }

  // Loading.
  SerializeStrings(ar, m_targetNames);
  if (project) SerializeEvents(ar, m_events);
  for (int i : {2, 4, 0, 1, 3}) ar >> m_label[static_cast<size_t>(i)];
  ReadDWord(ar);
  ReadDWord(ar);
  ReadDWord(ar);
  if (project) SerializeTOCs(ar, m_tocList);
  m_dvdFlag = FALSE;
  m_typeIndex = static_cast<int>(ReadDWord(ar));
  const int code = GetProjectCode();
  ar >> m_sourceName;
  DWORD a = ReadDWord(ar);
  m_option[0] = Bit(a, 0);
  m_option[9] = Bit(a, 1);
  if (project || m_typeIndex == kTypeImageToDisc) m_option[10] = Bit(a, 2);
  m_printFirst = Bit(a, 3);
  m_option[11] = Bit(a, 4);
  m_closeAudioDisc = Bit(a, 5);
  if (project) m_dvdJob = Bit(a, 6);
  m_option[1] = ReadBool(ar);
  DWORD b = ReadDWord(ar);
  m_option[2] = Bit(b, 0);
  m_option[3] = Bit(b, 1);
  m_option[12] = Bit(b, 2);
  for (int i = 4; i <= 8; ++i) m_option[static_cast<size_t>(i)] = ReadBool(ar);
  ar >> m_readMode;
  if (project) ar >> m_cacheMB;
  if (project || m_typeIndex == 2 || m_typeIndex == 3) ar >> m_tempFolder;
  if (project) ar >> m_workFolder;
  ar >> m_writeMode >> m_copies;
  DWORD speed = ReadDWord(ar);
  if (speed == kSpeedMarker) {
    ar >> m_cdSpeed >> m_dvdSpeed;
  } else {
    m_cdSpeed = m_dvdSpeed = speed;
  }
  DWORD c = ReadDWord(ar);
  m_throughImage = Bit(c, 0);
  for (int i = 0; i < 4; ++i) m_writerOption[static_cast<size_t>(i)] = Bit(c, i + 1);
  CopyDefaults();
  ar >> m_rejectLimit;
  m_cycleOnly = ReadBool(ar);
  m_skipCleanup = ReadBool(ar);
  DWORD capacity = ReadDWord(ar);
  if (capacity & kCapacityNewForm) {
    m_cdCapacity = capacity & 0x3FFFFFFF;
    if ((capacity & kCapacityDVDFlag) && code == kCodeDiscToImage) m_dvdFlag = TRUE;
    ar >> m_dvdCapacity;
  } else {
    m_cdCapacity = capacity * kBlocksPerMinute;
    m_dvdCapacity = kOldDVDCapacity;
  }
  ar >> m_suggested[1] >> m_suggested[2] >> m_suggested[3] >> m_eraseWord;
  ar >> m_spareString;
  ar >> m_spareWords[0] >> m_spareWords[1] >> m_spareWord3;
  if (code == kCodeDVDMastering) m_dvdFlag = TRUE;
  ar >> m_mediumKind;
  DWORD fs = ReadDWord(ar);
  m_fileSystem = project ? fs : ((m_fileSystem & 0x7FFFFFFF) | fs);
  ar >> m_dataType;
  DWORD d = ReadDWord(ar);
  m_closeCD = Bit(d, 0);
  m_closeDVD = Bit(d, 1);
  ar >> m_postGap;
  WORD cav = 0, fix = 0;
  ar >> cav >> fix;
  m_cav = cav != 0;
  m_fixVideoTS = fix != 0;
  if (project) {
    m_autoImport = ReadBool(ar);
    m_udf = ReadBool(ar);
  }
  m_boot = ReadBool(ar);
  if (project) {
    m_hybrid = ReadBool(ar);
    ar >> m_extensionList;
    for (LONGLONG* t : {&m_dateFrom, &m_dateTo, &m_dateSet, &m_timeSet})
      *t = static_cast<LONGLONG>(static_cast<int32_t>(ReadDWord(ar)));
    for (CString& v : m_volume) ar >> v;
  }
  SerializeDriveProps(ar, m_driveProps);
}
