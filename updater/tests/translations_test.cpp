// The updater in German, English, Japanese and Spanish: every number of its
// English script in the other three, and every dialog of each script on the
// screen with its texts whole, at the normal and at twice the scale.
#include <gmock/gmock.h>

#include "qeltest/display.h"
#include "ui/testkit/translations.h"
#include "ui/testkit/uitest.h"

namespace {

const char kProgram[] = QEL_OUT_DIR "/qelup";

TEST(UpdaterScripts, EveryNumberOfTheEnglishScriptIsInEveryLanguage) {
  EXPECT_THAT(qeluitest::TranslationDifferences(kProgram), testing::IsEmpty());
}

TEST(UpdaterScripts, EveryDialogShowsItsTextsWhole) {
  qeluitest::Init();
  EXPECT_THAT(qeluitest::CutTextsInEveryLanguage(kProgram), testing::IsEmpty());
  if (!qeltest::OnXDisplay()) qeluitest::RanAgainAtDoubleScale();
}

}  // namespace
