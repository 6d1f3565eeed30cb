// The DVD-Video authoring interface carries no engine: the factory answers
// null, operations answer "nothing done", and the setters and accessors
// that the interface pairs agree.
#include "image/dvd_authoring.h"

#include <gtest/gtest.h>

namespace {

// The tree's constructors are not public; tests make objects through
// derived classes.
struct Vmg : CCdaDVD_VMG {};
struct Pgc : CCdaDVD_PGC {};
struct Audio : CCdaDVD_Audio {};
struct Vob : CCdaDVD_VOB {};
struct Spus : CCdaDVD_SPUS {};
struct Spu : CCdaDVD_SPU {};
struct Dcsq : CCdaDVD_DCSQ {};

TEST(DvdAuthoring, FactoryAnswersNullForAnyArguments) {
  EXPECT_EQ(CCdaDVD_VMG::Create(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(CCdaDVD_VMG::Create("/tmp/VIDEO_TS.IFO", TRUE, nullptr), nullptr);
  CCdaDVD_VMG::Destroy(nullptr);
}

TEST(DvdAuthoring, VolumeFieldsAreStoredHighByteFirst) {
  Vmg vmg;
  // The two bytes differ on purpose. A setter and getter that disagreed on byte order would give
  // 0x0201 back, whereas a value such as 0x0101 would hide the mistake.
  vmg.SetTotVolumes(0x0102);
  EXPECT_EQ(vmg.GetTotVolumes(), 0x0102);
  // The top bit is set here, so a getter that returned a signed 16-bit value would come back
  // negative and fail the comparison.
  vmg.SetVolumeNumber(0xFE01);
  EXPECT_EQ(vmg.GetVolumeNumber(), 0xFE01);
  vmg.SetRegions(0x3C);
  EXPECT_EQ(vmg.GetRegions(), 0x3C);
  // Builders answer nothing and change nothing.
  EXPECT_EQ(vmg.AddVTS("VTS_01_0.IFO"), nullptr);
  EXPECT_EQ(vmg.GetTotVTSs(), 0u);
  EXPECT_EQ(vmg.GenerateCoreFiles(), 0);
  EXPECT_EQ(vmg.GetUsedBlocks(), 0u);
  // The copy is made after the setters ran, so the stored volume count has to travel with the
  // object instead of falling back to a default.
  Vmg copy(vmg);
  EXPECT_EQ(copy.GetTotVolumes(), 0x0102);
}

TEST(DvdAuthoring, ProgramChainMaskAndProgramCount) {
  Pgc pgc;
  pgc.SetProhibitedOperations(0x12345678);
  EXPECT_EQ(pgc.GetProhibitedOperations(), 0x12345678u);
  // Both getters must give the mask that the one setter stored, so they have to keep reading the
  // same value.
  EXPECT_EQ(pgc.GetUserOperations(), 0x12345678u);
  // All eight bits are set, so the getter has to drop the top one: 0xFF & 0x7F is 0x7F.
  pgc.SetTotPrograms(0xFF);
  EXPECT_EQ(pgc.GetTotPrograms(), 0x7F);  // low 7 bits
  EXPECT_EQ(pgc.AddCell(nullptr, 0), 0);
  EXPECT_EQ(pgc.SetStillTime(5), 0);
  EXPECT_EQ(pgc.GetTotCells(), 0u);
}

TEST(DvdAuthoring, AudioStreamSettersAndConstantBufferLength) {
  Audio audio;
  EXPECT_EQ(audio.GetBufferLen(), 1152000u);
  EXPECT_EQ(audio.m_lastError, 0u);
  audio.SetFade(3, 9);
  audio.SetLoopMode(2);
  audio.SetMute(TRUE);
  audio.SetVideoDuration(12.5);
  // The value 2^33 needs more than 32 bits. A counter cut to a DWORD anywhere between setter and
  // getter would come back as 0.
  audio.SetBytesRead(1ull << 33);
  audio.SetTotBytes(77);
  EXPECT_EQ(audio.GetFadeIn(), 3);
  EXPECT_EQ(audio.GetFadeOut(), 9);
  EXPECT_EQ(audio.GetLoopMode(), 2u);
  EXPECT_TRUE(audio.IsMute());
  EXPECT_DOUBLE_EQ(audio.GetVideoDuration(), 12.5);
  EXPECT_EQ(audio.GetBytesRead(), 1ull << 33);
  EXPECT_EQ(audio.GetTotBytes(), 77u);
  // The encoder slots answer 0 through the base.
  CCdaDVD_AudioEncoder01& encoder = audio;
  EXPECT_EQ(encoder.AudioInit(44100, 16, 2), 0);
  EXPECT_EQ(encoder.PutAudioFrame(nullptr, 0), 0);
  EXPECT_EQ(audio.AssignFiles(nullptr), 0);
}

TEST(DvdAuthoring, VideoObjectSetAndSubPicturesDoNothing) {
  Vob vob;
  CCdaDVD_VideoEncoder01& encoder = vob;
  EXPECT_EQ(encoder.GetVobSize(), 0u);
  EXPECT_EQ(encoder.VideoOpenStream("x.m2v", nullptr), 0);
  EXPECT_EQ(vob.AddSubPicture("sub.bmp"), nullptr);
  EXPECT_EQ(vob.GetTotSectors(), 0u);
  Spus spus;
  // The answer 1 does not mean that a language was stored: the code read back next is still 0.
  EXPECT_EQ(spus.AssignLanguage("en"), 1);
  EXPECT_EQ(spus.GetSPLanguageCode(), 0);
  Spu spu;
  EXPECT_EQ(spu.AddToVideo(), 0);
  Dcsq dcsq;
  EXPECT_EQ(dcsq.GetSize(), 4u);  // the stored size plus 4
  EXPECT_EQ(dcsq.AddDCCMD(1, 2, 3, 4, 5), 0);
}

TEST(DvdAuthoring, VideoStreamEncoderProducesNothing) {
  CCdaVideoStreamEncoder encoder;
  // Create, add and close run in the order a real caller would use. Each answers 0, and afterwards
  // the file name passed here has not been kept and no error is recorded.
  EXPECT_EQ(encoder.CreateVideoStream("out.mpg", 0, 0), 0);
  EXPECT_EQ(encoder.AddStillPicture("still.bmp"), 0);
  EXPECT_EQ(encoder.CloseVideoStream(), 0);
  EXPECT_TRUE(encoder.GetOutputFileName().IsEmpty());
  EXPECT_EQ(encoder.GetLastError(), 0u);
}

}  // namespace
