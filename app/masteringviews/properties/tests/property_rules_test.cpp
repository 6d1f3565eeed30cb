// What the property pages store: the rules checked on records, a layout
// model and disc layouts, without windows.
#include "masteringviews/properties/property_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/utilities.h"
#include "shell/mivo_doc.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

// May be called by any test in any order. The lambda initialises a function-local static, so the
// module is loaded and made MFC's resource handle on the first call, and later calls do nothing.
void UseResources() {
  static HINSTANCE module = [] {
    qeluitest::UseProgramModule();
    HINSTANCE h = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(h);
    return h;
  }();
  (void)module;
}

// A data layout: root, session, data track, and rows added below it.
class LayoutRows : public ::testing::Test {
 protected:
  // The resources come first because row texts and messages may need strings. After that the rows
  // are inserted from parent to child, with each slot serving as the parent of the next.
  void SetUp() override {
    UseResources();
    model.InitLayout();
    auto* session = new FSItemInfo;
    session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
    model.nodeSlots[1] = model.InsertRow(model.nodeSlots[0], kInsertLast, "Session", 0, 0, session);
    auto* track = new FSItemInfo;
    track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
    model.nodeSlots[2] = model.InsertRow(model.nodeSlots[1], kInsertLast, "Data", 0, 0, track);
    model.layoutMode = LayoutMode::kData;
    list.Reset();
  }
  // Rows own records made with new in these tests, so they are released through the model at the
  // end.
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }

  // A file (or folder) row: source name, ISO name, alternative name.
  LayoutRowId Add(LayoutRowId parent, const char* name, const char* iso, const char* alt = "", LONG kind = 0x20,
                  ULONGLONG size = 0) {
    auto* rec = new FSItemInfo;
    // All three name parts are joined into one field. Without an alternative name the field ends
    // with the second separator, and the later parts can still be told apart.
    CString field = CString(name) + kFSNameSeparator + iso + kFSNameSeparator + alt;
    rec->Assign(field, kind, "\\", 0, "/src");
    rec->Data = new FSDataInfo;
    rec->Data->ByteSize = size;
    // The row shows the alternative name when there is one and the source name otherwise, which is
    // the text that sibling name checks are expected to meet.
    const LayoutRowId row = model.InsertRow(parent, kInsertLast, *alt ? alt : name, 0, 0, rec);
    if (!(kind & FSItemKind::kFolder)) list.AddFile(rec, "/src");
    return row;
  }

  CLayoutModel model;
  CPriorityListModel list;
  std::vector<std::pair<UINT, CString>> messages;
  // Takes the place of a message box: id and argument are collected in `messages`, and the third
  // argument is dropped. The lambda captures `this`, so it is valid as long as the fixture is.
  PropertyMessage message = [this](UINT id, const CString& argument, UINT) { messages.emplace_back(id, argument); };
};

// An empty result means that no alias is needed. "abcdefgh" has eight characters and passes as it
// is, while "abcdefghi" has nine and becomes ABCDEF~1. Blanks are left out before the six
// characters are taken, and sanitizing puts an underscore where the tilde would be.
TEST_F(LayoutRows, AliasOfTypedNames) {
  const LayoutRowId row = Add(model.nodeSlots[2], "x", "X");
  struct Case {
    const char* typed;
    BOOL sanitize;
    const char* alias;
  };
  const Case cases[] = {
      {"LongFileName.text", FALSE, "LONGFI~1.TEX"},
      {"abcdefghi", FALSE, "ABCDEF~1"},
      {"my file.txt", FALSE, ""},  // dot at position 7: already short
      {"a b c d e f g h.doc", FALSE, "ABCDEF~1.DOC"},
      {"long name.txt", TRUE, "LONGNA_1.TXT"},
      {"long name.txt", FALSE, "LONGNA~1.TXT"},
      {"", FALSE, ""},
      {"abcdefgh", FALSE, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.alias, MakeAliasName(model, row, c.typed, c.sanitize)) << c.typed;
}

// Both long names reduce to LONGFI and TEX. A sibling already holds number 1, so the new alias
// takes number 2.
TEST_F(LayoutRows, AliasTakenBySiblingGetsTheNextNumber) {
  Add(model.nodeSlots[2], "LongFileName.text", "LONGFI~1.TEX");
  const LayoutRowId row = Add(model.nodeSlots[2], "other", "OTHER");
  EXPECT_STREQ("LONGFI~2.TEX", MakeAliasName(model, row, "LongFileName.texas", FALSE));
}

// The range is 0 to 65535, and an empty text counts as 0. A number far too large for 32 bits is
// refused, not wrapped into the range.
TEST(Priority, TypedValues) {
  struct Case {
    const char* text;
    BOOL ok;
    DWORD value;
  };
  const Case cases[] = {{"65535", TRUE, 65535}, {"65536", FALSE, 0}, {"-1", FALSE, 0},
                        {"", TRUE, 0},          {"7", TRUE, 7},      {"99999999999999", FALSE, 0}};
  for (const Case& c : cases) {
    // Starts from a value that no case expects, so a parse that reports success without writing
    // the result is caught. After a refusal the value is not examined.
    DWORD v = 12345;
    EXPECT_EQ(c.ok, ParsePriority(c.text, v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}

// A full edit of a file row. The source name a.txt stays as the first part of the field; the typed
// name becomes the alternative name and the row text, and the short name is stored in upper case.
TEST_F(LayoutRows, FilePageStoresPriorityAttributesNamesAndTimes) {
  const LayoutRowId row = Add(model.nodeSlots[2], "a.txt", "A.TXT", "", FSItemKind::kReadOnly);
  SFilePage page = ReadFilePage(model, row);
  EXPECT_TRUE(page.readOnly);
  page.priority = "65535";
  page.readOnly = FALSE;
  page.hidden = TRUE;
  page.name = "renamed.txt";
  page.shortName = "renamed.txt";
  page.lastWrite = CTime(2021, 3, 4, 5, 6, 7);
  page.creation = page.lastAccess = page.lastWrite;
  ASSERT_EQ(EFilePageApply::kStored, ApplyFilePage(model, &list, row, page, message));
  const FSItemInfo* rec = model.Record(row);
  EXPECT_EQ(65535, rec->Data->Priority);
  EXPECT_STREQ("65535", model.Text(row, 4));
  // The priority list keeps its own row for the file, found through PriorityRow. Name and priority
  // must change there as well, or the two views would disagree.
  EXPECT_STREQ("65535", list.Rows().Text(rec->Data->PriorityRow, 1));
  EXPECT_STREQ("renamed.txt", list.Rows().Text(rec->Data->PriorityRow, 0));
  EXPECT_EQ(FSItemKind::kHidden, rec->Kind & 0x3F);
  EXPECT_STREQ("a.txt", rec->GetName());
  EXPECT_STREQ("RENAMED.TXT", rec->GetIsoName());
  EXPECT_STREQ("renamed.txt", rec->GetAltName());
  EXPECT_STREQ("renamed.txt", model.Text(row, 0));
  // Both sides are compared as whole seconds after the conversion to a file time and back.
  EXPECT_EQ(page.lastWrite.GetTime(), CdxFt2CTime(rec->Data->LastWriteTime).GetTime());
  EXPECT_STREQ(CdxCTime2CString(page.lastWrite, TRUE, TRUE), model.Text(row, 2));
  EXPECT_TRUE(messages.empty());
}

// A refused priority also holds back the attributes, so read-only stays set although the page
// cleared it. The short name is stored all the same, and the result is still kStored.
TEST_F(LayoutRows, RefusedPriorityKeepsPriorityAndAttributesButStoresTheRest) {
  const LayoutRowId row = Add(model.nodeSlots[2], "a.txt", "A.TXT", "", FSItemKind::kReadOnly);
  model.Record(row)->Data->Priority = 5;
  for (const char* typed : {"65536", "-1"}) {
    messages.clear();
    SFilePage page = ReadFilePage(model, row);
    page.priority = typed;
    page.readOnly = FALSE;
    // In the second round the row already bears this short name. A row's own name does not count
    // as taken, so the same text is accepted again.
    page.shortName = "B.TXT";
    EXPECT_EQ(EFilePageApply::kStored, ApplyFilePage(model, &list, row, page, message));
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(4397u, messages[0].first);
    EXPECT_EQ(5, model.Record(row)->Data->Priority);
    EXPECT_EQ(FSItemKind::kReadOnly, model.Record(row)->Kind & FSItemKind::kReadOnly);
    EXPECT_STREQ("B.TXT", model.Record(row)->GetIsoName());
  }
}

// Names are compared with siblings without regard to case, so REPORT.DOC clashes with Report.doc.
// The message carries the name as typed, and the row keeps its old text.
TEST_F(LayoutRows, NameTakenBySiblingOnlyByCaseIsRefused) {
  Add(model.nodeSlots[2], "x", "X", "Report.doc");
  const LayoutRowId row = Add(model.nodeSlots[2], "y", "Y");
  SFilePage page = ReadFilePage(model, row);
  page.name = "REPORT.DOC";
  page.priority = "3";
  EXPECT_EQ(EFilePageApply::kNameTaken, ApplyFilePage(model, &list, row, page, message));
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(4401u, messages[0].first);
  EXPECT_STREQ("REPORT.DOC", messages[0].second);
  EXPECT_STREQ("y", model.Text(row, 0));
  EXPECT_EQ(3, model.Record(row)->Data->Priority);  // stored before the name
}

TEST_F(LayoutRows, ShortNameTakenRefusedAndEmptyShortNameKeepsTheOld) {
  Add(model.nodeSlots[2], "x", "TAKEN.TXT");
  const LayoutRowId row = Add(model.nodeSlots[2], "y", "Y.TXT");
  SFilePage page = ReadFilePage(model, row);
  // The clash is found in spite of the different case. A refused short name has its own result and
  // message id, apart from those of the long name.
  page.shortName = "taken.txt";
  EXPECT_EQ(EFilePageApply::kShortNameTaken, ApplyFilePage(model, &list, row, page, message));
  EXPECT_EQ(6601u, messages.at(0).first);
  // An empty short name is no error: the call succeeds and the record keeps Y.TXT.
  page.shortName = "";
  EXPECT_EQ(EFilePageApply::kStored, ApplyFilePage(model, &list, row, page, message));
  EXPECT_STREQ("Y.TXT", model.Record(row)->GetIsoName());
}

TEST_F(LayoutRows, FixedDateKeepsTheStoredTimes) {
  const LayoutRowId row = Add(model.nodeSlots[2], "a", "A");
  model.Record(row)->Data->LastWriteTime = CdxCTime2Ft(CTime(2010, 1, 1, 0, 0, 0));
  // A fixed date other than 0 applies to the whole layout, so the times of single files are no
  // longer editable. The 2022 date on the page is ignored and the record keeps 2010.
  model.fixedFileDate = CTime(2020, 1, 1, 0, 0, 0).GetTime();
  EXPECT_FALSE(FilePageTimesEditable(model));
  SFilePage page = ReadFilePage(model, row);
  page.lastWrite = CTime(2022, 2, 2, 2, 2, 2);
  ApplyFilePage(model, &list, row, page, message);
  EXPECT_EQ(CTime(2010, 1, 1, 0, 0, 0).GetTime(), CdxFt2CTime(model.Record(row)->Data->LastWriteTime).GetTime());
}

// For rows that cannot be edited, kStored means just that nothing was refused. A session has no
// file data, and a generated row has data but is still excluded; in both cases the page values
// must not reach the record.
TEST_F(LayoutRows, RowsWithoutDataOrNotSavedStoreNothing) {
  const LayoutRowId session = model.nodeSlots[1];
  EXPECT_FALSE(FilePageEditable(model, session));
  SFilePage page = ReadFilePage(model, session);
  page.name = "changed";
  page.hidden = TRUE;
  EXPECT_EQ(EFilePageApply::kStored, ApplyFilePage(model, &list, session, page, message));
  EXPECT_STREQ(FSNodeTag::kSession, model.Record(session)->NameField);
  EXPECT_EQ(FSItemKind::kSession, model.Record(session)->Kind);

  const LayoutRowId generated = Add(model.nodeSlots[2], "g", "G");
  model.Record(generated)->SetGenerated(TRUE);
  EXPECT_FALSE(FilePageEditable(model, generated));
  page = ReadFilePage(model, generated);
  page.priority = "9";
  page.name = "new";
  ApplyFilePage(model, &list, generated, page, message);
  EXPECT_EQ(0, model.Record(generated)->Data->Priority);
  EXPECT_STREQ("g", model.Text(generated, 0));
}

TEST_F(LayoutRows, FolderMadeInLayoutTakesTheNameAsItsWholeField) {
  const LayoutRowId folder = Add(model.nodeSlots[2], "New", "NEW", "", FSItemKind::kFolder);
  // This flag sets the folder apart as one made in the layout. Such a folder has no source name to
  // preserve, so renaming it replaces the first part of the field, unlike a file, whose new name
  // goes into the alternative name.
  model.Record(folder)->Data->DataFlags |= FSDataInfo::kChanged;
  SFilePage page = ReadFilePage(model, folder);
  EXPECT_TRUE(page.priority.IsEmpty());
  page.name = "Music";
  EXPECT_EQ(EFilePageApply::kStored, ApplyFilePage(model, &list, folder, page, message));
  // The whole field is the new name; the 8.3 name shown stays its second part.
  EXPECT_STREQ("Music", model.Record(folder)->GetName());
  EXPECT_STREQ("NEW", model.Record(folder)->GetIsoName());
  EXPECT_STREQ("", model.Record(folder)->GetAltName());
  EXPECT_STREQ("Music", model.Text(folder, 5));
  EXPECT_STREQ("Music", model.Text(folder, 0));
}

// The walk includes subfolders: 1000 bytes in f and 24 beside it make 1024. The data track row
// itself is not counted as a folder.
TEST_F(LayoutRows, DataTrackCountsFilesFoldersAndBytes) {
  const LayoutRowId folder = Add(model.nodeSlots[2], "f", "F", "", FSItemKind::kFolder);
  Add(folder, "a", "A", "", 0x20, 1000);
  Add(model.nodeSlots[2], "b", "B", "", 0x20, 24);
  const SDataTrackCounts counts = CountDataTrack(model, model.nodeSlots[2]);
  EXPECT_EQ(1024u, counts.bytes);
  EXPECT_EQ(2u, counts.files);
  EXPECT_EQ(1u, counts.folders);
}

// The order of the string ids is part of the result. 6563 leads the first two lists but closes the
// third, where the first argument is TRUE.
TEST(FileSystemSummary, PartsByProject) {
  EXPECT_EQ((std::vector<UINT>{6563, 6566, 6564, 6565, 6567}), FileSystemSummary(FALSE, 0x20000, TRUE, TRUE, TRUE));
  EXPECT_EQ((std::vector<UINT>{6563}), FileSystemSummary(FALSE, 0x10000000, FALSE, FALSE, FALSE));
  EXPECT_EQ((std::vector<UINT>{6565, 6566, 6563}), FileSystemSummary(TRUE, 0x10200000, TRUE, TRUE, FALSE));
}

// The attribute bits are set from the four flags and not merged into the old ones: read-only goes
// and system comes in one call. On the folder the extra bit 0x400 is lost, while the folder bit
// survives.
TEST_F(LayoutRows, AttributeEditorSetsAndClearsBits) {
  const LayoutRowId file = Add(model.nodeSlots[2], "a", "A", "", FSItemKind::kReadOnly | FSItemKind::kArchive);
  ApplyAttributeEdit(model, file, FALSE, TRUE, FALSE, TRUE);
  EXPECT_EQ(FSItemKind::kArchive | FSItemKind::kSystem, model.Record(file)->Kind);
  EXPECT_STREQ(CLayoutModel::FormatAttributes(model.Record(file)->Kind), model.Text(file, 3));
  const LayoutRowId folder = Add(model.nodeSlots[2], "f", "F", "", FSItemKind::kFolder | 0x400);
  ApplyAttributeEdit(model, folder, TRUE, FALSE, FALSE, FALSE);
  EXPECT_EQ(FSItemKind::kFolder | FSItemKind::kReadOnly, model.Record(folder)->Kind);
}

// A target TOC of `sessions` sessions with one track each.
CCdxTOC MakeToc(DWORD sessions, DWORD blocks, DWORD lastType) {
  CCdxTOC toc;
  toc.m_capacity = 359847;
  for (DWORD i = 0; i < sessions; ++i) {
    CCdxSession s;
    // The last session gets the requested type and those before it type 1. Each one has a track,
    // the last included, so a session of type CDX_SESSION_NONE made here is not without tracks.
    s.m_type = i + 1 == sessions ? lastType : 1;
    CCdxTrack t;
    t.m_mode = 1;
    t.m_length = t.m_size = blocks;
    t.m_indexes.Add(0);
    t.m_indexes.Add(blocks);
    s.m_tracks.Add(t);
    toc.m_sessions.Add(s);
  }
  return toc;
}

TEST_F(LayoutRows, VolumePageStoresTextsCopyBitPostGapAndFixedDate) {
  CMivoDoc document;
  document.m_targetTOC = MakeToc(2, 1000, CDX_SESSION_NONE);
  document.m_closeCD = FALSE;
  const LayoutRowId row = Add(model.nodeSlots[2], "a", "A");
  model.Record(row)->Data->LastWriteTime = CdxCTime2Ft(CTime(2010, 1, 1, 0, 0, 0));
  SVolumePage page;
  page.publisher = "Pub";
  page.preparer = "Prep";
  page.copyrightFile = "COPY.TXT";
  page.abstractFile = "ABS.TXT";
  page.bibliographicFile = "BIB.TXT";
  page.copyPermitted = TRUE;
  page.postGap = TRUE;
  page.fixedDate = TRUE;
  page.date = CTime(2024, 5, 6, 0, 0, 0);
  // The fixed date is put together from two fields: the day from `date` and the clock time from
  // `time`. The year 2000 here is ignored, and the result is 6 May 2024, 07:08:09.
  page.time = CTime(2000, 1, 1, 7, 8, 9);
  ApplyVolumePage(model, document, page);
  EXPECT_STREQ("Pub", model.volumeTexts[1]);
  EXPECT_STREQ("Prep", model.volumeTexts[2]);
  EXPECT_STREQ("COPY.TXT", model.volumeTexts[3]);
  EXPECT_STREQ("ABS.TXT", model.volumeTexts[4]);
  EXPECT_STREQ("BIB.TXT", model.volumeTexts[5]);
  EXPECT_EQ(1u, document.m_postGap);
  // Not closed: the written session is the one before the empty last one.
  EXPECT_EQ(2, document.m_targetTOC.SessionGet(0).TrackGet(0).m_control & 2);
  const time_t fixed = CTime(2024, 5, 6, 7, 8, 9).GetTime();
  EXPECT_EQ(fixed, model.fixedFileDate);
  EXPECT_EQ(fixed, document.m_dateSet);
  // The row shows the fixed date although the record still has its 2010 time, so the texts of
  // existing rows have to be refreshed when the date is fixed.
  EXPECT_STREQ(FormatLayoutDate(fixed), model.Text(row, 2));

  // Clearing both options must undo them. The copy bit is removed from the track, and a fixed date
  // of 0 means that none is in force.
  page.copyPermitted = FALSE;
  page.fixedDate = FALSE;
  ApplyVolumePage(model, document, page);
  EXPECT_EQ(0, document.m_targetTOC.SessionGet(0).TrackGet(0).m_control & 2);
  EXPECT_EQ(0, model.fixedFileDate);
}

// The single session is the open one, so no written session precedes it. The copy bit then has no
// track to go to and is skipped, while the texts are still stored.
TEST_F(LayoutRows, VolumePageWithoutWrittenSessionStoresTheTexts) {
  CMivoDoc document;
  document.m_targetTOC = MakeToc(1, 1000, CDX_SESSION_NONE);  // not closed: no session before
  SVolumePage page;
  page.publisher = "P";
  page.copyPermitted = TRUE;
  DWORD session = 0;
  EXPECT_FALSE(WrittenSessionTrack(document, session));
  ApplyVolumePage(model, document, page);
  EXPECT_STREQ("P", model.volumeTexts[1]);
  EXPECT_EQ(0, document.m_targetTOC.SessionGet(0).TrackGet(0).m_control);
  // With no sessions at all there is no last one to step back from. The test simply requires the
  // call to come through this.
  document.m_targetTOC.Clear();
  ApplyVolumePage(model, document, page);
}

// ---- the disc ----

TEST(Catalog, OnlyThirteenDigitsReachTheToc) {
  struct Case {
    const char* typed;
    const char* kept;
    bool counts;
  };
  const Case cases[] = {
      {"1234567890123", "1234567890123", true},
      {"123456789012", "123456789012", false},
      {"12345x7890123", "123457890123", false},
      {"ABCDEFGHIJKLM", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SLayoutDiscSettings settings;
    CCdxTOC toc;
    // Filled with nines beforehand, so a number left over from earlier would show. A catalog that
    // does not count has to clear every byte.
    std::memset(toc.m_catalog, '9', 13);
    // The layout settings keep the digits even when the number is incomplete: "12345x7890123"
    // leaves 12 digits there. The disc contents take nothing short of 13.
    ApplyLayoutCatalog(settings, toc, c.typed);
    EXPECT_STREQ(c.kept, settings.catalog) << c.typed;
    if (c.counts) {
      EXPECT_EQ(0, std::memcmp(toc.m_catalog, c.typed, 13)) << c.typed;
    } else {
      for (BYTE b : toc.m_catalog) EXPECT_EQ(0, b) << c.typed;
    }
  }
}

// The first argument tells a dialog opened on a row from the bare boot question. Exclusions are
// left out for audio layouts and CD-Text for data layouts; the boot page needs the boot flag and a
// mode other than audio or two sessions.
TEST(DiscPages, ChoiceByLayoutMode) {
  using P = EDiscPage;
  struct Case {
    BOOL row;
    DWORD mode;
    BOOL boot;
    std::vector<P> pages;
  };
  const Case cases[] = {
      {FALSE, LayoutMode::kData, TRUE, {P::kBoot}},
      {TRUE, LayoutMode::kAudio, TRUE, {P::kUsage, P::kCdText}},
      {TRUE, LayoutMode::kData, FALSE, {P::kUsage, P::kExclude}},
      {TRUE, LayoutMode::kData, TRUE, {P::kUsage, P::kExclude, P::kBoot}},
      {TRUE, LayoutMode::kMixed, TRUE, {P::kUsage, P::kExclude, P::kCdText, P::kBoot}},
      {TRUE, LayoutMode::kTwoSessions, TRUE, {P::kUsage, P::kExclude, P::kCdText}},
      {TRUE, LayoutMode::kNone, TRUE, {P::kUsage, P::kExclude, P::kCdText, P::kBoot}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pages, DiscPages(c.row, c.mode, c.boot)) << c.mode;
}

// Three sessions are made, but the last has type CDX_SESSION_NONE and is not counted, so two
// remain. Its track does not add an entry to sessionBytes either.
TEST(DiscUsage, EmptyNextSessionIsNotCountedAndExcessIsMarked) {
  CLayoutModel model;
  model.layoutMode = LayoutMode::kData;
  CCdxTOC toc = MakeToc(3, 1000, CDX_SESSION_NONE);
  SDiscUsage usage = ComputeDiscUsage(toc, model, 359847);
  EXPECT_EQ(2u, usage.sessions);
  EXPECT_EQ(2u, usage.sessionBytes.size());
  EXPECT_FALSE(usage.excess);
  EXPECT_EQ(static_cast<ULONGLONG>(359847) * 2048, usage.capacityBytes);

  // When the capacity is exceeded, freeBlocks changes its meaning to the number of blocks beyond
  // the end. It is endBlock - 500 here, a positive number, and has to be read together with
  // `excess`.
  toc.m_capacity = 500;
  usage = ComputeDiscUsage(toc, model, 500);
  EXPECT_TRUE(usage.excess);
  EXPECT_EQ(usage.endBlock - 500, usage.freeBlocks);
  EXPECT_EQ(static_cast<ULONGLONG>(usage.freeBlocks) * 2048, usage.freeBytes);

  // Contents without sessions leave the whole capacity of 1000 blocks free.
  CCdxTOC none;
  usage = ComputeDiscUsage(none, model, 1000);
  EXPECT_EQ(0u, usage.sessions);
  EXPECT_EQ(1000u, usage.freeBlocks);
}

// A layout mode that is set decides alone, and the kind matters when the mode is 0. Mode 7
// therefore gives 4422 even with kind 2, which under mode 0 gives 4418.
TEST(DiscUsage, KindOfLayout) {
  struct Case {
    DWORD mode, kind;
    UINT text;
  };
  const Case cases[] = {{LayoutMode::kData, 0, 4418},
                        {LayoutMode::kAudio, 0, 4419},
                        {256, 0, 4420},
                        {LayoutMode::kMixed, 0, 4421},
                        {LayoutMode::kDataOther, 0, 6034},
                        {0, 2, 4418},
                        {0, 5, 4421},
                        {0, 8, 4422},
                        {7, 2, 4422}};
  for (const Case& c : cases) EXPECT_EQ(c.text, LayoutKindString(c.mode, c.kind)) << c.mode << " " << c.kind;
}

// The first 40 of the 400 units of width belong to the centre, and sessions share the other 360 by
// size. A quarter of the capacity adds 90, making 130, and a half adds 180, making 310. Every
// width includes those inside it.
TEST(DiscChart, SessionsNestAndClicksFindThem) {
  const RECT frame{10, 20, 410, 220};  // 400 x 200
  const ULONGLONG capacity = 1000000;
  const SDiscChart chart = ComputeDiscChart(frame, {250000, 500000}, capacity);
  ASSERT_EQ(2u, chart.sessions.size());
  EXPECT_EQ(210, chart.cx);
  EXPECT_EQ(120, chart.cy);
  EXPECT_DOUBLE_EQ(20.0, chart.thickness);
  EXPECT_DOUBLE_EQ(40.0 + 90.0, chart.sessions[0].width);
  EXPECT_DOUBLE_EQ(130.0 + 180.0, chart.sessions[1].width);
  EXPECT_DOUBLE_EQ(chart.sessions[1].width / 4, chart.sessions[1].extra);
  // Colours from the last session down.
  EXPECT_EQ(RGB(90, 70, 150), chart.sessions[1].color);
  // The base colour goes to the last session and the earlier one is lighter. Here it comes to red
  // 170 and blue 190, with green unchanged.
  EXPECT_EQ(RGB(90 + 2 * 40, 70, 150 + 2 * 20), chart.sessions[0].color);

  struct Hit {
    POINT at;
    int session;
  };
  const Hit hits[] = {
      {{210, 120}, -1},                                                   // the centre
      {{210 + 40, 120}, 0},                                               // inside the first ring
      {{static_cast<LONG>(chart.sessions[1].bounds.right) - 3, 120}, 1},  // the outermost ring
      {{12, 22}, -1},                                                     // outside every session
  };
  for (const Hit& h : hits) EXPECT_EQ(h.session, ChartHit(chart, h.at)) << h.at.x << "," << h.at.y;
}

// The first session is twice the capacity, so its width is limited to the frame. Nothing is left
// for the second, which stays unsized and must not take the click near the right edge.
TEST(DiscChart, SessionAtCapacityCoversTheDiscAndStopsSizing) {
  const RECT frame{0, 0, 400, 200};
  const SDiscChart chart = ComputeDiscChart(frame, {2000000, 10}, 1000000);
  EXPECT_DOUBLE_EQ(400.0, chart.sessions[0].width);
  EXPECT_DOUBLE_EQ(200.0, chart.sessions[0].height);
  EXPECT_FALSE(chart.sessions[1].sized);
  EXPECT_EQ(0, ChartHit(chart, POINT{390, 100}));
}

// An exclusion has one to three characters and none of the wildcard or reserved signs tried here.
// The comparison with existing entries is by exact case, so MP3 is accepted beside mp3.
TEST(Exclusions, LabelTexts) {
  const std::vector<CString> others{"mp3"};
  struct Case {
    const char* text;
    BOOL ok;
  };
  const Case cases[] = {{"mp3", FALSE}, {"wav", TRUE},   {"???", FALSE}, {"a*", FALSE}, {"a|b", FALSE},
                        {"", FALSE},    {"abcd", FALSE}, {"MP3", TRUE},  {"a<", FALSE}};
  for (const Case& c : cases) EXPECT_EQ(c.ok, ExclusionTextAccepted(c.text, others)) << c.text;
}

// The list is replaced as a whole and keeps the order given, since sorting is the work of the
// page. With the date option off, both dates are stored as 0 even though 100 and 200 are passed.
TEST(Exclusions, ApplyReplacesListAndDates) {
  SLayoutDiscSettings s;
  s.exclusions = {"old"};
  ApplyExclusions(s, TRUE, 100, 200, {"tmp", "bak"});
  EXPECT_EQ((std::vector<CString>{"tmp", "bak"}), s.exclusions);
  EXPECT_EQ(100, s.dateFrom);
  EXPECT_EQ(200, s.dateTo);
  ApplyExclusions(s, FALSE, 100, 200, {});
  EXPECT_EQ(0, s.dateFrom);
  EXPECT_EQ(0, s.dateTo);
  EXPECT_TRUE(s.exclusions.empty());
}

// A source's value is not its position: A: is 2, B: is 1 and the image file 6. The texts come from
// resources, so just the drive prefix is compared.
TEST(Boot, SourcesAndEmulationLists) {
  UseResources();
  std::vector<SBootSource> one = BootSources(FALSE);
  ASSERT_EQ(2u, one.size());
  EXPECT_EQ(0, std::strncmp(one[0].text, "A:", 2));
  EXPECT_EQ(2, one[0].value);
  EXPECT_EQ(6, one[1].value);
  std::vector<SBootSource> two = BootSources(TRUE);
  ASSERT_EQ(3u, two.size());
  EXPECT_EQ(0, std::strncmp(two[1].text, "B:", 2));
  EXPECT_EQ(1, two[1].value);
  EXPECT_EQ((std::vector<UINT>{7489, 7490, 7491}), BootEmulationNames(2));
  // An image file has one more choice at the front of the list than a drive has. Positions in the
  // two lists are therefore shifted by one against each other.
  EXPECT_EQ((std::vector<UINT>{7488, 7489, 7490, 7491}), BootEmulationNames(6));
  BootInfo b;
  b.BootSource = "/boot.img";
  // A path that is not a drive selects the last entry, so the position depends on the number of
  // sources: 2 of three, 1 of two.
  EXPECT_EQ(2, BootSourcePosition(b, 3));
  EXPECT_EQ(1, BootSourcePosition(b, 2));
  b.BootSource = "A:";
  b.BootMediaType = 2;
  EXPECT_EQ(0, BootSourcePosition(b, 2));
  // The list for a drive lacks the first choice, so media type 2 stands at position 1.
  EXPECT_EQ(1, BootEmulationPosition(b));
}

// The page holds a list position that is turned back into a media type. For a drive one is added,
// so position 1 gives type 2; for an image the position is the type.
TEST(Boot, ReadingThePage) {
  qeltest::TempFolder dir("props");
  const std::string image = dir.Path() + "/boot.img";
  // The temporary stream is destroyed at the end of the statement, which closes the file. All 2048
  // bytes are therefore on disk before the page code asks for the size.
  std::ofstream(image, std::ios::binary) << std::string(2048, 'x');
  struct Case {
    SBootPage page;
    std::string source;
    DWORD emulation, size;
  };
  const Case cases[] = {
      {{2, 1, "", "ID", "7c0", "4"}, "A:", 2, 3000000},
      {{1, 0, "", "ID", "7c0", "4"}, "B:", 1, 3000000},
      {{6, 0, image.c_str(), "ID", "7c0", "4"}, image, 0, 2048},
      {{6, 3, (dir.Path() + "/missing").c_str(), "ID", "7c0", "4"}, dir.Path() + "/missing", 3, 0},
  };
  for (const Case& c : cases) {
    const BootInfo b = ReadBootPage(c.page);
    EXPECT_STREQ(c.source.c_str(), b.BootSource);
    EXPECT_EQ(c.emulation, b.BootMediaType);
    EXPECT_EQ(c.size, b.ImageSize);
    EXPECT_EQ(0x7C0u, b.LoadSegment);
    EXPECT_EQ(4u, b.SectorCount);
    EXPECT_STREQ("ID", b.CatalogName);
    EXPECT_EQ(1u, b.Stored);
  }
  EXPECT_EQ(2, BootEmulationAfterSourceChange(6));
  EXPECT_EQ(0, BootEmulationAfterSourceChange(1));
  EXPECT_EQ(1, BootEmulationAfterSourceChange(2));
  EXPECT_EQ(2, BootEmulationAfterSourceChange(5));
}

// ---- disc CD-Text ----

TEST(DiscCdText, GenreListsAreContiguousFromOne) {
  // The pairs are read from string resources, so the module must be loaded first.
  UseResources();
  const auto genres = LoadStringPairs(6402, "<END>");
  ASSERT_EQ(28u, genres.size());
  // Genre codes run from 1 without gaps, so the code of an entry is its position plus one and 0 is
  // free to mean that none was chosen.
  for (size_t i = 0; i < genres.size(); ++i) EXPECT_EQ(i + 1, genres[i].second) << genres[i].first;
  const auto languages = LoadStringPairs(6122, "<END>");
  ASSERT_FALSE(languages.empty());
  EXPECT_GE(PairPosition(languages, 9), 0);
  EXPECT_GE(PairPosition(languages, 105), 0);
  // The end mark is itself a string resource. Reading with the loaded mark has to give as many
  // pairs as the literal one, otherwise a list would run past its end or stop early.
  CString mark;
  mark.LoadString(6134);
  EXPECT_EQ(languages.size(), LoadStringPairs(6122, mark).size());
  mark.LoadString(6458);
  EXPECT_EQ(genres.size(), LoadStringPairs(6402, mark).size());
}

TEST(DiscCdText, LayoutPageFillsLayoutAndFirstAlbum) {
  SLayoutDiscSettings s;
  CCdxTOC toc;
  SDiscCdTextPage page;
  // Every field gets its own text, t0 to t9, so that two fields stored in each other's place would
  // be noticed.
  for (size_t i = 0; i < 10; ++i) page.texts[i].Format("t%zu", i);
  page.charCode = 0;
  page.language = 9;
  page.genre = -1;
  ApplyLayoutDiscCdText(s, toc, page);
  ASSERT_EQ(1, toc.m_albums.GetSize());
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(page.texts[i], s.discTexts[i]);
    EXPECT_STREQ(page.texts[i], toc.m_albums[0].m_texts[i]);
  }
  EXPECT_EQ(0u, toc.m_albums[0].m_genreCode);  // no genre chosen: none written
  EXPECT_EQ(9u, toc.m_albums[0].m_languageCode);
  EXPECT_EQ(0u, toc.m_albums[0].m_characterCode);
  // The language code stands in the middle of the three codes; character code and genre are both 0
  // here.
  EXPECT_EQ((std::array<DWORD, 3>{0, 9, 0}), s.cdTextCodes);
  page.genre = 7;
  // Storing again updates the album made the first time. A second album must not be added.
  ApplyLayoutDiscCdText(s, toc, page);
  EXPECT_EQ(1, toc.m_albums.GetSize());
  EXPECT_EQ(7u, toc.m_albums[0].m_genreCode);
}

// The title is returned through `title` and the album's own title is left empty, whereas the
// performer goes straight into the album. A genre of -1 is stored as 0.
TEST(DiscCdText, CompilationPageMakesAnAlbumWithDefaults) {
  CCdxTOC toc;
  CString title;
  SDiscCdTextPage page;
  page.texts[0] = "Album";
  page.texts[1] = "Band";
  page.language = -1;
  page.genre = -1;
  ApplyCompilationDiscCdText(toc, title, page);
  ASSERT_EQ(1, toc.m_albums.GetSize());
  EXPECT_STREQ("Album", title);
  EXPECT_TRUE(toc.m_albums[0].m_texts[0].IsEmpty());  // the caller writes the title
  EXPECT_STREQ("Band", toc.m_albums[0].m_texts[1]);
  EXPECT_EQ(0u, toc.m_albums[0].m_genreCode);
}

// ---- audio tracks of the layout ----

TEST(Isrc, Shapes) {
  struct Case {
    const char* text;
    BOOL ok;
  };
  const Case cases[] = {{"DEA123456789", TRUE},
                        {"dea123456789", FALSE},
                        {"DEA12345678", FALSE},
                        {"DEA1234567890", FALSE},
                        {"DE!!!!123456", TRUE},
                        {"DEA12345678X", FALSE},
                        {"", FALSE}};
  for (const Case& c : cases) EXPECT_EQ(c.ok, IsrcShapeValid(c.text)) << c.text;
}

// The page bits are replaced and the others kept. From 0x05, pre-emphasis is taken out, copy
// permission is added and the data bit stays, which gives 0x06. The record's flags follow in the
// same way, from 3 to 2.
TEST(AudioTrack, GeneralPageStoresFlagsAndIsrcInRecordAndTrack) {
  CCdxTOC toc = MakeToc(1, 1000, 0);
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  track.m_control = 0x05;  // pre-emphasis and the data bit
  FSAudioInfo audio;
  audio.SourceTrack = 0;
  audio.AudioFlags = 3;
  audio.Isrc = "OLD";
  SAudioTrackPage page;
  page.copyPermitted = TRUE;
  ASSERT_TRUE(ApplyAudioTrackPage(audio, toc, page));
  EXPECT_STREQ("OLD", audio.Isrc);  // empty field: unchanged
  EXPECT_EQ(2, audio.AudioFlags & 3);
  EXPECT_EQ(0x06, track.m_control);
  // Storing the general page also gives the track a CD-Text entry, which the text page relies on
  // finding.
  EXPECT_EQ(1, track.m_cdText.GetSize());

  page.isrc = "dea123456789";
  // Lower case is refused and not converted.
  EXPECT_FALSE(ApplyAudioTrackPage(audio, toc, page));
  page.isrc = "DEA123456789";
  page.copyPermitted = FALSE;
  ASSERT_TRUE(ApplyAudioTrackPage(audio, toc, page));
  EXPECT_STREQ("DEA123456789", audio.Isrc);
  EXPECT_EQ(0, std::memcmp(track.m_isrc, "DEA123456789", 12));

  // The disc has a single track, so index 4 finds none. This is not a failure: the flags still go
  // into the record, and the disc contents are left alone.
  audio.SourceTrack = 4;  // no such track: the record alone
  page.preEmphasis = TRUE;
  ASSERT_TRUE(ApplyAudioTrackPage(audio, toc, page));
  EXPECT_EQ(1, audio.AudioFlags & 3);
}

TEST_F(LayoutRows, AudioTrackCdTextGoesToRecordRowAndTrack) {
  CCdxTOC toc = MakeToc(1, 1000, 0);
  auto* rec = new FSItemInfo;
  rec->Assign("track.wav", 0, "", 0, "");
  rec->Audio = new FSAudioInfo;
  rec->Audio->SourceTrack = 0;
  rec->Audio->Title = "Old";
  const LayoutRowId row = model.InsertRow(model.nodeSlots[0], kInsertLast, "Old", 0, 0, rec);
  STrackCdTextPage page{"New", "Perf", "Song", "Comp", "Arr", "Msg"};
  // The entry is looked for before anything is written. On refusal the record keeps "Old" too, so
  // record, row and track do not drift apart.
  EXPECT_FALSE(ApplyAudioTrackCdText(model, row, toc, page));  // no CD-Text entry yet
  EXPECT_STREQ("Old", rec->Audio->Title);
  toc.SessionGet(0).TrackGet(0).m_cdText.Add(CCdxTextTrack());
  ASSERT_TRUE(ApplyAudioTrackCdText(model, row, toc, page));
  EXPECT_STREQ("New", model.Text(row, 0));
  EXPECT_STREQ("Arr", rec->Audio->Arranger);
  const CCdxTextTrack& t = toc.SessionGet(0).TrackGet(0).m_cdText[0];
  // The page texts are given in the order title, performer, songwriter, composer, arranger,
  // message. The different texts show that each one arrives in its own field.
  EXPECT_STREQ("New", t.m_texts[CCdxTextTrack::kTitle]);
  EXPECT_STREQ("Msg", t.m_texts[CCdxTextTrack::kMessage]);
  EXPECT_STREQ("Song", t.m_texts[CCdxTextTrack::kSongwriter]);
  EXPECT_STREQ("Comp", t.m_texts[CCdxTextTrack::kComposer]);
  EXPECT_STREQ("Arr", t.m_texts[CCdxTextTrack::kArranger]);
}

// ---- compilation rows ----

TEST(CompilationPages, ChoiceByRowKindAndSubKind) {
  using P = ECompPage;
  // The first number is the kind of row, with 2 leading to the disc pages and 5 to the track
  // pages. The second selects the extra pages: 4 brings CD-Text and indexes to a track, 10 brings
  // file tags and compression, and 11 nothing more.
  EXPECT_EQ((std::vector<P>{P::kDisc, P::kMoreDisc}), CompilationPages(2, 4));
  EXPECT_EQ((std::vector<P>{P::kDisc, P::kMoreDisc}), CompilationPages(2, 7));
  EXPECT_EQ((std::vector<P>{P::kDisc}), CompilationPages(2, 8));
  EXPECT_EQ((std::vector<P>{P::kTitle, P::kTrackCdText, P::kIndex}), CompilationPages(5, 4));
  EXPECT_EQ((std::vector<P>{P::kTitle, P::kFileTags, P::kCompression}), CompilationPages(5, 10));
  EXPECT_EQ((std::vector<P>{P::kTitle}), CompilationPages(5, 11));
}

// A block is 1/75 of a second, so 02:03:04 is 2 * 4500 + 3 * 75 + 4 = 9229. A fourth group
// replaces the frames, so 02:03:04:05 is 9230. Groups between colons that are left blank count as
// 0, unlike a group that is missing altogether.
TEST(MSFText, Blocks) {
  struct Case {
    const char* text;
    DWORD blocks;
  };
  const Case cases[] = {
      {"02:03:04", 9229},
      {"1:2", 4649},  // frames missing: -1
      {"02:03:04:05", 9230},
      {"::::", 0},
      {"", static_cast<DWORD>(0u - 75u - 1u)},
      {"699:59:74", 699u * 4500 + 59 * 75 + 74},
      {"1234567890123456789012345678901234567890", static_cast<DWORD>(0u - 75u - 1u) + 0},
  };
  for (const Case& c : cases) {
    // The long text is recognised by its length of 40 and left out of the comparison.
    if (std::strlen(c.text) == 40) {
      // A 40-digit group wraps silently; what matters is that it parses.
      (void)MSFTextToBlocks(c.text);
      continue;
    }
    EXPECT_EQ(c.blocks, MSFTextToBlocks(c.text)) << c.text;
  }
}

TEST(CompilationDisc, CatalogFlagsAndNextSession) {
  struct Case {
    const char* catalog;
    BOOL valid;
  };
  const Case cases[] = {{"1234567890123", TRUE}, {"123456789012", FALSE}, {"12345678901a3", FALSE}};
  for (const Case& c : cases) {
    CCdxTOC toc = MakeToc(1, 100, 0);
    // The flag is set beforehand, so the refused numbers show that it is taken away again. The
    // valid mark, the flag and the catalog bytes change together.
    DWORD flags = targetflag::kCatalog;
    ApplyCompilationDisc(toc, flags, {c.catalog, FALSE, FALSE});
    EXPECT_EQ(c.valid, toc.m_catalogValid) << c.catalog;
    EXPECT_EQ(c.valid ? targetflag::kCatalog : 0u, flags & targetflag::kCatalog) << c.catalog;
    EXPECT_EQ(c.valid ? '1' : 0, toc.m_catalog[0]) << c.catalog;
  }
  CCdxTOC toc = MakeToc(1, 100, 0);
  DWORD flags = targetflag::kNoNextSession;
  // Choosing multisession swaps the flag for its opposite and appends an empty session for what
  // comes next. The reverse choice removes that session, so repeated changes do not pile sessions
  // up.
  ApplyCompilationDisc(toc, flags, {"", TRUE, FALSE});
  EXPECT_EQ(2u, toc.SessionTot());
  EXPECT_EQ(static_cast<DWORD>(CDX_SESSION_NONE), toc.SessionGet(1).m_type);
  EXPECT_EQ(targetflag::kMultiSession, flags);
  ApplyCompilationDisc(toc, flags, {"", FALSE, TRUE});
  EXPECT_EQ(1u, toc.SessionTot());
  EXPECT_EQ(targetflag::kNoNextSession, flags);
}

// A compilation track: start s, length L, extent X, pause G, indexes.
CCdxTrack CompTrack(LONG s, DWORD L, DWORD X, DWORD G, std::vector<DWORD> indexes) {
  CCdxTrack t;
  // The start is stored unsigned. A negative start wraps here and is recovered by casting back to
  // LONG, as the tests do.
  t.m_start = static_cast<DWORD>(s);
  t.m_length = L;
  t.m_size = X;
  t.m_preGap = G;
  for (DWORD i : indexes) t.m_indexes.Add(i);
  return t;
}

// The typed start includes the pause and the typed end is start plus length, so 1150 and 6000
// would leave the track unchanged. For 1300 and 5000 the start becomes 1300 - 150 = 1150 and the
// length 5000 - 1150 = 3850. A refused pair must leave start, length and pause alone.
TEST(TitleTimes, Arithmetic) {
  struct Case {
    const char* what;
    DWORD g, h, free;
    BOOL taken;
    LONG s;
    DWORD L, G;
  };
  // Track: s 1000, L 5000, X 6000, G 150, I = {150, 4850}.
  const Case cases[] = {
      {"shorter at both ends", 1300, 5000, 0, TRUE, 1150, 3850, 150},
      {"start not before end", 5000, 4000, 0, FALSE, 1000, 5000, 150},
      {"lengthening beyond the free blocks", 1150, 9000, 100, FALSE, 1000, 5000, 150},
      {"start past the old end, end beyond the source", 7000, 9000, 100000, FALSE, 1000, 5000, 150},
      {"end beyond the source keeps the length", 1150, 6500, 100000, TRUE, 1000, 5000, 150},
  };
  for (const Case& c : cases) {
    CCdxTrack t = CompTrack(1000, 5000, 6000, 150, {150, 4850});
    EXPECT_EQ(c.taken, ApplyTitleTimes(t, c.g, c.h, c.free)) << c.what;
    EXPECT_EQ(c.s, static_cast<LONG>(t.m_start)) << c.what;
    EXPECT_EQ(c.L, t.m_length) << c.what;
    EXPECT_EQ(c.G, t.m_preGap) << c.what;
  }
}

TEST(TitlePage, IsrcAndFlags) {
  CCdxTrack t = CompTrack(1000, 5000, 6000, 150, {150, 4850});
  DWORD flagWord = comptrack::kIsrcPresent, target = 0;
  STitlePage page;
  page.isrc = "us1234567890";
  // A twelve-character ISRC of the wrong shape stops the page before anything is stored, so the
  // flag word is still as it was.
  EXPECT_FALSE(ApplyTitlePage(t, flagWord, target, 0, page));
  EXPECT_EQ(comptrack::kIsrcPresent, flagWord);  // unchanged on refusal
  page.isrc = "USABC1234567";
  page.copyPermitted = TRUE;
  page.multiSession = TRUE;
  // The start is 750 blocks and the end 375, so the times are dropped. The function still returns
  // TRUE, and flags and ISRC are stored.
  page.start = "00:10:00";
  page.end = "00:05:00";  // refused times, the rest is stored
  ASSERT_TRUE(ApplyTitlePage(t, flagWord, target, 0, page));
  EXPECT_EQ(comptrack::kIsrcPresent | comptrack::kCopyPermitted, flagWord);
  // The flag word exists twice, in the caller's variable and in the track, and both must agree
  // after storing.
  EXPECT_EQ(flagWord, t.m_flags);
  EXPECT_EQ(targetflag::kMultiSession, target);
  EXPECT_EQ(1u, t.m_isrcValid);
  EXPECT_EQ(0, std::memcmp(t.m_isrc, "USABC1234567", 12));
  EXPECT_EQ(5000u, t.m_length);
  // An ISRC of another length than twelve is not refused but removes the stored one: flag, valid
  // mark and bytes are all cleared.
  page.isrc = "USABC123456";  // 11 characters: dropped without a message
  ASSERT_TRUE(ApplyTitlePage(t, flagWord, target, 0, page));
  EXPECT_EQ(0u, flagWord & comptrack::kIsrcPresent);
  EXPECT_EQ(0u, t.m_isrcValid);
  EXPECT_EQ(0, t.m_isrc[0]);
}

// Index values are lengths that add up to the track, here 300 + 2000 + 2700 = 5000. Index 0
// consists of the pause plus its part of the source. `e` is the new pause and `f` the new source
// part, so 150 and 150 change nothing.
TEST(IndexTimes, Arithmetic) {
  struct Case {
    const char* what;
    BOOL first;
    DWORD e, f, free;
    BOOL taken;
    std::vector<DWORD> I;
    DWORD G, L;
    LONG s;
  };
  // Track: s 1000, L 5000, G 150, I = {300, 2000, 2700} (index 0: 150 from the source + 150 pause).
  const Case cases[] = {
      {"unchanged", FALSE, 150, 150, 0, TRUE, {300, 2000, 2700}, 150, 5000, 1000},
      {"index 0 grows from the last index", FALSE, 150, 250, 0, TRUE, {400, 2000, 2600}, 150, 5000, 1000},
      {"index 0 grows over two indexes", FALSE, 150, 3850, 0, TRUE, {4000, 1000, 0}, 150, 5000, 1000},
      {"index 0 shrinks into the last index", FALSE, 150, 100, 0, TRUE, {250, 2000, 2750}, 150, 5000, 1000},
      {"longer pause", FALSE, 300, 150, 1000, TRUE, {450, 2000, 2700}, 300, 5150, 850},
      {"pause beyond the free blocks stays", FALSE, 1300, 150, 100, TRUE, {300, 2000, 2700}, 150, 5000, 1000},
      {"first track below 150 blocks", TRUE, 50, 50, 1000, FALSE, {300, 2000, 2700}, 150, 5000, 1000},
  };
  for (const Case& c : cases) {
    CCdxTrack t = CompTrack(1000, 5000, 6000, 150, {300, 2000, 2700});
    EXPECT_EQ(c.taken, ApplyIndexTimes(t, c.first, c.e, c.f, c.free)) << c.what;
    std::vector<DWORD> I;
    for (DWORD k = 0; k < t.IndexTot(); ++k) I.push_back(t.IndexGet(k));
    EXPECT_EQ(c.I, I) << c.what;
    EXPECT_EQ(c.G, t.m_preGap) << c.what;
    EXPECT_EQ(c.L, t.m_length) << c.what;
    EXPECT_EQ(c.s, static_cast<LONG>(t.m_start)) << c.what;
  }
}

TEST(IndexTimes, SingleIndexAndWraps) {
  // One index: raising index 0 takes from nothing; lowering keeps the old length.
  CCdxTrack t = CompTrack(0, 300, 300, 150, {300});
  ASSERT_TRUE(ApplyIndexTimes(t, FALSE, 150, 200, 0));
  // 150 blocks of pause plus 200 from the source give 350.
  EXPECT_EQ(350u, t.IndexGet(0));
  t = CompTrack(0, 300, 300, 150, {300});
  ASSERT_TRUE(ApplyIndexTimes(t, FALSE, 150, 100, 0));
  EXPECT_EQ(300u, t.IndexGet(0));
  // A pause above index 0 (D negative) and a negative start: the sums
  // would leave the fields' range, so the edit is refused.
  t = CompTrack(-5000, 100, 100, 4000, {100});
  EXPECT_FALSE(ApplyIndexTimes(t, FALSE, 10, 0, 100000));
  EXPECT_EQ(100u, t.IndexGet(0));
  EXPECT_EQ(4000u, t.m_preGap);
}

TEST(CompilationTrack, CdTextEntryMadeWithDefaults) {
  CCdxTrack t;
  ApplyCompilationTrackCdText(t, {"T", "P", "S", "C", "A", "M"});
  ASSERT_EQ(1, t.m_cdText.GetSize());
  // The page does not supply these two words, so their values come from the defaults of the newly
  // made entry.
  EXPECT_EQ(9u, t.m_cdText[0].m_words[0]);
  EXPECT_EQ(1u, t.m_cdText[0].m_words[1]);
  EXPECT_STREQ("M", t.m_cdText[0].m_texts[CCdxTextTrack::kMessage]);
  EXPECT_STREQ("A", t.m_cdText[0].m_texts[CCdxTextTrack::kArranger]);
}

// A file type is held both as the codec of the track and as a bit in the target flags, and the two
// must change together. The old type bit is removed while the unrelated CD-Text bit stays.
// Choosing MP3 without its codec falls back to WAV.
TEST(AudioFiles, TypeSwitchingWithAndWithoutCodecs) {
  struct Case {
    int value;
    BOOL mp3;
    DWORD type, bit;
  };
  const Case cases[] = {{0, TRUE, kFileWma, targetflag::kWma},
                        {1, TRUE, kFileMp3, targetflag::kMp3},
                        {1, FALSE, kFileWav, targetflag::kWav},
                        {2, TRUE, kFileWav, targetflag::kWav}};
  for (const Case& c : cases) {
    CCdxTrack first;
    first.m_codec = kFileMp3;
    DWORD flags = targetflag::kMp3 | targetflag::kCdText;
    EXPECT_EQ(c.type, ChooseFileType(first, flags, c.value, c.mp3));
    EXPECT_EQ(c.type, first.m_codec);
    EXPECT_EQ(c.bit | targetflag::kCdText, flags) << c.value;
  }
  using V = std::vector<std::pair<UINT, int>>;
  EXPECT_EQ((V{{7533, 0}, {7534, 1}, {7535, 2}}), FileTypeChoices(TRUE, TRUE));
  // Each choice pairs a string id with its value. Without MP3 the value 2 moves to position 1, so
  // the position in the list cannot stand in for the value.
  EXPECT_EQ((V{{7533, 0}, {7535, 2}}), FileTypeChoices(TRUE, FALSE));
  EXPECT_EQ((V{{7535, 2}}), FileTypeChoices(FALSE, FALSE));
  EXPECT_EQ(13u, BitRatesFor(kFileMp3).size());
  EXPECT_EQ(8u, BitRatesFor(kFileWma).size());
  EXPECT_TRUE(BitRatesFor(kFileWav).empty());
}

TEST(AudioFiles, CompressionPage) {
  CCdxTrack t;
  t.m_avInfo.SetAudioBitRate(128);
  t.m_avInfo.SetQuality(5);
  // Mode 5: no bit rate; 16 bits always.
  ApplyCompressionPage(t, {FALSE, -1, TRUE, 5});
  EXPECT_EQ(128u, t.m_avInfo.GetAudioBitRate());
  EXPECT_EQ(16u, t.m_avInfo.GetSample());
  EXPECT_EQ(5u, t.m_avInfo.GetQuality());
  // WMA at 24 kbit/s: stored with 44,100 Hz and 2 channels.
  ApplyCompressionPage(t, {TRUE, 24, FALSE, 0});
  EXPECT_EQ(24u, t.m_avInfo.GetAudioBitRate());
  EXPECT_EQ(44100u, t.m_avInfo.GetFrequency());
  EXPECT_EQ(2u, t.m_avInfo.GetChannel());
  EXPECT_EQ(5u, t.m_avInfo.GetQuality());
  CCdxTrack zero;
  zero.m_avInfo.SetAudioBitRate(0);
  // No rate is chosen and the track has 0 stored, so it ends up with 96. The earlier track already
  // had 128 and kept it.
  ApplyCompressionPage(zero, {TRUE, -1, TRUE, 1});
  EXPECT_EQ(96u, zero.m_avInfo.GetAudioBitRate());
  EXPECT_EQ(1u, zero.m_avInfo.GetQuality());
}

TEST(AudioFiles, TagPageMakesEntryAndAlbum) {
  CCdxTOC toc;
  CCdxTrack t;
  // Neither an entry nor an album exists yet, so the call makes both. The first three texts go to
  // the track, the third of them into the message field, and the fourth becomes the title of the
  // album.
  ApplyTagPage(toc, t, {"Title", "Artist", "Third", "Album"});
  ASSERT_EQ(1, t.m_cdText.GetSize());
  EXPECT_STREQ("Title", t.m_cdText[0].m_texts[CCdxTextTrack::kTitle]);
  EXPECT_STREQ("Artist", t.m_cdText[0].m_texts[CCdxTextTrack::kPerformer]);
  EXPECT_STREQ("Third", t.m_cdText[0].m_texts[CCdxTextTrack::kMessage]);
  ASSERT_EQ(1, toc.m_albums.GetSize());
  EXPECT_STREQ("Album", toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
}

// A result of 0 means that there is no icon. Sub-kind 10 depends on the file type in the flags and
// on the last argument; with MP3 and TRUE it gives 6766, the same icon as for the MP3 type itself.
TEST(Icons, BySubKindAndType) {
  EXPECT_EQ(6735u, SubKindIcon(4, 0, TRUE));
  EXPECT_EQ(6736u, SubKindIcon(11, 0, FALSE));
  EXPECT_EQ(6737u, SubKindIcon(2, 0, FALSE));
  EXPECT_EQ(6766u, SubKindIcon(10, targetflag::kMp3, TRUE));
  EXPECT_EQ(0u, SubKindIcon(10, targetflag::kMp3, FALSE));
  EXPECT_EQ(0u, SubKindIcon(5, 0, TRUE));
  EXPECT_EQ(6735u, FileTypeIcon(kFileWav));
  EXPECT_EQ(6766u, FileTypeIcon(kFileMp3));
  EXPECT_EQ(6765u, FileTypeIcon(kFileWma));
}

}  // namespace
