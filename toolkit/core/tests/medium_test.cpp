// Media, labels and stream records: kinds of media, ATIP, bar codes, the
// network copies, the packed audio word and the track-at-once gaps.
#include <gtest/gtest.h>

#include <cstring>

#include "core/medium.h"
#include "image/image_data.h"

TEST(Medium, ClearedState) {
  CCdxMedium m;
  EXPECT_EQ(0xFFFFFFFFu, m.GetIndex());
  EXPECT_EQ(-1, m.GetState());
  EXPECT_EQ(0xFFFFFFFFu, m.GetSize());
  EXPECT_TRUE(m.IsMounted());
  EXPECT_FALSE(m.IsValid());
  EXPECT_FALSE(m.IsDisc());
  EXPECT_FALSE(m.IsFile());
  EXPECT_FALSE(m.IsDataBase());
  ECdxCDBlock block = CDX_BLOCK_2048;
  m.GetSuggested(nullptr, nullptr, &block, nullptr, nullptr);
  EXPECT_EQ(CDX_BLOCK_2352, block);
  CCdxMediumLabel label;
  m.Label(FALSE, label);
  EXPECT_EQ(1, label.RejectOnPrinterError());
  EXPECT_EQ(0, label.RejectBadDisc());
  EXPECT_EQ(0xFFFFFFFFu, label.m_thirdSetting);
}

TEST(Medium, KindsOfMedia) {
  CCdpImageData image;
  CCdxMedium m;
  m.SetDataBase(&image, TRUE);
  EXPECT_TRUE(m.IsDataBase());
  EXPECT_FALSE(m.IsFile());
  EXPECT_EQ(&image, m.GetDataBase());
  m.SetName("relative/name.cdi", FALSE);
  EXPECT_TRUE(m.IsFile());
  EXPECT_FALSE(m.IsDataBase());
  EXPECT_EQ(nullptr, m.GetDataBase());
  EXPECT_EQ('/', m.GetName()[0]);  // the full path
  m.SetIndex(4, FALSE);
  EXPECT_TRUE(m.IsDisc());
  EXPECT_FALSE(m.IsFile());
  EXPECT_TRUE(m.GetName().IsEmpty());
}

TEST(Medium, NetworkBlockSurvivesClear) {
  BYTE net[CDX_NETINFO_SIZE] = {};
  std::strcpy(reinterpret_cast<char*>(net), "192.168.1.10");
  CCdxMedium m;
  m.SetNetwork(net, TRUE);
  m.SetNetCopies(3);
  m.Clear();
  EXPECT_EQ(0xFFFFFFFFu, m.GetNetCopies());  // Clear resets the drive value
  m.SetNetCopies(3);
  m.SetName("/tmp/job.cdi", FALSE);
  EXPECT_EQ(3u, m.GetNetCopies());
  BYTE back[CDX_NETINFO_SIZE];
  m.GetNetwork(back);
  EXPECT_EQ(0, std::memcmp(back, net, CDX_NETINFO_SIZE));
  // The record itself can be handed over.
  struct NetRecord {
    char address[16];
    BYTE rest[CDX_NETINFO_SIZE - 16];
  } record = {};
  std::strcpy(record.address, "10.0.0.1");
  m.SetNetwork(record, FALSE);
  NetRecord out = {};
  m.GetNetwork(out);
  EXPECT_STREQ("10.0.0.1", out.address);
  // Without a network address the name resets the drive value.
  CCdxMedium plain;
  plain.SetNetCopies(3);
  plain.SetName("/tmp/job.cdi", FALSE);
  EXPECT_EQ(0xFFFFFFFFu, plain.GetNetCopies());
}

TEST(Medium, DriveValueOnlyForValidStates) {
  CCdxMedium m;
  DWORD v = 9;
  m.Drive(TRUE, v);  // state -1: not stored
  EXPECT_EQ(0xFFFFFFFFu, m.Drive(FALSE, v));
  m.SetState(0);
  v = 9;
  m.Drive(TRUE, v);
  EXPECT_EQ(9u, m.Drive(FALSE, v));
  m.SetState(CDX_STATE_NO_MEDIUM);
  EXPECT_EQ(0xFFFFFFFFu, m.Drive(FALSE, v));
  EXPECT_EQ(9u, m.Object(FALSE, v));
}

TEST(Medium, CDDBIdentity) {
  CCdxMedium m;
  m.SetState(0x12345678);
  EXPECT_EQ(0x34567812u, m.GetCDDB());
  m.SetState(-3);
  EXPECT_EQ(static_cast<DWORD>(-3), m.GetCDDB());
  EXPECT_EQ(-3, m.GetError());
  m.Erase();
  EXPECT_TRUE(m.IsBlank());
  EXPECT_EQ(0, m.GetError());
}

TEST(Medium, BarCodes) {
  CCdxMedium m;
  m.SetBarCode(3, "CODE");
  CString text;
  EXPECT_FALSE(m.GetBarCode(1, text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(m.GetBarCode(3, text));
  EXPECT_STREQ("CODE", text);
  EXPECT_FALSE(m.GetBarCode(10, text));
  m.SetBarCode(0xFFFFFFFF, nullptr);
  EXPECT_FALSE(m.GetBarCode(3, text));
}

TEST(Medium, Equality) {
  CCdpImageData image;
  CCdxMedium a;
  CCdxMedium b;
  a.SetIndex(1, TRUE);
  b.SetIndex(1, TRUE);
  EXPECT_TRUE(a == b);
  b.SetState(0);
  EXPECT_FALSE(a == b);
  a.SetName("/x/A.cdi", TRUE);
  b.SetName("/x/a.cdi", TRUE);
  EXPECT_FALSE(a == b);  // names compare case-sensitively
  b.SetName("/x/A.cdi", TRUE);
  EXPECT_TRUE(a == b);
  a.SetDataBase(&image, TRUE);
  b.SetDataBase(&image, TRUE);
  EXPECT_TRUE(a == b);
  b.SetDataBase(nullptr, TRUE);
  EXPECT_FALSE(a == b);
}

TEST(Medium, CopyLeavesMemoryFile) {
  CCdxMedium a;
  a.SetName("/x/a.cdi", TRUE);
  a.m_memoryFile = reinterpret_cast<CFile64*>(&a);  // any non-null value; never used here
  CCdxMedium b;
  b = a;
  EXPECT_EQ(nullptr, b.GetMemoryFile());
  EXPECT_STREQ("/x/a.cdi", b.GetName());
  a.m_memoryFile = nullptr;
}

TEST(Medium, RandomWritableTypes) {
  struct Case {
    DWORD type;
    BOOL random;
    BOOL restricted;
  };
  const Case cases[] = {{CDX_MEDIUM_DVDRW_SEQ, 1, 0}, {CDX_MEDIUM_DVDRW_RO, 1, 1}, {CDX_MEDIUM_DVDPRW, 1, 0},
                        {CDX_MEDIUM_DVDRAM, 1, 0},    {CDX_MEDIUM_CDRW, 0, 0},     {CDX_MEDIUM_DVDR, 0, 0}};
  for (const Case& c : cases) {
    CCdxMedium m;
    m.SetType(c.type);
    m.SetState(0);
    m.SetErasable(TRUE);
    EXPECT_EQ(c.random, m.IsRandomWritable()) << std::hex << c.type;
    EXPECT_EQ(c.restricted, m.IsRestrictedOverwritable()) << std::hex << c.type;
    m.SetErasable(FALSE);
    EXPECT_FALSE(m.IsRandomWritable());
  }
}

TEST(Medium, ATIP) {
  CCdxMedium m;
  BYTE atip[24] = {};
  atip[0] = 0x85;
  atip[2] = 0x04 | (0x05 << 3);
  atip[3] = 0x22;
  atip[4] = 97;  // lead-in start 97:26:66
  atip[5] = 26;
  atip[6] = 66;
  atip[8] = 79;  // last address 79:59:74
  atip[9] = 59;
  atip[10] = 74;
  atip[12] = 0x06;
  m.ATIPSet(atip);
  EXPECT_TRUE(m.ATIPIsValid());
  EXPECT_EQ(16u, m.ATIPReferenceSpeed());
  EXPECT_EQ(0u, m.ATIPWritePower());
  EXPECT_EQ(5u, m.ATIPDiscType());
  EXPECT_EQ(0x22u, m.ATIPDiscAppCode());
  EXPECT_EQ(12u, m.ATIPWriteSpeed());
  EXPECT_EQ(11484u, m.ATIPLeadInSize());  // 450,000 - (97*4500 + 26*75 + 66)
  EXPECT_EQ(359999u, m.ATIPLastAddress());
  EXPECT_EQ(0xFFFFFFFFu, m.LastErasableAddress());  // not erasable
  m.SetState(0);
  m.SetErasable(TRUE);
  m.SetType(CDX_MEDIUM_CDRW);
  EXPECT_EQ(359999u, m.LastErasableAddress());
  atip[8] = 99;
  atip[9] = 59;
  atip[10] = 74;
  m.ATIPSet(atip);
  EXPECT_EQ(static_cast<DWORD>(-1), m.LastErasableAddress());  // 449,999 - 450,000
  atip[8] = 99;
  atip[9] = 56;
  atip[10] = 0;
  m.ATIPSet(atip);
  EXPECT_EQ(static_cast<DWORD>(-300), m.LastErasableAddress());
  atip[8] = 100;
  m.ATIPSet(atip);
  EXPECT_EQ(0xFFFFFFFFu, m.LastErasableAddress());
  // A DVD keeps its last address in bytes 7-10.
  BYTE dvd[24] = {0x80};
  CdxSet4BytesValue(dvd + 7, 2298495);
  m.ATIPSet(dvd);
  m.SetType(CDX_MEDIUM_DVDPRW);
  EXPECT_EQ(2298495u, m.ATIPLastAddress());
  EXPECT_EQ(2298495u, m.LastErasableAddress());
  m.ATIPReset();
  EXPECT_FALSE(m.ATIPIsValid());
  EXPECT_EQ(0xFFFFFFFFu, m.LastErasableAddress());
  EXPECT_EQ(1u, m.ATIPReferenceSpeed());
}

TEST(Medium, SuggestedValues) {
  CCdxMedium m;
  m.SetSize(1234);
  m.SetSuggested(CDX_SESSION_XA, CDX_MODE_2, CDX_BLOCK_2336, 5, 0);
  EXPECT_EQ(1234u, m.GetSize());
  m.SetSuggested(CDX_SESSION_XA, CDX_MODE_2, CDX_BLOCK_2336, 5, 777);
  ECdxSessionType type;
  ECdxCDMode mode;
  ECdxCDBlock block;
  DWORD fourth;
  DWORD size;
  m.GetSuggested(&type, &mode, &block, &fourth, &size);
  EXPECT_EQ(CDX_SESSION_XA, type);
  EXPECT_EQ(CDX_MODE_2, mode);
  EXPECT_EQ(CDX_BLOCK_2336, block);
  EXPECT_EQ(5u, fourth);
  EXPECT_EQ(777u, size);
}

TEST(Medium, LabelJobs) {
  CCdxMediumLabel label;
  EXPECT_FALSE(label.PrintGoodDisc());
  label.m_goodJob = "good";
  label.m_badJob = "bad";
  EXPECT_TRUE(label.PrintGoodDisc());
  EXPECT_TRUE(label.PrintBadDisc());
  CString text;
  label.GetCommandLineA(TRUE, text);
  EXPECT_STREQ("good", text);
  label.GetCommandLineA(FALSE, text);
  EXPECT_STREQ("bad", text);
  CCdxMedium m;
  EXPECT_FALSE(m.IsLabel());
  m.Label(TRUE, label);
  EXPECT_TRUE(m.IsLabel());
  label.Clear();
  EXPECT_FALSE(label.PrintBadDisc());
}

TEST(AVInfo, DefaultsAndSetters) {
  CCdxAVInfo info;
  EXPECT_EQ(1u, info.GetQuality());
  EXPECT_EQ(128u, info.GetAudioBitRate());
  EXPECT_EQ(2u, info.GetLayer());
  EXPECT_EQ(44100u, info.GetFrequency());
  EXPECT_EQ(0xFFFFFFFFu, info.GetStillEndCode());
  info.SetAspectRatio(1.5);
  EXPECT_EQ(15000u, info.GetAspectRatio());
  info.SetFrameRate(29.97);
  EXPECT_EQ(299700u, info.GetFrameRate());
  info.SetFrameRate(23.976023976);
  EXPECT_EQ(239760u, info.GetFrameRate());
  info.SetType(CDX_MPEG_VIDEO);
  info.SetType(CDX_MPEG_AUDIO2);
  EXPECT_EQ(0x05u, info.GetType());
  EXPECT_TRUE(info.IsTypeVideo());
  EXPECT_TRUE(info.IsTypeAudio());
  EXPECT_FALSE(info.IsTypeStill());
  EXPECT_FALSE(info.IsTypeOGT());
  EXPECT_FALSE(info.IsTypeInvalid());
  CDWordArray points;
  points.Add(7);
  info.SetScanPoint(points);
  points.Add(8);
  CDWordArray out;
  info.GetScanPoint(out);
  ASSERT_EQ(1, out.GetSize());
  EXPECT_EQ(7u, out[0]);
  info.SetPlayFrames(12);
  CCdxAVInfo copy;
  copy = info;
  EXPECT_EQ(0u, copy.GetPlayFrames());
  EXPECT_EQ(0x05u, copy.GetType());
  info.Clear();
  EXPECT_EQ(12u, info.GetPlayFrames());
  EXPECT_EQ(0u, info.GetType());
}

TEST(AudioInfoOld, PackedWord) {
  SCdxAudioInfoOld a;
  EXPECT_EQ(0xAC437CF1u, static_cast<DWORD>(a));
  EXPECT_EQ(1u, a.GetQuality());
  EXPECT_EQ(128u, a.GetBitRate());
  EXPECT_EQ(2u, a.GetChannel());
  EXPECT_EQ(16u, a.GetSample());
  EXPECT_EQ(44100u, a.GetFrequency());
  a.SetBitRate(192);
  EXPECT_EQ(23u, (static_cast<DWORD>(a) >> 4) & 0x3F);
  EXPECT_EQ(192u, a.GetBitRate());
  struct Case {
    DWORD in;
    DWORD out;
  };
  for (Case c : {Case{7, 128}, Case{321, 128}, Case{8, 8}, Case{320, 320}}) {
    a.SetBitRate(c.in);
    EXPECT_EQ(c.out, a.GetBitRate()) << c.in;
  }
  a.SetQuality(13);
  EXPECT_EQ(1u, a.GetQuality());
  a.SetQuality(12);
  EXPECT_EQ(12u, a.GetQuality());
  a.SetChannel(1);
  EXPECT_EQ(1u, a.GetChannel());
  a.SetSample(33);
  EXPECT_EQ(16u, a.GetSample());
  a.SetSample(8);
  EXPECT_EQ(8u, a.GetSample());
  a.SetFrequency(65537);
  EXPECT_EQ(44100u, a.GetFrequency());
  a.SetFrequency(65536);
  EXPECT_EQ(65536u, a.GetFrequency());
  a.Clear();
  EXPECT_EQ(0xAC437CF1u, static_cast<DWORD>(a));
}

TEST(TAOGap, MinimumByteByByte) {
  SCdxTAOGap a;
  a.Set(0x10203040);
  SCdxTAOGap b;
  b = 0x20102050;
  a.Minimum(b);
  EXPECT_EQ(0x10102040u, a.Get());
}
