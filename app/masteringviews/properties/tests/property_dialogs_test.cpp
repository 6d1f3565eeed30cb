// The property dialogs of layout rows, offscreen: values typed into the
// controls as a user does, OK pressed, and what reached the layout.
#include "masteringviews/properties/property_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/utilities.h"
#include "shell/mivo_doc.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/input.h"
#include "ui/wndimpl.h"
#include "win32/resources.h"

namespace {

// Each test gets a fresh layout of root, session and data track plus a document with its own disc
// contents. It builds a dialog on `context`, drives the controls by id and reads back the model,
// the document or `disc`. Because `context` holds pointers to its sibling members, a dialog must
// not outlive the fixture. The message and write callbacks only record, so a refusal can be
// asserted without a message box.
class PropertyDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    // The function-local static loads the resource module once per process, even if the suite is
    // set up again. Setting it as MFC's resource handle has to come before any dialog is created,
    // because the templates and strings are looked up there.
    static HINSTANCE module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(module);
  }
  // The rows are built from the top down, since each insertion needs its parent's slot filled:
  // slot 0 is the parent of slot 1, and slot 1 the parent of slot 2.
  void SetUp() override {
    model.InitLayout();
    auto* session = new FSItemInfo;
    session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
    model.nodeSlots[1] = model.InsertRow(model.nodeSlots[0], kInsertLast, "Session", LayoutIcon::kSession,
                                         LayoutIcon::kSession, session);
    auto* track = new FSItemInfo;
    track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
    model.nodeSlots[2] = model.InsertRow(model.nodeSlots[1], kInsertLast, "Data", LayoutIcon::kDataTrack,
                                         LayoutIcon::kDataTrack, track);
    model.layoutMode = LayoutMode::kData;
    list.Reset();
    context.layout = &model;
    context.document = &document;
    context.list = &list;
    context.disc = &disc;
    // Keeps the message id and its argument in order of arrival. The third argument is ignored.
    context.message = [this](UINT id, const CString& argument, UINT) { messages.emplace_back(id, argument); };
    // Counts the calls, so a test can tell that OK announced the change exactly once.
    context.prepareWrite = [this] { ++prepared; };
    // Two written sessions of one track each and the empty next one.
    document.m_targetTOC.m_capacity = 359847;
    for (DWORD type : {1u, 1u, 4u}) {
      CCdxSession s;
      s.m_type = type;
      if (type != 4) {
        CCdxTrack t;
        t.m_mode = 1;
        // Length and size are equal, and the second index lies at the end of the 60000 blocks.
        // Session 3 gets no track at all, which is why code that looks for a written track has to
        // step back to session index 1.
        t.m_length = t.m_size = 60000;
        t.m_indexes.Add(0);
        t.m_indexes.Add(60000);
        s.m_tracks.Add(t);
      }
      document.m_targetTOC.m_sessions.Add(s);
    }
    document.m_closeCD = FALSE;
  }
  // The records were allocated with new and handed to rows, so they are released through the
  // model, starting at the first child of row 0.
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }

  // Builds the record the way the layout stores it: one field with source name, ISO name and an
  // empty alternative name, each part closed by a separator. The row shows the source name.
  LayoutRowId AddFile(LayoutRowId parent, const char* name, const char* iso, LONG kind, ULONGLONG size) {
    auto* rec = new FSItemInfo;
    rec->Assign(CString(name) + kFSNameSeparator + iso + kFSNameSeparator, kind, "\\", 0, "/src");
    rec->Data = new FSDataInfo;
    rec->Data->ByteSize = size;
    rec->Data->LastWriteTime = CdxCTime2Ft(CTime(2012, 6, 7, 8, 9, 10));
    rec->Data->CreationTime = rec->Data->LastAccessTime = rec->Data->LastWriteTime;
    const LayoutRowId row = model.InsertRow(parent, kInsertLast, name, 0, 0, rec);
    // Folders stay out of the priority list; files are entered with the same source folder as the
    // record.
    if (!(kind & FSItemKind::kFolder)) list.AddFile(rec, "/src");
    return row;
  }
  static CString Text(CWnd* w, int id) {
    CString s;
    w->GetDlgItemText(id, s);
    return s;
  }
  // A control that does not exist counts as not enabled. The null test comes first, so that an
  // absent id gives FALSE instead of a call through a null pointer.
  static BOOL Enabled(CWnd* w, int id) { return w->GetDlgItem(id) != nullptr && w->GetDlgItem(id)->IsWindowEnabled(); }

  CLayoutModel model;
  CPriorityListModel list;
  CMivoDoc document;
  SLayoutDiscSettings disc;
  SPropertyContext context;
  std::vector<std::pair<UINT, CString>> messages;
  int prepared = 0;
};

// Follows one file row from display to storage. The page is filled from the record, edited through
// its controls, and the record is compared after OK.
TEST_F(PropertyDialogs, FilePageStoresWhatIsTyped) {
  document.m_fileSystem = 0x20000;  // Joliet: long names may be typed
  context.row = AddFile(model.nodeSlots[2], "LongFileName.text", "LONGFILE.TEX", FSItemKind::kReadOnly, 4096);
  CPropInfo dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CTabPropFile& page = dialog.m_propSheet.m_file;
  ASSERT_TRUE(page.m_initialised);
  // A file row does not get the data track page. That page object exists in the sheet but is never
  // added.
  EXPECT_FALSE(dialog.m_propSheet.m_dataTrack.m_added);
  EXPECT_STREQ("LongFileName.text", Text(&page, 7142));
  EXPECT_STREQ("LONGFILE.TEX", Text(&page, 7143));
  EXPECT_EQ(BST_CHECKED, page.IsDlgButtonChecked(7149));
  qeluitest::Snap(&dialog, "properties-file");
  qeluitest::Click(&page, 6847);  // the alias button
  // The alias is six characters of the base name, "~1", and three characters of the extension:
  // LongFileName.text becomes LONGFI~1.TEX.
  EXPECT_STREQ("LONGFI~1.TEX", Text(&page, 7143));
  qeluitest::Type(&page, 7159, "1234");
  qeluitest::Click(&page, 7149);  // read-only off
  qeluitest::Click(&page, 7151);  // hidden on
  qeluitest::Click(&dialog, IDOK);
  const FSItemInfo* rec = model.Record(context.row);
  EXPECT_EQ(1234, rec->Data->Priority);
  // The mask keeps just the low attribute bits. The record began as read-only, so equality with
  // hidden proves both clicks: one bit went and the other came.
  EXPECT_EQ(FSItemKind::kHidden, rec->Kind & 0x3F);
  EXPECT_STREQ("LONGFI~1.TEX", rec->GetIsoName());
  EXPECT_EQ(1, prepared);
  EXPECT_EQ(IDOK, dialog.ModalResult());
}

// A priority of -1 is reported as message 4397 and the old value 0 stays. The refusal does not
// stop the rest of OK, so prepareWrite is still called once.
TEST_F(PropertyDialogs, RefusedPriorityShowsTheMessageAndStillCloses) {
  context.row = AddFile(model.nodeSlots[2], "a.txt", "A.TXT", FSItemKind::kArchive, 1);
  CPropInfo dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  qeluitest::Type(&dialog.m_propSheet.m_file, 7159, "-1");
  qeluitest::Click(&dialog, IDOK);
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(4397u, messages[0].first);
  EXPECT_EQ(0, model.Record(context.row)->Data->Priority);
  EXPECT_EQ(1, prepared);
}

// A session record carries no file data, so the file page appears with its controls disabled.
// Pressing OK on it must leave the record's name field as it was.
TEST_F(PropertyDialogs, SessionRowShowsADisabledFilePage) {
  context.row = model.nodeSlots[1];
  CPropInfo dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CTabPropFile& page = dialog.m_propSheet.m_file;
  // The id is streamed into the assertion, so a failure names the control concerned.
  for (int id : {7142, 7143, 6847, 7149, 7150, 7151, 7152, 7159, 6824, 6764}) EXPECT_FALSE(Enabled(&page, id)) << id;
  qeluitest::Snap(&dialog, "properties-session");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_STREQ(FSNodeTag::kSession, model.Record(context.row)->NameField);
}

// Two dialogs run one after the other on the same row. The first never opens the volume page and
// must not touch its texts; the second opens it and stores them.
TEST_F(PropertyDialogs, DataTrackSummaryAndVolumePageOnlyWhenOpened) {
  const LayoutRowId folder = AddFile(model.nodeSlots[2], "docs", "DOCS", FSItemKind::kFolder, 0);
  AddFile(folder, "a.txt", "A.TXT", 0x20, 1000);
  AddFile(model.nodeSlots[2], "b.txt", "B.TXT", 0x20, 2000);
  model.volumeTexts[0] = "VOLUME";
  model.volumeTexts[1] = "Old publisher";
  context.row = model.nodeSlots[2];
  {
    CPropInfo dialog(context, nullptr);
    ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
    CPropDataTrack& summary = dialog.m_propSheet.m_dataTrack;
    EXPECT_STREQ("VOLUME", Text(&summary, 7018));
    // The count goes down into subfolders: a.txt inside docs and b.txt beside it make 2 files, and
    // docs is the 1 folder.
    EXPECT_STREQ("2", Text(&summary, 7020));
    EXPECT_STREQ("1", Text(&summary, 7021));
    qeluitest::Snap(&dialog, "properties-datatrack");
    // A page is initialised when its tab is first opened. Until then its controls hold nothing
    // from the layout, so storing it on OK would replace the publisher with a blank; the check of
    // volumeTexts[1] below guards against that.
    EXPECT_FALSE(dialog.m_propSheet.m_setting.m_initialised);
    qeluitest::Type(&summary, 7018, "NEWVOL");
    qeluitest::Click(&dialog, IDOK);
    EXPECT_STREQ("NEWVOL", model.volumeTexts[0]);
    EXPECT_STREQ("Old publisher", model.volumeTexts[1]);
  }
  CPropInfo dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  CDataTrackSetting& volume = dialog.m_propSheet.m_setting;
  ASSERT_TRUE(volume.m_initialised);
  qeluitest::Type(&volume, 7173, "Publisher");
  qeluitest::Type(&volume, 7176, "COPYING.TXT");
  // Together these two clicks lead to the copy bit and the fixed file date checked after OK.
  // Control 6815 must be enabled by then.
  qeluitest::Click(&volume, 7012);
  qeluitest::Click(&volume, 7030);
  EXPECT_TRUE(Enabled(&volume, 6815));
  qeluitest::Snap(&dialog, "properties-volume");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_STREQ("Publisher", model.volumeTexts[1]);
  EXPECT_STREQ("COPYING.TXT", model.volumeTexts[3]);
  // The disc is not closed and the last session is empty, so the copy bit lands in the session
  // before it, index 1 of 0 to 2.
  EXPECT_EQ(2, document.m_targetTOC.SessionGet(1).TrackGet(0).m_control & 2);
  EXPECT_NE(0, model.fixedFileDate);
}

// This editor works on the model and row directly, without a context. Clearing read-only must
// leave archive in place and also refresh the attribute text in column 3 of the row.
TEST_F(PropertyDialogs, AttributeEditorClearsReadOnly) {
  const LayoutRowId row = AddFile(model.nodeSlots[2], "a", "A", FSItemKind::kReadOnly | FSItemKind::kArchive, 1);
  CAttEdit editor(model, row);
  ASSERT_TRUE(editor.Create(CAttEdit::kTemplate));
  EXPECT_EQ(BST_CHECKED, editor.IsDlgButtonChecked(7149));
  qeluitest::Snap(&editor, "properties-attributes");
  qeluitest::Click(&editor, 7149);
  qeluitest::Click(&editor, 7004);
  EXPECT_EQ(FSItemKind::kArchive, model.Record(row)->Kind);
  EXPECT_STREQ(CLayoutModel::FormatAttributes(FSItemKind::kArchive), model.Text(row, 3));
}

// Mixed mode with boot enabled yields four pages in the order usage, exclusions, CD-Text, boot.
// The tab numbers 2 and 3 used below depend on that order.
TEST_F(PropertyDialogs, DiscDialogPagesChartCatalogAndCdText) {
  model.layoutMode = LayoutMode::kMixed;
  document.m_boot = TRUE;
  context.writeCdText = TRUE;
  disc.cdTextPossible = TRUE;
  context.row = model.nodeSlots[0];
  CPropCD dialog(context, TRUE, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CPropCDSheet& sheet = dialog.m_propSheet;
  EXPECT_EQ(4, sheet.GetPageCount());
  CTabPropCD& usage = sheet.m_usage;
  // The document has three sessions, but the empty last one is not counted. The chart holds two
  // for the same reason.
  EXPECT_STREQ("2", Text(&usage, 7176));
  qeluitest::Snap(&dialog, "properties-disc");
  ASSERT_EQ(2u, usage.Chart().sessions.size());
  const CString before = Text(&usage, 7174);
  qeluitest::MouseClick(usage.m_hWnd, POINT{usage.Chart().cx, usage.Chart().cy});
  EXPECT_STREQ(before, Text(&usage, 7174));  // the centre shows nothing
  const RECT& outer = usage.Chart().sessions[1].bounds;
  // Three pixels inside the right edge, at the height of the centre, the point falls in the
  // outermost ring, which belongs to the second session.
  qeluitest::MouseClick(usage.m_hWnd, POINT{outer.right - 3, usage.Chart().cy});
  EXPECT_NE(before, Text(&usage, 7174));
  // Calculated from left to right this is 122,880,000 bytes, the 60000 blocks of the second
  // session at 2048 bytes each. Find returns -1 when the text is absent.
  EXPECT_NE(-1, Text(&usage, 7174).Find(CdxGetSizeDescription(60000ull * 2048 / 1024 * 1024, FALSE)));
  // Dropping the x from these 14 characters leaves exactly the 13 digits a catalog number needs to
  // reach the disc contents.
  qeluitest::Type(&usage, 6845, "12345x67890123");  // letters are not taken

  qeluitest::ClickTab(&sheet, 2);
  CCDTest& text = sheet.m_cdText;
  ASSERT_TRUE(text.m_initialised);
  qeluitest::Type(&text, 6792, "Album");
  qeluitest::Type(&text, 6793, "Band");
  qeluitest::Snap(&dialog, "properties-disc-cdtext");

  qeluitest::ClickTab(&sheet, 3);
  CBootSetting& boot = sheet.m_boot;
  // The load segment is read as hexadecimal, so "7c0" is stored as 0x7C0.
  qeluitest::Type(&boot, 1258, "7c0");
  qeluitest::Type(&boot, 1259, "4");
  qeluitest::Snap(&dialog, "properties-boot");
  qeluitest::Click(&dialog, IDOK);

  EXPECT_STREQ("1234567890123", disc.catalog);
  // The catalog in the disc contents is compared as 13 bytes and not as a string, so no terminator
  // is assumed.
  EXPECT_EQ(0, std::memcmp(document.m_targetTOC.m_catalog, "1234567890123", 13));
  ASSERT_EQ(1, document.m_targetTOC.m_albums.GetSize());
  EXPECT_STREQ("Album", document.m_targetTOC.m_albums[0].m_texts[0]);
  EXPECT_EQ(0u, document.m_targetTOC.m_albums[0].m_genreCode);
  EXPECT_EQ(0x7C0u, model.boot.LoadSegment);
  EXPECT_EQ(4u, model.boot.SectorCount);
  EXPECT_STREQ("A:", model.boot.BootSource);
  EXPECT_EQ(1u, model.bootDialogDone);
}

// Control 7005 starts a new label and stays disabled while the label is being edited. An accepted
// text joins the list in sorted order; a refused one brings the edit control back.
TEST_F(PropertyDialogs, ExclusionLabelsAreEditedInPlace) {
  model.layoutMode = LayoutMode::kData;
  disc.exclusions = {"tmp"};
  context.row = model.nodeSlots[0];
  CPropCD dialog(context, TRUE, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  CExclude& page = dialog.m_propSheet.m_exclude;
  ASSERT_TRUE(page.m_initialised);
  qeluitest::Click(&page, 7005);
  CEdit* edit = page.List().GetEditControl();
  ASSERT_NE(nullptr, edit);
  EXPECT_FALSE(Enabled(&page, 7005));
  qeluitest::Snap(&dialog, "properties-exclude-editing");
  edit->SetWindowText("mp3");
  // FALSE ends the edit by taking the text instead of cancelling. The pump afterwards lets pending
  // messages run before the page is examined.
  page.List().EndEditLabelNow(FALSE);
  qeluitest::Pump();
  EXPECT_EQ((std::vector<CString>{"mp3", "tmp"}), page.Items());
  EXPECT_TRUE(Enabled(&page, 7005));
  // A second mp3 is refused: the text stays and editing starts again.
  qeluitest::Click(&page, 7005);
  // The edit control is fetched again for each attempt, because every refusal starts a new edit
  // and an earlier pointer may no longer be valid.
  page.List().GetEditControl()->SetWindowText("mp3");
  page.List().EndEditLabelNow(FALSE);
  qeluitest::Pump();
  ASSERT_NE(nullptr, page.List().GetEditControl());
  page.List().GetEditControl()->SetWindowText("a*");
  page.List().EndEditLabelNow(FALSE);
  qeluitest::Pump();
  ASSERT_NE(nullptr, page.List().GetEditControl());
  page.List().GetEditControl()->SetWindowText("bak");
  page.List().EndEditLabelNow(FALSE);
  qeluitest::Pump();
  EXPECT_EQ((std::vector<CString>{"bak", "mp3", "tmp"}), page.Items());
  qeluitest::Snap(&dialog, "properties-exclude");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ((std::vector<CString>{"bak", "mp3", "tmp"}), disc.exclusions);
}

// With FALSE as second argument the dialog is the boot question: one page, initialised at once,
// with no row set in the context. OK still marks the boot dialog as done.
TEST_F(PropertyDialogs, BootQuestionShowsTheBootPageAlone) {
  CPropCD dialog(context, FALSE, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  EXPECT_EQ(1, dialog.m_propSheet.GetPageCount());
  EXPECT_TRUE(dialog.m_propSheet.m_boot.m_initialised);
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(1u, model.bootDialogDone);
}

TEST_F(PropertyDialogs, AudioTrackIsrcAndCdText) {
  model.layoutMode = LayoutMode::kAudio;
  CCdxTOC& toc = document.m_targetTOC;
  toc.Clear();
  CCdxSession s;
  s.m_type = 0;
  CCdxTrack t;
  t.m_control = 0x01;
  s.m_tracks.Add(t);
  toc.m_sessions.Add(s);
  auto* rec = new FSItemInfo;
  rec->Assign("song.wav", 0, "", 0, "");
  rec->Audio = new FSAudioInfo;
  rec->Audio->SourceTrack = 0;
  context.row = model.InsertRow(model.nodeSlots[0], kInsertLast, "Song", 0, 0, rec);
  context.writeCdText = TRUE;
  disc.cdTextPossible = TRUE;
  {
    CGenAudioTrack dialog(context, nullptr);
    ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
    // Twelve characters, but the start is in lower case, so the ISRC is refused with message 4409.
    // The modal result stays 0, which means the dialog remains open, and the record keeps its
    // empty ISRC.
    qeluitest::Type(&dialog.m_propSheet.m_general, 7174, "de1234567890");
    qeluitest::Click(&dialog, IDOK);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(4409u, messages[0].first);
    EXPECT_EQ(0, dialog.ModalResult());
    EXPECT_TRUE(rec->Audio->Isrc.IsEmpty());
  }
  CGenAudioTrack dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CTabGenPropTrack& general = dialog.m_propSheet.m_general;
  EXPECT_EQ(BST_CHECKED, general.IsDlgButtonChecked(7015));
  qeluitest::Type(&general, 7174, "DEA123456789");
  qeluitest::Click(&general, 7015);  // pre-emphasis off
  qeluitest::Snap(&dialog, "properties-audiotrack");
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  TrkCDText& text = dialog.m_propSheet.m_text;
  // The test puts "Song" into the row text alone, and the page offers it as the title. After OK
  // the edited title goes back into column 0 of that row.
  EXPECT_STREQ("Song", Text(&text, 7013));
  qeluitest::Type(&text, 7013, "New title");
  qeluitest::Type(&text, 7014, "Singer");
  qeluitest::Snap(&dialog, "properties-audiotrack-cdtext");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(IDOK, dialog.ModalResult());
  EXPECT_STREQ("DEA123456789", rec->Audio->Isrc);
  EXPECT_EQ(0, toc.SessionGet(0).TrackGet(0).m_control & 1);
  EXPECT_STREQ("New title", model.Text(context.row, 0));
  // The test adds no CD-Text entry to the track. Storing track texts needs an existing entry, and
  // storing the general page makes one, so the general page has to be stored first.
  ASSERT_EQ(1, toc.SessionGet(0).TrackGet(0).m_cdText.GetSize());
  EXPECT_STREQ("Singer", toc.SessionGet(0).TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kPerformer]);
}

// When CD-Text is not written, the fields are blank and disabled. OK must not take that blank for
// an edit, so the stored title survives.
TEST_F(PropertyDialogs, AudioTrackTextsDisabledWithoutCdText) {
  auto* rec = new FSItemInfo;
  rec->Assign("song.wav", 0, "", 0, "");
  rec->Audio = new FSAudioInfo;
  rec->Audio->Title = "Song";
  context.row = model.InsertRow(model.nodeSlots[0], kInsertLast, "Song", 0, 0, rec);
  context.writeCdText = FALSE;
  CGenAudioTrack dialog(context, nullptr);
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  TrkCDText& text = dialog.m_propSheet.m_text;
  EXPECT_FALSE(Enabled(&text, 7013));
  EXPECT_STREQ("", Text(&text, 7013));
  qeluitest::Click(&dialog, IDOK);
  EXPECT_STREQ("Song", rec->Audio->Title);
}

// The dialog is chosen from the record alone, so no layout or window is involved. A writer row and
// a null record both give kNone.
TEST_F(PropertyDialogs, RowsOpenTheirDialogs) {
  FSItemInfo root, session, track, file, audio, writer;
  root.Assign(FSNodeTag::kRoot, FSItemKind::kFolder, "", 0, "");
  session.Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
  track.Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
  file.Assign("a.txt", 0x20, "", 0, "");
  FSDataInfo data;
  file.Data = &data;
  audio.Assign("song.wav", 0, "", 0, "");
  FSAudioInfo sound;
  audio.Audio = &sound;
  writer.Assign(FSNodeTag::kWriter, FSItemKind::kWriter, "", 0, "");
  EXPECT_EQ(ERowDialog::kDisc, RowDialogFor(&root));
  EXPECT_EQ(ERowDialog::kRow, RowDialogFor(&session));
  EXPECT_EQ(ERowDialog::kRow, RowDialogFor(&track));
  EXPECT_EQ(ERowDialog::kRow, RowDialogFor(&file));
  EXPECT_EQ(ERowDialog::kAudioTrack, RowDialogFor(&audio));
  EXPECT_EQ(ERowDialog::kNone, RowDialogFor(&writer));
  EXPECT_EQ(ERowDialog::kNone, RowDialogFor(nullptr));
  // Locals are destroyed in reverse order, so `sound` and `data` go before the records that point
  // at them. Clearing both pointers keeps a record from being destroyed with a dangling one.
  file.Data = nullptr;
  audio.Audio = nullptr;
}

}  // namespace
