// The DVD source: entries from nodes, the single cursor's nesting and the
// layout through a reader of the image recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/tests/capture_log.h"
#include "devices/image_recorder.h"
#include "devices/interfaces.h"
#include "image/dvd_source.h"

namespace {

// A reader that records the mount and answers a layout of one data track.
class LayoutReader : public CCdxCDReader {
 public:
  BOOL InfoGet(CCdxDeviceInfo&, BOOL) override { return FALSE; }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override { return TRUE; }
  // The medium and its settings belong to the caller, so the values of interest are copied into
  // plain fields here for a test to check after LayOut has returned. Missing settings are recorded
  // as flags 0 and a null source. Setting mountOk to false makes the mount fail after the values
  // were recorded.
  BOOL MediumMount(CCdxMedium& medium, DWORD) override {
    mountedType = medium.GetMediumType();
    CCdpImageData* settings = medium.GetDataBase();
    flags = settings != nullptr ? settings->m_flags : 0;
    source = settings != nullptr ? settings->GetFileSystemInterface() : nullptr;
    return mountOk;
  }
  BOOL MediumRelease(LONG eject) override {
    released = eject;
    return TRUE;
  }
  BOOL Control(DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return FALSE; }
  BOOL ReadSpeedList(CArray<DWORD, DWORD>&) override { return FALSE; }
  BOOL MediumGet(CCdxMedium&) override { return FALSE; }
  // Builds one session whose track lengths are 1000, 1001 and so on, which tells these tracks
  // apart from the ones a test put into its own layout. With tracks at 0 no session is added at
  // all, yet the call still answers TRUE, so the caller sees a successful read of an empty layout.
  BOOL TOCRead(CCdxTOC& toc, DWORD) override {
    if (tracks > 0) {
      CCdxSession session;
      for (int i = 0; i < tracks; ++i) {
        CCdxTrack track;
        track.m_length = 1000 + i;
        session.m_tracks.Add(track);
      }
      toc.m_sessions.Add(session);
    }
    return TRUE;
  }
  BOOL TrackRead(BOOL, CCdxTrack&, ECdxCDBlock, DWORD) override { return FALSE; }
  BYTE* BufferGet(DWORD&) override { return nullptr; }
  BOOL BufferRelease() override { return FALSE; }
  BOOL BlocksRead(BYTE*&, DWORD&) override { return FALSE; }
  BOOL TrackReadOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock) override { return FALSE; }
  BOOL TrackReadClose(DWORD) override { return FALSE; }
  BOOL BlocksReadAt(BYTE*, DWORD, DWORD) override { return FALSE; }

  bool mountOk = true;
  int tracks = 1;
  DWORD mountedType = 0;
  DWORD flags = 0;
  CCdpFileSysInterface* source = nullptr;
  LONG released = 0;
};

// A small DVD tree: a root with VIDEO_TS and AUDIO_TS, and one virtual file inside VIDEO_TS. The
// root alone sits in an owning pointer. The other three are plain pointers that tests use to reach
// nodes inside the tree, and Tree does not delete them itself.
struct Tree {
  Tree() {
    root.reset(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
    video = new CCdpFileSysNode(nullptr, "VIDEO_TS", "", nullptr, -1, 0);
    video->Add(root.get(), FALSE);
    // The last two arguments are the location and the size, which the enumeration test reads back
    // as 300 and 12288. The folders pass -1 and 0 instead.
    ifo = new CCdpFileSysNode(CDP_NODE_VIRTUAL, "video_ts.ifo", "", nullptr, 300, 12288);
    ifo->Add(video, FALSE);
    audio = new CCdpFileSysNode(nullptr, "AUDIO_TS", "", nullptr, -1, 0);
    audio->Add(root.get(), FALSE);
  }
  std::unique_ptr<CCdpFileSysNode> root;
  CCdpFileSysNode* video;
  CCdpFileSysNode* ifo;
  CCdpFileSysNode* audio;
};

TEST(DvdSource, EntriesAndNestedEnumeration) {
  Tree tree;
  tree.video->m_size = 0xFFFFFFFFu;  // a folder of unknown size
  // A value other than 0 is planted so that the zero found in the entry later proves the field was
  // not carried over.
  tree.video->m_macInfo[0] = 7;
  tree.ifo->m_shortName.Empty();  // the entry takes the long name in upper case
  CCdxTOC toc;
  // Starts at a value the constructor is not expected to leave, so the 0 checked below must have
  // been written by it.
  int result = -1;
  // The third field is the day of the week, which SystemTimeToFileTime ignores. The day of the
  // month is therefore 2 and the time 03:04:05.
  SYSTEMTIME when{2020, 1, 0, 2, 3, 4, 5, 0};
  CCdpDvdFileSysInterface source(result, toc, nullptr, tree.root.get(), nullptr, &when);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(source.GetFileSys(), tree.root.get());

  CCdpFileData entry;
  // Parent 0 stands for the root, and the handle that comes back is the address of the folder node
  // being enumerated.
  void* top = source.FindFirst(0, &entry);
  EXPECT_EQ(top, tree.root.get());
  EXPECT_STREQ(entry.m_longName, "VIDEO_TS");
  EXPECT_EQ(entry.m_attributes & CDP_ATTR_FOLDER, CDP_ATTR_FOLDER);
  // The node holds 0xFFFFFFFF, but a folder's entry must report 0 and not pass the unknown size
  // on.
  EXPECT_EQ(entry.m_size, 0u);
  EXPECT_EQ(entry.m_macInfo[0], 0);  // the DVD source carries no Finder data
  EXPECT_EQ(entry.m_priority, -1);
  FILETIME expected;
  SystemTimeToFileTime(&when, &expected);
  EXPECT_EQ(entry.m_creationTime.dwLowDateTime, expected.dwLowDateTime);

  // The folder's enumeration while it is the current entry.
  CCdpFileData inner;
  // The source value filled into the entry is the key for going one level down: passed as the
  // parent, it opens that folder.
  void* below = source.FindFirst(entry.m_sourceValue, &inner);
  EXPECT_EQ(below, tree.video);
  EXPECT_STREQ(inner.m_longName, "video_ts.ifo");
  EXPECT_STREQ(inner.m_shortName, "VIDEO_TS.IFO");
  EXPECT_EQ(inner.m_attributes & CDP_ATTR_VIRTUAL, CDP_ATTR_VIRTUAL);
  EXPECT_EQ(inner.m_location, 300);
  EXPECT_EQ(inner.m_size, 12288u);
  EXPECT_EQ(source.FindNext(below, &inner), 0);
  // The inner enumeration is closed before the outer one is advanced. The source has a single
  // cursor, so this order lets the next FindNext continue after VIDEO_TS.
  EXPECT_EQ(source.FindClose(below), 1);
  // The outer enumeration goes on after the folder.
  ASSERT_EQ(source.FindNext(top, &entry), 1);
  EXPECT_STREQ(entry.m_longName, "AUDIO_TS");
  // AUDIO_TS has no children, so the enumeration does not start. There is no handle to close, and
  // the outer enumeration can still be advanced.
  EXPECT_EQ(source.FindFirst(entry.m_sourceValue, &inner), CDP_INVALID_HANDLE);
  EXPECT_EQ(source.FindNext(top, &entry), 0);
  EXPECT_EQ(source.FindClose(top), 1);
  EXPECT_EQ(source.Size(), 0xFFFFFFFFu);
  EXPECT_EQ(source.Open(inner.m_sourceValue, CCdpObject::eBootEntry), INVALID_HANDLE_VALUE);
}

TEST(DvdSource, LayOutPutsTheTrackIntoTheCallersLayout) {
  Tree tree;
  CCdxTOC toc;
  CCdxSession first;
  CCdxTrack existing;
  existing.m_length = 5;
  first.m_tracks.Add(existing);
  // Type 4 and length 5 mark the caller's own data. After the layout the type has been replaced by
  // 1, while the old track is still there behind the new one.
  first.m_type = 4;
  toc.m_sessions.Add(first);
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660;
  int result = -1;
  CCdpDvdFileSysInterface source(result, toc, nullptr, tree.root.get(), &settings);
  LayoutReader reader;
  ASSERT_TRUE(source.LayOut(reader));
  EXPECT_TRUE(source.IsInitOK());
  EXPECT_EQ(reader.mountedType, 0x300000u);
  // UDF is added to the flags the caller gave. The addition must go into the source's own
  // settings, because the caller's object is checked at the end and still holds ISO 9660 alone.
  EXPECT_EQ(reader.flags, CDP_FLAG_ISO9660 | CDP_FLAG_UDF);
  EXPECT_EQ(reader.source, &source);
  // The reader starts with 0 in this field, so -1 shows that LayOut released the medium again
  // after reading the layout.
  EXPECT_EQ(reader.released, -1);
  ASSERT_EQ(toc.SessionGet(0).TrackTot(), 2u);
  // Length 1000 comes from the reader's first track. The new track goes in front and moves the
  // existing one, of length 5, from index 0 to index 1.
  EXPECT_EQ(toc.SessionGet(0).TrackGet(0).m_length, 1000u);
  EXPECT_TRUE(toc.SessionGet(0).TrackGet(0).NeedProcessing());
  EXPECT_EQ(toc.SessionGet(0).TrackGet(1).m_length, 5u);
  EXPECT_EQ(toc.SessionGet(0).m_type, 1u);
  EXPECT_EQ(toc.m_firstTrack, 1u);
  EXPECT_EQ(settings.m_flags, CDP_FLAG_ISO9660);  // the caller's settings stay
}

// The framework's exceptions are thrown as pointers.
template <class F>
bool ThrowsInvalidArg(F f) {
  try {
    f();
  } catch (CInvalidArgException* e) {
    e->Delete();
    return true;
  }
  return false;
}

TEST(DvdSource, LayOutFailures) {
  Tree tree;
  CCdxTOC toc;
  toc.m_sessions.Add(CCdxSession());
  int result = 0;
  CCdpDvdFileSysInterface source(result, toc, nullptr, tree.root.get(), nullptr);
  LayoutReader refused;
  // A refused mount is an ordinary failure: LayOut answers false and throws nothing, unlike the
  // two cases below.
  refused.mountOk = false;
  EXPECT_FALSE(source.LayOut(refused));
  EXPECT_FALSE(source.IsInitOK());
  LayoutReader empty;
  // Here the mount succeeds but the layout read back has no session, so there is no track to take
  // over and LayOut throws.
  empty.tracks = 0;
  EXPECT_TRUE(ThrowsInvalidArg([&] { source.LayOut(empty); }));
  // This time the reader is fine and the caller's layout is the empty one. LayOut must throw
  // without adding a session of its own to it.
  CCdxTOC noSession;
  CCdpDvdFileSysInterface other(result, noSession, nullptr, tree.root.get(), nullptr);
  LayoutReader reader;
  EXPECT_TRUE(ThrowsInvalidArg([&] { other.LayOut(reader); }));
  EXPECT_EQ(noSession.SessionTot(), 0u);
}

}  // namespace

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/event.h"
#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"

namespace {

using QuietLog = coretest::CaptureLog;

// The whole road: the device manager's image recorder lays the tree out
// through the engine and the track lands in the caller's layout.
TEST(DvdSource, LayOutThroughTheImageRecorder) {
  std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  // The process id keeps object names apart when several test processes run at once. The namespace
  // and the database path are both set before the manager is constructed.
  setenv("QEL_OBJECT_NAMESPACE", ("qeltest-dvdsource-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath(database.c_str());
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);

  std::string dir = ::testing::TempDir() + "/dvdsource-" + std::to_string(getpid());
  std::string file = dir + ".vob";
  // The temporary stream is closed at the end of this statement, so all 10000 bytes are on disk
  // before the layout looks at the file. They need five sectors of 2048 bytes, as four hold only
  // 8192.
  std::ofstream(file, std::ios::binary) << std::string(10000, 'v');
  Tree tree;
  auto* vob = new CCdpFileSysNode(file.c_str(), "VTS_01_1.VOB", "", nullptr, -1, 0);
  vob->Add(tree.video, FALSE);
  tree.ifo->m_sourceText = CDP_NODE_VIRTUAL;

  CCdxTOC toc;
  toc.m_sessions.Add(CCdxSession());
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  settings.m_capacity = 0xFFFFFFF0u;
  int result = -1;
  {
    // This constructor takes the device manager and does the layout itself, so no LayOut call
    // follows and result is already 1. The extra scope ends the source's life before the check on
    // the track's medium below.
    CCdpDvdFileSysInterface source(result, toc, &manager, &log, tree.root.get(), &settings);
    EXPECT_EQ(result, 1) << ::testing::PrintToString(log.ids);
    EXPECT_TRUE(source.IsInitOK());
    EXPECT_EQ(source.Settings().m_flags & CDP_FLAG_UDF, CDP_FLAG_UDF);
    ASSERT_EQ(toc.SessionGet(0).TrackTot(), 1u);
    const CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    EXPECT_TRUE(track.NeedProcessing());
    // ISO 9660 reserves the first 16 sectors for the system area, so an image with any content has
    // to be longer than that.
    EXPECT_GT(track.m_length, 16u);
    EXPECT_EQ(toc.SessionGet(0).m_type, 1u);
  }
  // The medium data kept for the write went with the source: nothing is
  // left linked from the track's medium.
  CCdxMedium trackMedium = toc.SessionGet(0).TrackGet(0).m_medium;
  EXPECT_FALSE(CCDImage::ReleaseKept(trackMedium));
  std::remove(file.c_str());

  // Without a device manager nothing is laid out.
  CCdxTOC other;
  other.m_sessions.Add(CCdxSession());
  CCdpDvdFileSysInterface none(result, other, static_cast<CCdxDeviceMgr*>(nullptr), &log, tree.root.get(), &settings);
  // The variable still held 1 from the first source, so the 0 was written by this constructor.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(other.SessionGet(0).TrackTot(), 0u);
}

}  // namespace
