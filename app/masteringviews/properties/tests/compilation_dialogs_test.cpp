// The compilation row dialog, offscreen: its pages by row, values typed,
// OK pressed, and what the copies hold afterwards.
#include "masteringviews/properties/compilation_dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>
#include <cstring>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/file64.h"
#include "core/value_helpers.h"
#include "image/track_codec.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

// Drives the CPropAudio dialog offscreen and checks what OK writes back. Each test fills the
// dialog's own copy of a disc's table of contents, its flags and its limits first, and only then
// calls Create, because the pages are chosen and filled from those members. Values are typed into
// the child pages by control id, and the results are read from m_toc, m_flags, m_targetFlags and
// m_discTitle. Two tests go further and hand the resulting track to the track codec, so that
// ffprobe judges the encoded file. Those two set the global encoder switches declared here before
// they build the dialog.
QEL_EXPORT extern BOOL g_cdxMP3Encode, g_cdxWMAEncode;

namespace {

class CompilationDialog : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The resource handle has to be in place before a
  // test calls Create, since the dialog templates are looked up through it.
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    // A static local, so the resource script is loaded once per process even if the suite is set
    // up again.
    static HINSTANCE module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(module);
  }
  // An audio target of three tracks, each taken from the start of a
  // source track of 30,000 blocks: start 0, length 20,000, pause 150,
  // indexes {150, 19,850}.
  static CCdxTOC AudioToc() {
    CCdxTOC toc;
    CCdxSession s;
    s.m_type = 0;
    for (DWORD k = 0; k < 3; ++k) {
      CCdxTrack t;
      t.m_start = 0;
      // Shorter than the 30,000 blocks of the source, which leaves 10,000 blocks behind the
      // track's end.
      t.m_length = 20000;
      t.m_size = 30000;
      t.m_preGap = 150;
      t.m_sourcePosition = k;
      // Indexes count in blocks from the track's start: 150 is where the audio begins after the
      // pause, and 19,850 lies 150 blocks before the end.
      t.m_indexes.Add(150);
      t.m_indexes.Add(19850);
      t.m_codec = kFileWav;
      s.m_tracks.Add(t);
    }
    toc.m_sessions.Add(s);
    return toc;
  }
  static CString Text(CWnd* w, int id) {
    CString s;
    w->GetDlgItemText(id, s);
    return s;
  }
  // A control that does not exist counts as disabled, so an EXPECT_FALSE on this also passes for a
  // wrong id or a page without a window.
  static BOOL Enabled(CWnd* w, int id) { return w->GetDlgItem(id) != nullptr && w->GetDlgItem(id)->IsWindowEnabled(); }
  std::vector<UINT> messages;
  // Keeps just the id of each message the dialog reports, in order. It captures the fixture, so it
  // must not be called after the test has ended.
  PropertyMessage record = [this](UINT id, const CString&, UINT) { messages.push_back(id); };
};

TEST_F(CompilationDialog, DataTargetShowsOnlyTheDiscPage) {
  CPropAudio dialog(nullptr, CPropAudio::kTargetRow, 8);
  dialog.m_toc = AudioToc();
  // Set beforehand so that the check after OK proves the bit is cleared, not merely left unset.
  dialog.m_flags = targetflag::kCatalog;
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  EXPECT_EQ(1, dialog.m_propSheet.GetPageCount());
  CPropDisc& disc = dialog.m_propSheet.m_disc;
  EXPECT_STREQ("1", Text(&disc, 6789));
  EXPECT_STREQ("3", Text(&disc, 6790));
  EXPECT_FALSE(Enabled(&disc, 6810));
  // A catalogue number has 13 digits. The short one does not hold the dialog open: OK still closes
  // it, with both the flag and the valid mark at 0.
  qeluitest::Type(&disc, 6807, "123456789012");  // 12 digits: dropped
  qeluitest::Snap(&dialog, "compilation-disc");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(IDOK, dialog.ModalResult());
  EXPECT_EQ(0u, dialog.m_flags & targetflag::kCatalog);
  EXPECT_EQ(0u, dialog.m_toc.m_catalogValid);
}

TEST_F(CompilationDialog, AudioTargetCdTextFollowsTheBoxAndMakesAnAlbum) {
  CPropAudio dialog(nullptr, CPropAudio::kTargetRow, 4);
  dialog.m_toc = AudioToc();
  dialog.m_discTitle = "Old album";
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  EXPECT_EQ(2, dialog.m_propSheet.GetPageCount());
  // The text page is opened before the CD-Text box is ticked, so the checks that follow see an
  // already open page react to a change on the other page.
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  CMorePropDisc& text = dialog.m_propSheet.m_moreDisc;
  EXPECT_FALSE(Enabled(&text, 6792));
  qeluitest::ClickTab(&dialog.m_propSheet, 0);
  qeluitest::Click(&dialog.m_propSheet.m_disc, 6810);  // CD-Text on
  EXPECT_TRUE(Enabled(&text, 6792));
  // The title comes from m_discTitle, which the test set before Create; nothing has been typed
  // yet.
  EXPECT_STREQ("Old album", Text(&text, 6792));
  qeluitest::Click(&dialog.m_propSheet.m_disc, 6820);  // mode 1 on disables mode 2
  EXPECT_FALSE(Enabled(&dialog.m_propSheet.m_disc, 6821));
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  qeluitest::Type(&text, 6792, "New album");
  qeluitest::Type(&text, 6793, "Band");
  qeluitest::Snap(&dialog, "compilation-disc-cdtext");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(IDOK, dialog.ModalResult());
  EXPECT_STREQ("New album", dialog.m_discTitle);
  ASSERT_EQ(1, dialog.m_toc.m_albums.GetSize());
  EXPECT_STREQ("Band", dialog.m_toc.m_albums[0].m_texts[1]);
  // Neither code was entered: a newly made album entry gets language 9 and genre 0 by itself.
  EXPECT_EQ(9u, dialog.m_toc.m_albums[0].m_languageCode);
  EXPECT_EQ(0u, dialog.m_toc.m_albums[0].m_genreCode);
  // Compared whole, so a stray extra flag fails the test too.
  EXPECT_EQ(targetflag::kCdText | targetflag::kMode1, dialog.m_flags);
}

TEST_F(CompilationDialog, AudioTrackTitleTimesIsrcAndIndexes) {
  CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 4);
  dialog.m_toc = AudioToc();
  dialog.m_track = 1;
  dialog.m_targetFlags = targetflag::kCdText;
  dialog.m_freeBlocks = 1000;
  // With this callback a refused value shows up as an id in `messages`, which the test can check.
  dialog.message = record;
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CPropTitle& title = dialog.m_propSheet.m_title;
  EXPECT_EQ(3, dialog.m_propSheet.GetPageCount());
  qeluitest::Snap(&dialog, "compilation-track");
  // The track's audio starts at source block 150 (00:02:00) and ends at 20,000.
  EXPECT_STREQ("00:02:00", Text(&title, 6776));
  // There are 75 blocks to a second: 20,000 / 75 is 266 seconds with 50 blocks over, hence
  // 04:26:50.
  EXPECT_STREQ("04:26:50", Text(&title, 7004));
  // An ISRC ends in seven digits; here the last two places hold X and Y.
  qeluitest::Type(&title, 7174, "USABC12345XY");  // letters where digits belong
  qeluitest::Click(&dialog, IDOK);
  // The refused code keeps the dialog from ending with IDOK, so the same dialog can be corrected
  // and confirmed below.
  EXPECT_FALSE(dialog.ModalResult() == IDOK);
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(4409u, messages[0]);
  // One backspace for each of the 12 characters of the refused code.
  for (int i = 0; i < 12; ++i) qeluitest::Key(&title, 7174, VK_BACK);
  qeluitest::Type(&title, 7174, "USABC1234567");
  EXPECT_STREQ("USABC1234567", Text(&title, 7174));
  // 240 seconds of 75 blocks. As the track starts at source block 0, this end is also its new
  // length.
  qeluitest::Type(&title, 7004, "04:00:00");  // end at 18,000
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  qeluitest::Type(&dialog.m_propSheet.m_trackText, 7013, "Second song");
  qeluitest::ClickTab(&dialog.m_propSheet, 2);
  qeluitest::Snap(&dialog, "compilation-indexes");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(IDOK, dialog.ModalResult());
  const CCdxTrack& t = dialog.m_toc.SessionGet(0).TrackGet(1);
  // Compares exactly the 12 characters, without relying on a terminator after them.
  EXPECT_EQ(0, std::memcmp(t.m_isrc, "USABC1234567", 12));
  EXPECT_EQ(1u, t.m_isrcValid);
  EXPECT_EQ(comptrack::kIsrcPresent, dialog.m_flags);
  EXPECT_EQ(18000u, t.m_length);
  ASSERT_EQ(1, t.m_cdText.GetSize());
  EXPECT_STREQ("Second song", t.m_cdText[0].m_texts[CCdxTextTrack::kTitle]);
  EXPECT_EQ(9u, t.m_cdText[0].m_words[0]);
}

TEST_F(CompilationDialog, AudioFileTrackSwitchesToMp3WithTags) {
  CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 10);
  dialog.m_toc = AudioToc();
  dialog.m_targetFlags = targetflag::kWav;
  dialog.m_mp3Available = TRUE;
  dialog.m_wmaAvailable = FALSE;
  dialog.m_discTitle = "01. Album";
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CPropSheet& sheet = dialog.m_propSheet;
  qeluitest::ClickTab(&sheet, 1);
  EXPECT_FALSE(Enabled(&sheet.m_tags, 7013));  // a WAV target has no tags
  qeluitest::ClickTab(&sheet, 2);
  CCompProp& format = sheet.m_compression;
  EXPECT_FALSE(Enabled(&format, 1247));
  EXPECT_EQ(2, static_cast<CComboBox*>(format.GetDlgItem(7001))->GetCount());  // MP3 and WAV
  // Positions in this list depend on which encoders are available: without WMA, MP3 comes first;
  // with both, WMA does.
  qeluitest::ChooseCombo(&format, 7001, 0);                                    // MP3
  // The target's kind changes as soon as the format is chosen, before OK, and the tags page
  // becomes usable with it.
  EXPECT_EQ(targetflag::kMp3, dialog.m_targetFlags);
  EXPECT_TRUE(Enabled(&sheet.m_tags, 7013));
  EXPECT_TRUE(Enabled(&format, 7028));
  // The position chosen in the mode list is what GetQuality returns after OK.
  qeluitest::ChooseCombo(&format, 7028, 1);
  // The list follows the MPEG-1 Layer III rates from 32 kbit/s up, so position 8 is 128 and
  // position 9 is 160.
  qeluitest::ChooseCombo(&format, 1247, 8);  // 128 kbit/s
  qeluitest::Snap(&dialog, "compilation-format");
  qeluitest::ClickTab(&sheet, 1);
  qeluitest::Type(&sheet.m_tags, 7013, "Title");
  qeluitest::Type(&sheet.m_tags, 7014, "Artist");
  qeluitest::Type(&sheet.m_tags, 7015, "Album");
  qeluitest::Snap(&dialog, "compilation-tags");
  qeluitest::Click(&dialog, IDOK);
  EXPECT_EQ(IDOK, dialog.ModalResult());
  const CCdxTrack& first = dialog.m_toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(kFileMp3, first.m_codec);
  EXPECT_EQ(128u, first.m_avInfo.GetAudioBitRate());
  // The fixture gave the track only a codec; rate, channels and sample size must be present once
  // the dialog has closed.
  EXPECT_EQ(44100u, first.m_avInfo.GetFrequency());
  EXPECT_EQ(2u, first.m_avInfo.GetChannel());
  EXPECT_EQ(16u, first.m_avInfo.GetSample());
  EXPECT_EQ(1u, first.m_avInfo.GetQuality());
  ASSERT_EQ(1, first.m_cdText.GetSize());
  EXPECT_STREQ("Artist", first.m_cdText[0].m_texts[CCdxTextTrack::kPerformer]);
  // The album tag belongs to the disc's album entry, while title and artist are stored with the
  // track.
  ASSERT_EQ(1, dialog.m_toc.m_albums.GetSize());
  EXPECT_STREQ("Album", dialog.m_toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
}

// The first track of the dialog's TOC copy handed to the track codec with
// three seconds of a sox sine, written to `path`; what ffprobe reads of the
// file (stream codec, rate, channels, bit rate and the format's tags).
std::map<std::string, std::string> EncodeAndProbe(const CPropAudio& dialog, const std::string& folder,
                                                  const std::string& path) {
  // Returned empty when a step fails; the caller's lookups then give empty strings and its
  // expectations fail.
  std::map<std::string, std::string> seen;
  const CCdxTrack& track = dialog.m_toc.SessionGet(0).TrackGet(0);
  CTrackInfo info;
  info.m_kind = static_cast<LONG>(track.m_codec);
  info.m_blockType = 2;
  info.m_avInfo = track.m_avInfo;
  // Needs a track text and an album entry to exist, so callers must have typed tags and ended the
  // dialog with OK.
  info.m_title = track.m_cdText[0].m_texts[CCdxTextTrack::kTitle];
  info.m_artist = track.m_cdText[0].m_texts[CCdxTextTrack::kPerformer];
  info.m_albumTitle = dialog.m_toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle];
  const std::string raw = folder + "/sine.raw";
  if (!qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + qeltest::ShellQuote(raw) +
                        " synth 3 sine 440")
           .Ok())
    return seen;
  std::ifstream in(raw, std::ios::binary);
  std::vector<BYTE> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps whole audio blocks of 2352 bytes. Three seconds make 529,200 bytes, exactly 225 blocks.
  pcm.resize(pcm.size() / 2352 * 2352);
  CFile64 file;
  DWORD system = 0;
  if (pcm.empty() || file.Init64(path.c_str(), TRUE, FALSE, &system) != 0) return seen;
  {
    DWORD result = 0;
    // The constructor reports through `result`, where 1 means the codec is ready; Init64 above
    // signals success with 0.
    CCdxTrackCodec codec(result, file, nullptr, TRUE, info);
    if (result != 1) return seen;
    // Feeds up to 26 blocks a call: 225 blocks make eight full calls and a last one of 17.
    for (size_t at = 0; at < pcm.size(); at += 26 * 2352) {
      const DWORD n = static_cast<DWORD>(std::min<size_t>(26 * 2352, pcm.size() - at));
      if (!codec.Write(pcm.data() + at, n)) return seen;
    }
  }
  // The codec's scope has ended by now, so its destructor ran while the file was still open.
  file.Deinit64();
  const std::string probe = qeltest::Shell(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate:format_tags=title,artist,album "
      "-of default=nw=1 " +
      qeltest::ShellQuote(path));
  std::istringstream lines(probe);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them. Tags arrive with the
    // prefix "TAG:" in their key.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return seen;
}

// The first track of the TOC copy, as the dialog left it, handed to the
// track codec with a sine from sox: ffprobe reads the file in the chosen
// format, rate and tags.
TEST_F(CompilationDialog, ChosenFormatEncodesAsFfprobeReadsIt) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("ffprobe");
  g_cdxMP3Encode = TRUE;
  CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 10);
  dialog.m_toc = AudioToc();
  // A reference into the dialog's own copy, so these changes count as the track's starting state.
  CCdxTrack& first = dialog.m_toc.SessionGet(0).TrackGet(0);
  first.m_codec = kFileMp3;
  first.m_avInfo.SetQuality(1);
  // Differs from the 160 chosen later, so the probe shows that the dialog's choice reached the
  // encoder.
  first.m_avInfo.SetAudioBitRate(96);
  dialog.m_targetFlags = targetflag::kMp3;
  dialog.m_mp3Available = TRUE;
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CPropSheet& sheet = dialog.m_propSheet;
  qeluitest::ClickTab(&sheet, 2);
  qeluitest::ChooseCombo(&sheet.m_compression, 1247, 9);  // 160 kbit/s
  qeluitest::ClickTab(&sheet, 1);
  qeluitest::Type(&sheet.m_tags, 7013, "Sine title");
  qeluitest::Type(&sheet.m_tags, 7014, "Sine artist");
  qeluitest::Type(&sheet.m_tags, 7015, "Sine album");
  qeluitest::Click(&dialog, IDOK);
  // Must stop the test here, because EncodeAndProbe reads texts that exist only after a successful
  // OK.
  ASSERT_EQ(IDOK, dialog.ModalResult());

  qeltest::TempFolder dir("compprops");
  std::map<std::string, std::string> seen = EncodeAndProbe(dialog, dir.Path(), dir / "track.mp3");
  EXPECT_EQ("mp3", seen["codec_name"]);
  EXPECT_EQ("44100", seen["sample_rate"]);
  EXPECT_EQ("2", seen["channels"]);
  // ffprobe gives bits per second, the dialog kbit/s.
  EXPECT_EQ("160000", seen["bit_rate"]);
  EXPECT_EQ("Sine title", seen["TAG:title"]);
  EXPECT_EQ("Sine artist", seen["TAG:artist"]);
  EXPECT_EQ("Sine album", seen["TAG:album"]);
}

// A WAV target's first track switched to WMA on the format page, a bit rate
// chosen and tags typed: the track codec's file is wmav2 as ffprobe reads it.
TEST_F(CompilationDialog, WavTrackSwitchedToWmaEncodesAsFfprobeReadsIt) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("ffprobe");
  g_cdxWMAEncode = TRUE;
  CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 10);
  dialog.m_toc = AudioToc();
  dialog.m_targetFlags = targetflag::kWav;
  dialog.m_mp3Available = TRUE;
  dialog.m_wmaAvailable = TRUE;
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  CPropSheet& sheet = dialog.m_propSheet;
  qeluitest::ClickTab(&sheet, 2);
  CCompProp& format = sheet.m_compression;
  EXPECT_EQ(3, static_cast<CComboBox*>(format.GetDlgItem(7001))->GetCount());  // WMA, MP3 and WAV
  qeluitest::ChooseCombo(&format, 7001, 0);                                    // WMA
  EXPECT_EQ(targetflag::kWma, dialog.m_targetFlags);
  EXPECT_FALSE(format.GetDlgItem(7028)->IsWindowEnabled());  // WMA has no mode
  ASSERT_EQ(8, static_cast<CComboBox*>(format.GetDlgItem(1247))->GetCount());
  qeluitest::ChooseCombo(&format, 1247, 6);  // 128 kbit/s
  qeluitest::Snap(&dialog, "compilation-format-wma");
  qeluitest::ClickTab(&sheet, 1);
  qeluitest::Type(&sheet.m_tags, 7013, "Wma title");
  qeluitest::Type(&sheet.m_tags, 7014, "Wma artist");
  qeluitest::Type(&sheet.m_tags, 7015, "Wma album");
  qeluitest::Click(&dialog, IDOK);
  ASSERT_EQ(IDOK, dialog.ModalResult());
  ASSERT_EQ(kFileWma, dialog.m_toc.SessionGet(0).TrackGet(0).m_codec);

  qeltest::TempFolder dir("compwma");
  std::map<std::string, std::string> seen = EncodeAndProbe(dialog, dir.Path(), dir / "track.wma");
  EXPECT_EQ("wmav2", seen["codec_name"]);
  EXPECT_EQ("44100", seen["sample_rate"]);
  EXPECT_EQ("2", seen["channels"]);
  EXPECT_EQ("128000", seen["bit_rate"]);
  EXPECT_EQ("Wma title", seen["TAG:title"]);
  EXPECT_EQ("Wma artist", seen["TAG:artist"]);
  EXPECT_EQ("Wma album", seen["TAG:album"]);
}

TEST_F(CompilationDialog, TimeMasksFollowTheSourceLength) {
  struct Case {
    DWORD extent;
    bool longMask;
  };
  // The long mask begins at exactly one hour: 60 * 60 * 75 = 270,000 blocks take it, 269,999 do
  // not. 30,000 blocks are only 6:40.
  const Case cases[] = {{30000, false}, {75u * 60 * 75, true}, {60u * 60 * 75, true}, {60u * 60 * 75 - 1, false}};
  for (const Case& c : cases) {
    CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 4);
    dialog.m_toc = AudioToc();
    // Changes the source's size and leaves the track's length at 20,000, so the mask is shown to
    // follow the size.
    dialog.m_toc.SessionGet(0).TrackGet(0).m_size = c.extent;
    ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
    const CPropTitle& title = dialog.m_propSheet.m_title;
    EXPECT_EQ(c.longMask ? "699:59:74" : "99:59:74", title.StartEdit().Mask()) << c.extent;
    EXPECT_EQ(title.StartEdit().Mask(), title.EndEdit().Mask());
  }
}

TEST_F(CompilationDialog, MissingTrackShowsDisabledPagesAndStoresNothing) {
  CPropAudio dialog(nullptr, CPropAudio::kTrackRow, 4);
  dialog.m_toc = AudioToc();
  // The table holds tracks 0 to 2, so this one does not exist.
  dialog.m_track = 7;
  dialog.m_targetFlags = targetflag::kCdText;
  ASSERT_TRUE(dialog.Create(CPropertyHost::kTemplate));
  EXPECT_FALSE(Enabled(&dialog.m_propSheet.m_title, 6776));
  qeluitest::ClickTab(&dialog.m_propSheet, 1);
  EXPECT_FALSE(Enabled(&dialog.m_propSheet.m_trackText, 7013));
  qeluitest::ClickTab(&dialog.m_propSheet, 2);
  // Taken after the pages were opened, so the comparison covers what OK alone does.
  const CCdxTOC before = dialog.m_toc;
  qeluitest::Click(&dialog, IDOK);
  for (DWORD k = 0; k < 3; ++k) {
    EXPECT_EQ(before.SessionGet(0).TrackGet(k).m_length, dialog.m_toc.SessionGet(0).TrackGet(k).m_length);
    // CD-Text is on for this target, yet no empty text entry may be added to a track.
    EXPECT_EQ(0, dialog.m_toc.SessionGet(0).TrackGet(k).m_cdText.GetSize());
  }
}

}  // namespace
