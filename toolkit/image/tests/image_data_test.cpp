// Image settings, entry records and tree nodes: defaults, volume names,
// find records, archive bytes and round trips, the source's class check and
// the tree operations.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "../../core/tests/disc_archive_helpers.h"
#include "image/filesys_interface.h"
#include "image/image_data.h"

using disc_test::Builder;
using disc_test::Bytes;
using disc_test::Load;
using disc_test::Store;

// A source that keeps one number in its archive form.
class CImageTestSource : public CCdpFileSysInterface {
  // Declares the run-time class data that lets an archive create the object from its stored name.
  // IMPLEMENT_SERIAL below is the other half, and the class must keep a default constructor.
  DECLARE_SERIAL(CImageTestSource)

 public:
  // Writes the number alone, without calling the base class, so the archive form is exactly four
  // bytes. SourceTravelsWithItsClass relies on that when it expects the value straight after the
  // class name.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_value;
    } else {
      ar >> m_value;
    }
  }
  DWORD m_value = 0;
};

namespace {

// A node that counts its deletions.
int g_deleted = 0;
// Instances must come from new, since deleting a node also deletes the nodes below it. The counter
// is global, so each test sets it to 0 first.
class CCountedNode : public CCdpNode {
 public:
  explicit CCountedNode(int id) : m_id(id) {}
  ~CCountedNode() override { ++g_deleted; }
  int m_id;
};

}  // namespace

// The schema number 6 goes into the archive ahead of the class name; the expected header bytes in
// the tests below must change with it.
IMPLEMENT_SERIAL(CImageTestSource, CCdpFileSysInterface, VERSIONABLE_SCHEMA | 6)

TEST(ImageData, Defaults) {
  CCdpImageData d;
  EXPECT_EQ(3u, d.m_flags);
  EXPECT_EQ(0u, d.m_startAddress);
  EXPECT_EQ(360000u, d.m_capacity);
  EXPECT_EQ(150u, d.m_trailer);
  EXPECT_EQ(1u, d.m_volumeSetSize);
  EXPECT_EQ(1u, d.m_volumeSequence);
  EXPECT_EQ(nullptr, d.GetEngine());
  EXPECT_EQ(nullptr, d.GetFileSystemInterface());
  // The default name has six digits, an underscore and four digits. That makes the 11 characters
  // that VolumeNames expects after a null name.
  EXPECT_TRUE(std::regex_match(d.m_volumeId, std::regex("[0-9]{6}_[0-9]{4}"))) << d.m_volumeId;
  // Both dates come from one reading of the clock.
  SYSTEMTIME fromFixed;
  // The two dates are kept in different forms, so the fixed date is converted before its fields
  // are compared.
  FileTimeToSystemTime(&d.m_fixedDate, &fromFixed);
  EXPECT_EQ(d.m_volumeDate.wYear, fromFixed.wYear);
  EXPECT_EQ(d.m_volumeDate.wMinute, fromFixed.wMinute);
  EXPECT_EQ(d.m_volumeDate.wSecond, fromFixed.wSecond);
  EXPECT_EQ(CdpLocalTimeZoneOffset(), d.m_timeZone);
}

TEST(ImageData, VolumeNames) {
  CCdpImageData d;
  // Forty digits go in and the first 32 stay.
  d.SetVolumeName("0123456789012345678901234567890123456789");
  EXPECT_STREQ("01234567890123456789012345678901", d.m_volumeId);
  // A character is never cut in two: 31 letters and a two-byte letter.
  std::string name(31, 'A');
  // 31 letters and two bytes make 33, one more than fits. Cutting at 32 would leave half of the
  // UTF-8 sequence, so the whole letter is dropped and 31 bytes remain.
  name += "\xC3\xA4";
  d.SetVolumeName(name.c_str());
  EXPECT_EQ(std::string(31, 'A'), std::string(d.m_volumeId));
  d.SetVolumeName("DISC");
  EXPECT_STREQ("DISC", d.m_volumeId);
  // A null name does not leave the field empty but brings back a generated default.
  d.SetVolumeName(nullptr);
  EXPECT_EQ(11u, std::strlen(d.m_volumeId));
}

TEST(ImageData, AssignmentSharesTheSource) {
  CImageTestSource source;
  CCdpImageData a;
  a.SetFileSystemInterface(&source);
  a.m_flags = 0x21;
  std::strcpy(a.m_publisherId, "Publisher");
  CCdpImageData b;
  // The assignment copies the pointer, not the source: both records then refer to the same object.
  b = a;
  EXPECT_EQ(&source, b.GetFileSystemInterface());
  EXPECT_EQ(0x21u, b.m_flags);
  EXPECT_STREQ("Publisher", b.m_publisherId);
  // Clear puts back the defaults, flags 3 among them, and lets go of the source.
  b.Clear();
  EXPECT_EQ(nullptr, b.GetFileSystemInterface());
  EXPECT_EQ(3u, b.m_flags);
}

// Pins the archive layout byte by byte, so a changed field order or width fails here even if
// storing and loading still agree with each other.
TEST(ImageData, ArchiveBytes) {
  CCdpImageData d;
  d.m_flags = 0x11;
  d.m_startAddress = 0x1234;
  d.m_capacity = 449700;
  d.m_trailer = 0;
  d.m_fixedDate.dwLowDateTime = 0x01020304;
  d.m_fixedDate.dwHighDateTime = 0x05060708;
  d.SetVolumeName("VOL");
  std::strcpy(d.m_systemId, "SYS");
  d.m_volumeSetSize = 2;
  d.m_volumeSequence = 1;
  std::strcpy(d.m_applicationId, "APP");
  std::strcpy(d.m_bibliographicFileId, "BIB");
  // The third number is the day of the week, as SYSTEMTIME orders it: 29 February 2024 was a
  // Thursday, 4.
  d.m_volumeDate = SYSTEMTIME{2024, 2, 4, 29, 13, 14, 15, 16};
  d.m_timeZone = -300;
  // Index 511 is the last byte of its field and m_reserved[0] the first of the next. The two marks
  // sit side by side in the archive and would show a shift by one byte.
  d.m_applicationUse[511] = 0xAA;
  d.m_reserved[0] = 0xBB;
  std::memcpy(d.m_xaStartDirectory, "START.EXE", 9);

  Builder b;
  b.u16(0);  // no source
  b.u32(0x11).u32(0x1234).u32(449700).u32(0);
  b.u32(0x01020304).u32(0x05060708);
  // Texts are stored at full width with zeros behind them. These two take 33 bytes each (3 + 30),
  // and the system id comes before the volume id although it was set later.
  b.raw("SYS", 3).zeros(30).raw("VOL", 3).zeros(30);
  b.u32(2).u32(1);
  // Three empty fields of 129 bytes come before the application id, which fills 3 + 126 bytes. The
  // file ids on the next line take 38 bytes each.
  b.zeros(129 * 3).raw("APP", 3).zeros(126);
  b.zeros(38 * 2).raw("BIB", 3).zeros(35);
  b.u16(2024).u16(2).u16(4).u16(29).u16(13).u16(14).u16(15).u16(16);
  // The offset is a signed 16-bit number: -300 is stored as 0xFED4.
  b.u16(static_cast<unsigned>(-300) & 0xFFFF);
  b.zeros(511).u8(0xAA).u8(0xBB).zeros(31).raw("START.EXE", 9).zeros(4);
  EXPECT_EQ(b.bytes(), Store(d));

  CCdpImageData back;
  // Starts at a value other than 0, so the check below proves that Load set it and that no byte
  // was left unread.
  size_t left = 99;
  // Load answers -1 when nothing was raised, and otherwise the cause of the archive exception.
  ASSERT_EQ(-1, Load(b.bytes(), back, &left));
  EXPECT_EQ(0u, left);
  EXPECT_EQ(b.bytes(), Store(back));
}

TEST(ImageData, SourceTravelsWithItsClass) {
  CImageTestSource source;
  source.m_value = 0xCAFE;
  CCdpImageData d;
  d.SetFileSystemInterface(&source);
  Bytes bytes = Store(d);
  // The source as a new class: tag, schema 6, name, then its own data.
  Builder head;
  // The number 16 is the length of the class name, which is stored without a terminator. Only the
  // start of the archive is compared, as the settings follow the source.
  head.u16(0xFFFF).u16(6).u16(16).raw("CImageTestSource", 16).u32(0xCAFE);
  ASSERT_GE(bytes.size(), head.bytes().size());
  EXPECT_TRUE(std::equal(head.bytes().begin(), head.bytes().end(), bytes.begin()));
  CCdpImageData back;
  ASSERT_EQ(-1, Load(bytes, back));
  // The archive created a new object from the class name, so this is not the local source, and
  // only its value can be compared.
  CImageTestSource* loaded = dynamic_cast<CImageTestSource*>(back.GetFileSystemInterface());
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(0xCAFEu, loaded->m_value);
  // The record owns the source it read, with its copies; setting another
  // source lets it go (the sanitizer builds report a leak or a double free).
  CCdpImageData copy = back;
  back.SetFileSystemInterface(&source);
  // The copy still holds the loaded source after the first record dropped it, so reading its value
  // on the next line needs the object to be alive.
  EXPECT_EQ(loaded, copy.GetFileSystemInterface());
  EXPECT_EQ(0xCAFEu, loaded->m_value);
}

TEST(ImageData, SourceOfAnotherClassIsRefused) {
  Builder b;
  // The header is well formed and names an existing class, but one that is not a file system
  // source. The zeros behind it provide enough data that the refusal cannot come from reaching the
  // end.
  b.u16(0xFFFF).u16(6).u16(12).raw("CCdpFileData", 12).zeros(2000);
  CCdpImageData d;
  EXPECT_EQ(CArchiveException::badClass, Load(b.bytes(), d));
}

TEST(ImageData, ForgedTextsAreTerminated) {
  CCdpImageData d;
  // The texts begin after 26 bytes: 2 for the empty source, 16 for four numbers and 8 for the
  // fixed date. The 66 bytes overwritten below are the two 33-byte fields, terminators included.
  Bytes bytes = Store(d);
  // Fill the system id and the volume id without a terminator.
  std::memset(bytes.data() + 2 + 16 + 8, 'X', 66);
  CCdpImageData back;
  ASSERT_EQ(-1, Load(bytes, back));
  // Loading must put a zero in the last of the 33 bytes, which leaves 32 characters. Without it
  // strlen would run on into the next field.
  EXPECT_EQ(32u, std::strlen(back.m_systemId));
  EXPECT_EQ(32u, std::strlen(back.m_volumeId));
}

TEST(ImageData, TruncatedArchivesAreRefused) {
  CImageTestSource source;
  CCdpImageData d;
  d.SetFileSystemInterface(&source);
  Bytes bytes = Store(d);
  // Each cut is at least one byte short, as n stays below the full size. The steps of 7 put cuts
  // in the class header, the source's number and the settings, and each must report the end of the
  // file, not another cause.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    CCdpImageData back;
    EXPECT_EQ(CArchiveException::endOfFile, Load(cut, back)) << n;
  }
}

// ---------------------------------------------------------------------------
// Entry records

TEST(EntryRecords, ObjectBytesAndLargeSize) {
  CCdpFirst16Blocks o;
  o.m_sourceValue = 7;
  o.m_priority = -1;
  o.m_location = 0x100;
  o.m_attributes = CDP_ATTR_FIXED;
  // The size needs more than 32 bits and is stored as two halves, the high one first: 0x1, then
  // 0x23456789.
  o.m_size = 0x123456789ULL;
  Builder b;
  b.u32(7).u32(0xFFFFFFFF).u32(0x100).u32(CDP_ATTR_FIXED).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
  b.u32(0x1).u32(0x23456789).u8(0).u8(0).u8(0x08).u8(0).u32(4);
  EXPECT_EQ(b.bytes(), Store(o));
  CCdpFirst16Blocks back;
  ASSERT_EQ(-1, Load(b.bytes(), back));
  EXPECT_EQ(0x123456789ULL, back.m_size);
  EXPECT_EQ(CCdpObject::eFirst16Blocks, back.Type());
  // IsKindOf takes either a type number or a run-time class; the record must answer to its own
  // type and to its base class, but not to a sibling type.
  EXPECT_TRUE(back.IsKindOf(CCdpObject::eFirst16Blocks));
  EXPECT_FALSE(back.IsKindOf(CCdpObject::eFileData));
  EXPECT_TRUE(back.IsKindOf(RUNTIME_CLASS(CCdpObject)));
}

TEST(EntryRecords, FileDataBytes) {
  CCdpFileData f;
  f.m_sourceValue = 1;
  f.m_creationTime = {1, 2};
  f.m_lastAccessTime = {3, 4};
  f.m_lastWriteTime = {5, 6};
  std::strcpy(f.m_longName, "Long name.txt");
  std::strcpy(f.m_shortName, "LONGNAME.TXT");
  // Marks the last of the 44 bytes, so a field stored too short would lose it.
  f.m_macInfo[43] = 0x5A;
  f.m_xaGroupId = 0x0102;
  f.m_xaUserId = 0x0304;
  f.m_xaPermissions = 0x15;
  f.m_timeZone = 60;
  Builder b;
  b.u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(0);
  b.u8(0).u8(0).u8(8).u8(0).u32(0);
  b.u32(1).u32(2).u32(3).u32(4).u32(5).u32(6);
  // Both names take 260 bytes whatever their length: 13 + 247 and 12 + 248.
  b.raw("Long name.txt", 13).zeros(247).raw("LONGNAME.TXT", 12).zeros(248);
  b.zeros(43).u8(0x5A);
  b.u16(0x0102).u16(0x0304).u8(0x15).zeros(3).u16(60);
  EXPECT_EQ(b.bytes(), Store(f));
  CCdpFileData back;
  ASSERT_EQ(-1, Load(b.bytes(), back));
  EXPECT_STREQ("Long name.txt", back.m_longName);
  EXPECT_EQ(0x15, back.m_xaPermissions);
  EXPECT_EQ(60, back.m_timeZone);
}

TEST(EntryRecords, BootRecordBytes) {
  // The 36 bytes that all three boot records begin with. They hold the defaults except for the
  // size, so each record below must have its size set to 2048 to match.
  Bytes object;
  {
    Builder b;
    b.u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(2048);
    b.u8(0).u8(0).u8(8).u8(0);
    object = b.bytes();
  }
  CCdpBootEntry entry;
  entry.m_size = 2048;
  entry.m_mediaType = 2;
  entry.m_loadSegment = 0x07C0;
  entry.m_systemType = 6;
  entry.m_sectorCount = 4;
  entry.m_selection[0] = 0x11;
  entry.m_selectionLength = 1;
  entry.m_value = 9;
  Builder b;
  // The number after the common part tells the records apart: 3 here, 1 for the validation and 2
  // for the section. It is followed by this record's own fields.
  b.append(object).u32(3).u8(0x88).u8(2).u16(0x07C0).u8(6).u8(0).u16(4).u32(0xFFFFFFFF);
  // The selection data is stored at its full 256 bytes, and the length in use, 1, comes after it.
  b.u8(0x11).zeros(255).u16(1).u32(9);
  EXPECT_EQ(b.bytes(), Store(entry));
  CCdpBootEntry back;
  ASSERT_EQ(-1, Load(b.bytes(), back));
  EXPECT_EQ(0x07C0, back.m_loadSegment);

  CCdpBootValidation validation;
  validation.m_size = 2048;
  validation.m_value = 5;
  std::strcpy(validation.m_idString, "Maker");
  Builder v;
  v.append(object).u32(1).u32(5).u8(0).raw("Maker", 5).zeros(20);
  EXPECT_EQ(v.bytes(), Store(validation));

  CCdpBootSection section;
  section.m_size = 2048;
  section.m_platformId = 0xEF;
  Builder s;
  s.append(object).u32(2).u8(0xEF).zeros(29);
  EXPECT_EQ(s.bytes(), Store(section));

  CCdpBootValidation validationBack;
  ASSERT_EQ(-1, Load(v.bytes(), validationBack));
  EXPECT_EQ(5u, validationBack.m_value);
  EXPECT_STREQ("Maker", validationBack.m_idString);
  EXPECT_EQ(CCdpObject::eBootValidation, validationBack.Type());
  CCdpBootSection sectionBack;
  ASSERT_EQ(-1, Load(s.bytes(), sectionBack));
  EXPECT_EQ(0xEF, sectionBack.m_platformId);
  EXPECT_EQ(2048u, sectionBack.m_size);
}

TEST(EntryRecords, FromFindRecord) {
  WIN32_FIND_DATA find = {};
  find.dwFileAttributes = 0x20;
  find.nFileSizeHigh = 1;
  find.nFileSizeLow = 5;
  find.ftLastWriteTime = {7, 8};
  std::strcpy(find.cFileName, "readme \xC3\xA4.txt");
  CCdpFileData f;
  f.m_sourceValue = 42;
  f.m_priority = 3;
  f.m_xaPermissions = 0;
  // Assigning a find record replaces what describes the file and resets the permissions to 0x3F.
  // The source value and the priority belong to the source and must survive.
  f = find;
  EXPECT_EQ(42u, f.m_sourceValue);
  EXPECT_EQ(3, f.m_priority);
  EXPECT_EQ(0x20u, f.m_attributes);
  // The high half counts units of 4 GiB: 1 and 5 give 0x100000005.
  EXPECT_EQ(0x100000005ULL, f.m_size);
  EXPECT_EQ(7u, f.m_lastWriteTime.dwLowDateTime);
  EXPECT_STREQ("readme \xC3\xA4.txt", f.m_longName);
  // Without an alternate name the short name is the long one with only its ASCII letters raised.
  // The two bytes of the other letter stay as they are, and nothing is shortened to 8.3 form.
  EXPECT_STREQ("README \xC3\xA4.TXT", f.m_shortName);
  EXPECT_EQ(0x3F, f.m_xaPermissions);
  // An alternate name in the find record takes precedence over the derived one.
  std::strcpy(find.cAlternateFileName, "README~1.TXT");
  f = find;
  EXPECT_STREQ("README~1.TXT", f.m_shortName);
}

TEST(EntryRecords, Defaults) {
  CCdpFileData f;
  EXPECT_EQ(0u, f.m_sourceValue);
  EXPECT_EQ(-1, f.m_priority);
  EXPECT_EQ(-1, f.m_location);
  EXPECT_EQ(0x08, f.m_xaSubheader[2]);
  EXPECT_EQ(0x3F, f.m_xaPermissions);
  EXPECT_EQ(CCdpObject::eFileData, f.Type());
  CCdpBootEntry e;
  EXPECT_EQ(0x88, e.m_bootIndicator);
  EXPECT_EQ(CCdpObject::eBootEntry, e.Type());
  EXPECT_EQ(CCdpObject::eBootValidation, CCdpBootValidation().Type());
  EXPECT_EQ(CCdpObject::eBootSection, CCdpBootSection().Type());
}

TEST(FileSysInterface, BaseAnswers) {
  CCdpFileSysInterface base;
  CCdpFileData entry;
  DWORD delivered = 5;
  BYTE buffer[4];
  // The base class can be used by itself and acts as an empty source: no entries, nothing to open
  // or read, and an unknown size of 0xFFFFFFFF.
  EXPECT_EQ(nullptr, base.FindFirst(0, &entry));
  EXPECT_EQ(0, base.FindNext(nullptr, &entry));
  EXPECT_EQ(nullptr, base.Open(0, CCdpObject::eFileData));
  EXPECT_EQ(0, base.Read(nullptr, buffer, 4, delivered));
  EXPECT_EQ(0xFFFFFFFFu, base.Size());
  EXPECT_EQ(nullptr, base.GetFileSys());
  // Creation through the class data is what loading from an archive depends on. The caller owns
  // the new object and has to delete it.
  CObject* created = RUNTIME_CLASS(CCdpFileSysInterface)->CreateObject();
  ASSERT_NE(nullptr, created);
  EXPECT_TRUE(created->IsKindOf(RUNTIME_CLASS(CCdpFileSysInterface)));
  delete created;
}

// ---------------------------------------------------------------------------
// Tree nodes

TEST(Nodes, AddRemoveAndDelete) {
  g_deleted = 0;
  auto* root = new CCountedNode(0);
  auto* a = new CCountedNode(1);
  auto* b = new CCountedNode(2);
  auto* c = new CCountedNode(3);
  a->Add(root, FALSE);
  b->Add(root, FALSE);
  // FALSE puts a node behind its siblings and TRUE in front of them, so the order becomes c, a, b.
  c->Add(root, TRUE);
  EXPECT_EQ(c, root->Child());
  EXPECT_EQ(a, c->Next());
  EXPECT_EQ(b, a->Next());
  EXPECT_EQ(a, b->Prev());
  EXPECT_EQ(root, b->Parent());
  auto* grandchild = new CCountedNode(4);
  grandchild->Add(a, TRUE);
  // Remove only unlinks: it joins the neighbours and clears the node's own links, but deletes
  // nothing. From here c is no longer reached from root and must be deleted separately.
  c->Remove();
  EXPECT_EQ(a, root->Child());
  EXPECT_EQ(nullptr, a->Prev());
  EXPECT_EQ(nullptr, c->Parent());
  EXPECT_EQ(nullptr, c->Next());
  delete c;
  EXPECT_EQ(1, g_deleted);
  delete root;  // root, a with its child, b
  EXPECT_EQ(5, g_deleted);
}

// Deletion that called itself once for each sibling would nest 200,000 calls deep here and could
// exhaust the stack.
TEST(Nodes, LongSiblingListsDelete) {
  g_deleted = 0;
  auto* root = new CCountedNode(0);
  CCdpNode* last = nullptr;
  // Only the first pass uses FALSE; the later nodes go in at the front, so the list runs from the
  // highest id down to 1.
  for (int i = 0; i < 200000; ++i) {
    auto* n = new CCountedNode(i + 1);
    if (last == nullptr) {
      n->Add(root, FALSE);
    } else {
      // Appending at the end through the last sibling keeps this linear.
      n->Add(root, TRUE);
    }
    last = n;
  }
  delete root;
  // The 200,000 siblings and the root, each deleted once.
  EXPECT_EQ(200001, g_deleted);
}
