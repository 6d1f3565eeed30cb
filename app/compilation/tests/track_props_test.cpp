// The attribute editor's text check (catalogue numbers and ISRCs), its
// check boxes and the fold steps; bad WAV files given to the player.
#include "compilation/track_props.h"

#include <gtest/gtest.h>

#include <fstream>

#include "compilation/wave_preview.h"
#include "qeltest/temp_folder.h"

using namespace compilation;

namespace {

// A text of the wrong length is emptied, loses its flag and still commits, whereas an ISRC of the
// right length with a wrong character refuses the commit and leaves text and flags as they were.
// Unrelated bits survive: 0x40000000 becomes 0x41000000.
TEST(TrackProps, CatalogueAndIsrcShapes) {
  struct Case {
    DWORD row;
    const char* text;
    DWORD flagsBefore;
    bool commits;
    const char* textAfter;
    DWORD flagsAfter;
  } cases[] = {
      // Catalogue numbers of target rows.
      {CTPropState::kRowTarget, "0123456789012", 0, true, "0123456789012", 0x400000},
      {CTPropState::kRowTarget, "012345678901", 0x400000, true, "", 0},  // twelve: dropped
      {CTPropState::kRowTarget, "", 0x400000 | 0x800000, true, "", 0x800000},
      {CTPropState::kRowTarget, "01234567890123", 0, true, "", 0},
      // ISRCs of track rows.
      {CTPropState::kRowTrack, "USRC17607839", 0, true, "USRC17607839", 0x1000000},
      {CTPropState::kRowTrack, "GBAYE0000351", 0x40000000, true, "GBAYE0000351", 0x41000000},
      {CTPropState::kRowTrack, "1SRC17607839", 0, false, "1SRC17607839", 0},  // a digit first: stays open
      {CTPropState::kRowTrack, "usRC17607839", 0, false, "usRC17607839", 0},  // lower case
      {CTPropState::kRowTrack, "USRC1760783X", 0, false, "USRC1760783X", 0},  // a letter in the number
      {CTPropState::kRowTrack, "USRC1", 0x1000000, true, "", 0},              // five: dropped silently
      {CTPropState::kRowTrack, "", 0x1000000, true, "", 0},
  };
  for (const Case& c : cases) {
    CTPropState s;
    s.Init(c.row, c.flagsBefore, c.text);
    // Commit has to come first, as it may rewrite both the text and the flags read below.
    EXPECT_EQ(s.Commit(), c.commits) << c.text;
    EXPECT_EQ(s.Text(), c.textAfter) << c.text;
    EXPECT_EQ(s.Flags(), c.flagsAfter) << c.text;
  }
}

// The meaning of a bit depends on the row: 0x1000000 is the cut to capacity on a target row, but
// marks a valid ISRC on a track row.
TEST(TrackProps, CheckBoxesToggleTheirBitsAndExcludeEachOther) {
  CTPropState target;
  target.Init(CTPropState::kRowTarget, 0, "");
  EXPECT_FALSE(target.Enabled(kPropCopyPermitted));
  target.Toggle(kPropCdText);
  EXPECT_EQ(target.Flags(), 0x800000u);
  target.Toggle(kPropCutToCapacity);
  EXPECT_FALSE(target.Enabled(kPropCdMaximum));
  target.Toggle(kPropCdMaximum);  // disabled: nothing changes
  EXPECT_EQ(target.Flags(), 0x800000u | 0x1000000u);
  // Clearing one capacity box is what enables the other again, so switching between them takes two
  // toggles.
  target.Toggle(kPropCutToCapacity);
  EXPECT_TRUE(target.Enabled(kPropCdMaximum));
  target.Toggle(kPropCdMaximum);
  EXPECT_FALSE(target.Enabled(kPropCutToCapacity));
  EXPECT_EQ(target.Flags(), 0x800000u | 0x2000000u);

  CTPropState track;
  track.Init(CTPropState::kRowTrack, 0, "");
  EXPECT_FALSE(track.Enabled(kPropCdText));
  track.Toggle(kPropPreEmphasis);
  track.Toggle(kPropCopyPermitted);
  EXPECT_EQ(track.Flags(), 0xC0000000u);
  // SetFlags replaces the whole word, and the boxes read their state from it, so pre-emphasis goes
  // off without a toggle of its own.
  track.SetFlags(0x40000000u);  // the flag edit changed
  EXPECT_TRUE(track.Checked(kPropCopyPermitted));
  EXPECT_FALSE(track.Checked(kPropPreEmphasis));
}

// The step function changes both sizes in place and returns true on the call that reaches the
// target. The height arrives after four steps and then waits for the width.
TEST(TrackProps, FoldAndUnfoldInTenPixelSteps) {
  int w = 100, h = 20, ticks = 0;
  while (!AnimationStep(w, h, 155, 60)) ++ticks;
  EXPECT_EQ(w, 155);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(ticks, 5);  // 55 pixels of width: six steps, the last one reaching it
  // The way back starts from the 155 by 60 left by the first loop: 145, 135, 125, 115, 105, then
  // 100 on the sixth call, which is not counted.
  ticks = 0;
  while (!AnimationStep(w, h, 100, 20)) ++ticks;
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(w, 100);
}

// WAV files whose chunks do not fit the file map nothing.
TEST(TrackProps, BadWaveFilesAreNotMapped) {
  qeltest::TempFolder tmp("qel-badwave");
  // Builds the bytes one by one, lowest first as RIFF requires, so the result does not depend on
  // the byte order of the machine.
  auto le32 = [](DWORD v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  };
  // The explicit length 4 is needed because the literals contain zero bytes, at which the plain
  // constructor would stop. The parts add up to 16 bytes, the format size given in the good files.
  std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(176400) +
                    std::string("\x04\x00\x10\x00", 4);
  // The RIFF size is a fixed 1000 that matches none of the files, so the good cases also show that
  // this field does not decide the result.
  auto wav = [&](DWORD formatSize, const std::string& format, const std::string& rest) {
    return "RIFF" + le32(1000) + "WAVEfmt " + le32(formatSize) + format + rest;
  };
  const std::string data(400, 'd');
  struct Case {
    const char* name;
    std::string bytes;
    BOOL result;
    // The header size is the offset of the sample data: 12 + 8 + 16 + 8 = 44, and a "fact" chunk
    // adds 8 + 4 for 56.
    DWORD dataSize, headerSize;
  } cases[] = {
      {"good", wav(16, fmt, "data" + le32(400) + data), TRUE, 400, 44},
      {"fact", wav(16, fmt, "fact" + le32(4) + le32(100) + "data" + le32(400) + data), TRUE, 400, 56},
      {"data size past the end", wav(16, fmt, "data" + le32(0x7FFFFFF0) + data), FALSE, 0, 0},
      {"data size 0", wav(16, fmt, "data" + le32(0)), FALSE, 0, 0},
      {"format size past the end", wav(0x10000000, fmt, ""), FALSE, 0, 0},
      {"format too short", wav(8, fmt.substr(0, 8), "data" + le32(4) + "abcd"), FALSE, 0, 0},
      {"not a WAV", std::string("RIFF") + le32(4) + "AVI LIST", FALSE, 0, 0},
      {"truncated header", std::string("RIFF"), FALSE, 0, 0},
      {"empty", std::string(), FALSE, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = tmp / (std::string(c.name) + ".wav");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the player opens the file. Binary mode keeps them from being translated.
    std::ofstream(path, std::ios::binary) << c.bytes;
    CWavePreview player(nullptr);
    player.m_waveFileName = path.c_str();
    EXPECT_EQ(player.OpenWaveFile(), c.result) << c.name;
    EXPECT_EQ(player.FileDataSize(), c.dataSize) << c.name;
    EXPECT_EQ(player.FileHeaderSize(), c.headerSize) << c.name;
    // The data is compared only after success; both good files carry the same 400 bytes.
    if (c.result) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(player.FileData()), 400), data) << c.name;
    }
  }
  // A name that cannot be opened maps nothing but is no failure.
  CWavePreview player(nullptr);
  player.m_waveFileName = (tmp / "missing.wav").c_str();
  // TRUE alone does not tell that samples are mapped; the null data pointer does.
  EXPECT_EQ(player.OpenWaveFile(), TRUE);
  EXPECT_EQ(player.FileData(), nullptr);
}

}  // namespace
