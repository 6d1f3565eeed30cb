// The stored form of a layout: the exact bytes of a small layout, a round
// trip through a loaded tree, older record forms, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layout/layout_stream.h"
#include "mfc/memfile.h"
#include "layout_test_support.h"

namespace {

// Little-endian builder of expected stream bytes.
struct Bytes {
  std::vector<BYTE> b;
  Bytes& B(BYTE v) {
    b.push_back(v);
    return *this;
  }
  Bytes& W(WORD v) { return B(static_cast<BYTE>(v)).B(static_cast<BYTE>(v >> 8)); }
  Bytes& D(DWORD v) { return W(static_cast<WORD>(v)).W(static_cast<WORD>(v >> 16)); }
  Bytes& Q(ULONGLONG v) { return D(static_cast<DWORD>(v)).D(static_cast<DWORD>(v >> 32)); }
  Bytes& S(const std::string& s) {
    B(static_cast<BYTE>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The first object of a class: new-class tag, schema 1, the name.
  Bytes& NewClass(const std::string& name) {
    W(0xFFFF).W(1).W(static_cast<WORD>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return *this;
  }
};

std::vector<BYTE> Store(CObject& object) {
  CMemFile f;
  {
    CArchive ar(&f, CArchive::store);
    ar << &object;
    ar.Close();
  }
  std::vector<BYTE> out(static_cast<size_t>(f.GetLength()));
  f.SeekToBegin();
  f.Read(out.data(), static_cast<UINT>(out.size()));
  return out;
}

// Loads a CFS; null with `cause` set when the archive refused the bytes.
std::unique_ptr<CFS> Load(std::vector<BYTE> bytes, int* cause = nullptr) {
  CMemFile f(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&f, CArchive::load);
  try {
    std::unique_ptr<CFS> loaded(static_cast<CFS*>(ar.ReadObject(RUNTIME_CLASS(CFS))));
    ar.Close();
    return loaded;
  } catch (CArchiveException* e) {
    if (cause != nullptr) *cause = e->m_cause;
    e->Delete();
    ar.Abort();
    return nullptr;
  }
}

FILETIME Ft(DWORD low, DWORD high) { return FILETIME{low, high}; }

class LayoutStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void TearDown() override {
    model.FreeRecords(model.FirstChild(0));
    copy.FreeRecords(copy.FirstChild(0));
  }
  // A data layout: folder "Docs" holding "a.txt", and "big.bin" of 5 GiB
  // at the top.
  void MakeLayout() {
    track = layouttest::MakeDataLayout(model);
    auto* folder = new FSItemInfo;
    folder->Assign("Docs\\0DOCS\\0Docs", FSItemKind::kFolder, "\\", 0, "/src/Docs");
    folder->Data = new FSDataInfo;
    folder->Data->SourceText = "/src/Docs";
    folder->Data->FinderInfo[40] = 0x40;
    folder->Data->FinderInfo[20] = 0x14;
    docs = model.InsertRow(track, kInsertLast, "Docs", 0, 0, folder);
    auto* file = new FSItemInfo;
    file->Assign("a.txt\\0A.TXT\\0", FSItemKind::kArchive, "\\Docs\\", 0, "/src/Docs");
    file->Data = new FSDataInfo;
    file->Data->SourceText = "/src/Docs/a.txt";
    file->Data->ByteSize = 5;
    file->Data->Priority = 7;
    file->Data->CreationTime = Ft(1, 2);
    file->Data->LastWriteTime = Ft(3, 4);
    file->Data->LastAccessTime = Ft(5, 6);
    file->Data->FinderInfo[22] = 0x22;
    file->Data->FinderInfo[0] = 0xA0;
    model.InsertRow(docs, kInsertLast, "a.txt", 0, 0, file);
    auto* big = new FSItemInfo;
    big->Assign("big.bin\\0BIG.BIN\\0", FSItemKind::kArchive, "\\", 0, "/src");
    big->Data = new FSDataInfo;
    big->Data->ByteSize = 5ull << 30;
    big->Data->DataFlags = FSDataInfo::kChanged | FSDataInfo::kZeroFill;
    big->Data->ForkSize = 0x123456789ull;
    model.InsertRow(track, kInsertLast, "big.bin", 0, 0, big);
    model.totals.fileCount = 2;
    model.totals.folderCount = 1;
    model.volumeTexts[0] = "VOL";
  }
  CLayoutModel model, copy;
  LayoutRowId track = 0, docs = 0;
};

}  // namespace

TEST_F(LayoutStreamTest, SmallLayoutIsStoredByteForByte) {
  MakeLayout();
  CFS stream;
  stream.TakeFrom(model);
  Bytes e;
  e.NewClass("CFS");
  e.D(LayoutMode::kData).D(2).D(2).D(0).D(0).D(2).D(1).D(0);  // 1-8
  e.S("VOL");
  for (int i = 0; i < 6; ++i) e.S("");             // 10-15
  e.S("").S("");                                   // 16, 17
  for (int i = 0; i < 10; ++i) e.S("");            // 18-27
  e.D(0).D(0).D(0);                                // 28-30
  e.D(0xFFFFFFFF).D(0xFFFFFFFF).D(0xFFFFFFFF);     // 31-33
  e.D(3).D(3);                                     // 34, 35: below the data node from list row 3
  e.D(0).D(0).S("").D(0).D(0).D(0xFFFFFFFF).D(0);  // 36-42
  e.W(0);                                          // 43
  CString catalog;
  catalog.LoadString(7458);
  e.S("A:").S(catalog.GetString()).D(2).D(1984).D(1).D(3000000).D(1);  // 44
  e.W(27);
  for (int i = 0; i < 27; ++i) e.D(0);  // 45
  e.D(5);                               // 46
  // Session, data track, folder, file, big file (pre-order).
  e.NewClass("FSItemInfo").S("CD SESSION").S("").D(FSItemKind::kSession).S("").D(0).W(0).W(0);
  e.W(0x8000 | 3).S("CD TRACKDATA").S("").D(FSItemKind::kDataTrack).S("").D(0).W(0).W(0);
  e.W(0x8000 | 3).S("Docs\\0DOCS\\0Docs").S("/src/Docs").D(0x10).S("\\").D(0);
  e.NewClass("FSDataInfo").S("/src/Docs").D(0xFFFFFFFF).Q(0).D(0).D(0).D(0);
  e.D(0).D(0).D(0).D(0).D(0).D(0).D(0).D(0).D(0xFFFFFFFF).D(0xFFFFFFFF).D(0).Q(0xFFFFFFFF);
  e.W(0);  // no audio record
  e.B(0x40).B(0).D(0x14).D(0).D(0).D(0).D(0).D(0).D(0).D(0).W(0).W(0);
  e.W(0x8000 | 3).S("a.txt\\0A.TXT\\0").S("/src/Docs").D(0x20).S("\\Docs\\").D(0);
  e.W(0x8000 | 7).S("/src/Docs/a.txt").D(0xFFFFFFFF).Q(5).D(0).D(0).D(0);
  e.D(1).D(3).D(5).D(2).D(4).D(6).D(7).D(0).D(0xFFFFFFFF).D(0xFFFFFFFF).D(0).Q(0xFFFFFFFF);
  e.W(0);
  e.B(0x22).B(0).D(0).D(0xA0).D(0).D(0).W(0).W(0);
  e.W(0x8000 | 3).S("big.bin\\0BIG.BIN\\0").S("/src").D(0x20).S("\\").D(0);
  e.W(0x8000 | 7).S("").D(0xFFFFFFFF).Q(5ull << 30).D(0).D(0).D(0);
  e.D(0).D(0).D(0).D(0).D(0).D(0).D(0).D(1).D(0xFFFFFFFF).D(0xFFFFFFFF).D(0).Q(0x123456789ull);
  e.W(0);
  e.B(0).B(0).D(0).D(0).D(0).D(0).W(0).W(0);
  EXPECT_EQ(Store(stream), e.b);
}

TEST_F(LayoutStreamTest, LoadedLayoutRebuildsTheSameRows) {
  MakeLayout();
  // Rows the stream leaves out: a writer with a data session below it, a
  // generated row, the hidden session record's kind.
  auto* writer = new FSItemInfo;
  writer->Assign(FSNodeTag::kWriter, FSItemKind::kWriter, "", 0, "");
  LayoutRowId w = model.InsertRow(model.nodeSlots[0], kInsertLast, "Writer", 0, 0, writer);
  auto* generated = new FSItemInfo;
  generated->Assign("old.txt", 0x40000001, "\\", 1, "");
  model.InsertRow(track, kInsertLast, "old.txt", 0, 0, generated);
  auto* audio = new FSItemInfo;
  audio->Assign("Song.wav", 0x20, "/music/", 0, "/music/Song.wav");
  audio->Audio = new FSAudioInfo;
  audio->Audio->ByteSize = 0x1'0000'0010ull;
  audio->Audio->Title = "Title";
  audio->Audio->Isrc = "USABC1234567";
  audio->Audio->AudioFlags = 0x03;
  audio->Audio->SourceTrack = 4;
  model.InsertRow(model.nodeSlots[1], kInsertLast, "Song", 0, 0, audio);
  (void)w;
  CFS stream;
  stream.TakeFrom(model);
  stream.discTexts[9] = "closed";
  stream.cdTextCodes = {1, 9, 3};
  stream.storedMediumStatus = 5;
  const std::vector<BYTE> bytes = Store(stream);
  auto loaded = Load(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->loaded.size(), 6u);  // session, track, folder, file, big file, song
  EXPECT_STREQ(loaded->discTexts[9], "closed");
  EXPECT_EQ(loaded->cdTextCodes[1], 9u);
  EXPECT_EQ(loaded->storedMediumStatus, 5u);
  for (const FSItemInfo* rec : loaded->loaded) {
    EXPECT_NE(rec->NameField, FSNodeTag::kWriter);
    EXPECT_NE(rec->NameField, "old.txt");
  }

  copy.InitLayout();
  CLayoutEditor rows(copy, nullptr);
  loaded->GiveTo(copy, rows);
  EXPECT_TRUE(loaded->loaded.empty());
  EXPECT_EQ(copy.layoutMode, LayoutMode::kData);
  EXPECT_STREQ(copy.volumeTexts[0], "VOL");
  // The same rows under the same parents, with the same records.
  LayoutRowId a = layouttest::FindByName(copy, copy.nodeSlots[0], "a.txt");
  ASSERT_NE(a, 0u);
  EXPECT_STREQ(copy.Text(copy.Parent(a), 0), "Docs");
  EXPECT_EQ(copy.Parent(copy.Parent(a)), copy.nodeSlots[2]);
  const FSDataInfo* d = copy.Record(a)->Data;
  EXPECT_EQ(d->Priority, 7);
  EXPECT_EQ(d->LastAccessTime.dwHighDateTime, 6u);
  EXPECT_EQ(d->FinderInfo[22], 0x22);
  EXPECT_EQ(d->FinderInfo[0], 0xA0);
  EXPECT_EQ(copy.Record(copy.Parent(a))->Data->FinderInfo[40], 0x40);
  const FSDataInfo* big = copy.Record(layouttest::FindByName(copy, copy.nodeSlots[0], "big.bin"))->Data;
  EXPECT_EQ(big->ByteSize, 5ull << 30);
  EXPECT_EQ(big->DataFlags, FSDataInfo::kChanged);
  EXPECT_EQ(big->ForkSize, 0x123456789ull);
  const FSAudioInfo* song = copy.Record(layouttest::FindByName(copy, copy.nodeSlots[0], "Song.wav"))->Audio;
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->ByteSize, 0x1'0000'0010ull);
  EXPECT_STREQ(song->Title, "Title");
  EXPECT_STREQ(song->Isrc, "USABC1234567");
  EXPECT_EQ(song->AudioFlags, 0x03);
  EXPECT_EQ(song->SourceTrack, 4);
  // Stored again, the loaded layout gives the same bytes.
  CFS again;
  again.TakeFrom(copy);
  again.discTexts[9] = "closed";
  again.cdTextCodes = {1, 9, 3};
  again.storedMediumStatus = 5;
  // The generated row counted in the first layout's data part is not
  // stored.
  again.firstDataRow = stream.firstDataRow;
  again.dataRowSpan = stream.dataRowSpan;
  EXPECT_EQ(Store(again), bytes);
}

TEST_F(LayoutStreamTest, EmptyAndLoneSessionLayoutsStoreNoRecords) {
  CFS stream;
  // Mode 0, and a layout whose only stored row is its session.
  model.InitLayout();
  auto* session = new FSItemInfo;
  session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
  model.nodeSlots[1] = model.InsertRow(model.nodeSlots[0], kInsertLast, "Session", 0, 0, session);
  for (DWORD mode : {LayoutMode::kNone, LayoutMode::kData}) {
    model.layoutMode = mode;
    stream.TakeFrom(model);
    const std::vector<BYTE> bytes = Store(stream);
    auto loaded = Load(bytes);
    ASSERT_NE(loaded, nullptr) << mode;
    EXPECT_EQ(loaded->layoutMode, LayoutMode::kNone);
    EXPECT_TRUE(loaded->loaded.empty());
    // n is the last word, 0.
    EXPECT_EQ(std::vector<BYTE>(bytes.end() - 4, bytes.end()), (std::vector<BYTE>{0, 0, 0, 0}));
  }
}

TEST_F(LayoutStreamTest, OlderFormsAndOddCountsLoad) {
  MakeLayout();
  CFS stream;
  stream.TakeFrom(model);
  std::vector<BYTE> bytes = Store(stream);
  // n = 1 carries no record and loads with an empty list; the reserved
  // word never reaches the file count.
  auto findN = [&bytes]() {
    // The item count sits before the first FSItemInfo tag.
    const std::string tag = "FSItemInfo";
    auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    return static_cast<size_t>(it - bytes.begin()) - 6 - 4;
  };
  const size_t n = findN();
  ASSERT_EQ(bytes[n], 5);
  std::vector<BYTE> one(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  Bytes tail;
  tail.D(1);
  one.insert(one.end(), tail.b.begin(), tail.b.end());
  one[9 + 16] = 0x55;  // field 5 (after the class tag and fields 1-4)
  auto loaded = Load(one);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->loaded.empty());
  EXPECT_EQ(loaded->fileCount, 2u);

  // A record of the older form: plain DWORD sizes and fork size.
  Bytes old;
  old.NewClass("FSDataInfo").S("x").D(1234).D(0).D(0).D(0);
  old.D(0).D(0).D(0).D(0).D(0).D(0).D(1).D(0).D(0xFFFFFFFF).D(0xFFFFFFFF).D(0xFFFFFFFF);
  CMemFile f(old.b.data(), static_cast<UINT>(old.b.size()));
  CArchive ar(&f, CArchive::load);
  std::unique_ptr<FSDataInfo> d(static_cast<FSDataInfo*>(ar.ReadObject(RUNTIME_CLASS(FSDataInfo))));
  ar.Close();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ByteSize, 1234u);
  EXPECT_EQ(d->ForkSize, kFSForkNotMeasured);
  EXPECT_EQ(d->Priority, 1);
}

// A row whose data record refers to the record of a row read before, in a
// stream that ends inside the row: the load fails and the earlier row keeps
// its record (it was freed by the failing row and then again by its owner).
TEST_F(LayoutStreamTest, ARowReferringToAnotherRowsRecordIsRefusedWithoutFreeingIt) {
  auto* first = new FSItemInfo;
  first->Assign("a.txt\\0A.TXT\\0", FSItemKind::kArchive, "\\", 0, "/src");
  first->Data = new FSDataInfo;
  first->Data->ByteSize = 5;
  auto* second = new FSItemInfo;
  second->Assign("b.txt\\0B.TXT\\0", FSItemKind::kArchive, "\\", 0, "/src");
  second->Data = first->Data;
  CMemFile stored;
  {
    CArchive ar(&stored, CArchive::store);
    ar << static_cast<CObject*>(first) << static_cast<CObject*>(second);
    ar.Close();
  }
  second->Data = nullptr;
  FreeItemRecords(second);
  FreeItemRecords(first);
  std::vector<BYTE> bytes(stored.GetData(), stored.GetData() + stored.GetLength());
  // Whole, and cut inside the second row after its reference.
  for (size_t cut : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(cut);
    std::vector<BYTE> forged(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
    CMemFile f(forged.data(), static_cast<UINT>(forged.size()));
    CArchive ar(&f, CArchive::load);
    FSItemInfo* loaded = static_cast<FSItemInfo*>(ar.ReadObject(RUNTIME_CLASS(FSItemInfo)));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->Data, nullptr);
    try {
      FreeItemRecords(static_cast<FSItemInfo*>(ar.ReadObject(RUNTIME_CLASS(FSItemInfo))));
      ADD_FAILURE() << "the second row shares the first row's record";
    } catch (CArchiveException* e) {
      EXPECT_EQ(e->m_cause, CArchiveException::badIndex);
      e->Delete();
    }
    ar.Abort();
    EXPECT_EQ(loaded->Data->ByteSize, 5u);
    FreeItemRecords(loaded);
  }
}

TEST_F(LayoutStreamTest, DamagedStreamsRaiseOnlyTheArchiveException) {
  MakeLayout();
  CFS stream;
  stream.TakeFrom(model);
  const std::vector<BYTE> bytes = Store(stream);
  // Every cut.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    int cause = -1;
    EXPECT_EQ(Load(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), &cause), nullptr)
        << cut;
    EXPECT_EQ(cause, CArchiveException::endOfFile) << cut;
  }
  // A drive-count list of 26 entries; an item count the bytes cannot hold;
  // a record referred to twice.
  const std::string tag = "FSItemInfo";
  const size_t n = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) -
                                       bytes.begin()) -
                   6 - 4;
  {
    std::vector<BYTE> forged = bytes;
    forged[n - 27 * 4 - 2] = 26;
    int cause = -1;
    EXPECT_EQ(Load(forged, &cause), nullptr);
    EXPECT_NE(cause, -1);
  }
  {
    std::vector<BYTE> forged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes tail;
    tail.D(0x7FFFFFFF).W(0);
    forged.insert(forged.end(), tail.b.begin(), tail.b.end());
    int cause = -1;
    EXPECT_EQ(Load(forged, &cause), nullptr);
    EXPECT_EQ(cause, CArchiveException::endOfFile);
  }
  {
    // n = 6: the five records, then a back-reference to the first (index 4).
    std::vector<BYTE> forged = bytes;
    forged[n] = 6;
    Bytes tail;
    tail.W(4);
    forged.insert(forged.end(), tail.b.begin(), tail.b.end());
    int cause = -1;
    EXPECT_EQ(Load(forged, &cause), nullptr);
    EXPECT_EQ(cause, CArchiveException::badIndex);
  }
}
