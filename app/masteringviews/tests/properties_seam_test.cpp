/*
 * Checks which properties dialog a row's record leads to, and how opening one passes through a
 * replaceable handler. The choice depends on the record's name field and its data and audio parts.
 * Opening returns the handler's answer, or -1 when no handler is set, the dialog is not one for
 * the handler, or the record is null.
 */
#include "masteringviews/properties_seam.h"

#include <gtest/gtest.h>

#include "layout/layout_records.h"
#include "ui/afxwin.h"

namespace {

struct SRowCase {
  const char* tag;  // null: a plain name field
  bool data;
  bool audio;
  ELayoutPropertiesDialog expected;
};

class PropertiesSeam : public ::testing::Test {
 protected:
  // The handler outlives a test unless it is removed, and the one set below captures that test's
  // locals by reference.
  void TearDown() override { SetLayoutPropertiesHandler({}); }
};

TEST_F(PropertiesSeam, ChoosesTheDialogByTheRecord) {
  const SRowCase cases[] = {
      {"ROOT", false, false, ELayoutPropertiesDialog::Disc},
      {"CD SESSION", false, false, ELayoutPropertiesDialog::RowInfo},
      {"CD TRACKDATA", false, false, ELayoutPropertiesDialog::RowInfo},
      {"WRITER", false, false, ELayoutPropertiesDialog::Explorer},
      {"CLUSTER", false, false, ELayoutPropertiesDialog::Explorer},
      {"CD TRACKAUDIO", false, true, ELayoutPropertiesDialog::AudioTrack},
      {nullptr, true, false, ELayoutPropertiesDialog::RowInfo},     // a file or folder
      {nullptr, false, true, ELayoutPropertiesDialog::AudioTrack},  // an audio file
      {"CD IMPTRACKDATA", false, false, ELayoutPropertiesDialog::AudioTrack},
  };
  for (const SRowCase& c : cases) {
    FSItemInfo record;
    FSDataInfo data;
    FSAudioInfo audio;
    record.NameField = c.tag != nullptr ? c.tag : "song.mp3\\0SONG.MP3\\0";
    record.Data = c.data ? &data : nullptr;
    record.Audio = c.audio ? &audio : nullptr;
    EXPECT_EQ(ChooseLayoutPropertiesDialog(&record), c.expected) << (c.tag ? c.tag : "plain");
    // The data and audio objects are destroyed before the record, which was declared first, so the
    // pointers are cleared while they are still valid.
    record.Data = nullptr;
    record.Audio = nullptr;
  }
  EXPECT_EQ(ChooseLayoutPropertiesDialog(nullptr), ELayoutPropertiesDialog::None);
}

TEST_F(PropertiesSeam, WithoutHandlerNothingOpens) {
  FSItemInfo record;
  SLayoutPropertiesCall call;
  call.record = &record;
  // The value -1 differs from both IDOK and IDCANCEL, so a caller can tell that nothing opened.
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::RowInfo, call), -1);
}

TEST_F(PropertiesSeam, HandlerGetsDialogCallsOnly) {
  int calls = 0;
  ELayoutPropertiesDialog seen = ELayoutPropertiesDialog::None;
  SetLayoutPropertiesHandler([&](ELayoutPropertiesDialog d, const SLayoutPropertiesCall& c) -> INT_PTR {
    ++calls;
    seen = d;
    // The answer depends on the row, so IDOK below proves that the call's contents arrived.
    return c.row == 7 ? IDOK : IDCANCEL;
  });
  FSItemInfo record;
  SLayoutPropertiesCall call;
  call.record = &record;
  call.row = 7;
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::Disc, call), IDOK);
  EXPECT_EQ(seen, ELayoutPropertiesDialog::Disc);
  // The device explorer and record-less rows never reach the handler.
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::Explorer, call), -1);
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::None, call), -1);
  call.record = nullptr;
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::AudioTrack, call), -1);
  // Of the four calls so far only the Disc one was counted.
  EXPECT_EQ(calls, 1);
  // Replacing hands back the old handler; an empty one removes it.
  EXPECT_TRUE(static_cast<bool>(SetLayoutPropertiesHandler({})));
  // The record is put back so that the -1 comes from the removed handler and not from a null
  // record.
  call.record = &record;
  EXPECT_EQ(OpenLayoutProperties(ELayoutPropertiesDialog::Disc, call), -1);
}

}  // namespace
