// The updater in German, English, Japanese and Spanish: every number of its
// English script in the other three, and every dialog of each script on the
// screen with its texts whole, at the normal and at twice the scale.
#include <gmock/gmock.h>

#include <string>

#include "qeltest/display.h"
#include "ui/rcscript.h"
#include "ui/testkit/translations.h"
#include "ui/testkit/uitest.h"

namespace {

std::string Script(LCID lcid) { return std::string(QEL_OUT_DIR) + "/qelup" + std::to_string(lcid) + ".rc"; }

TEST(UpdaterScripts, EveryNumberOfTheEnglishScriptIsInEveryLanguage) {
  qelui::RcScript english;
  std::string error;
  ASSERT_TRUE(english.Load(Script(1033), &error)) << error;
  for (LCID lcid : {1031u, 1041u, 3082u}) {
    qelui::RcScript translated;
    ASSERT_TRUE(translated.Load(Script(lcid), &error)) << lcid << ": " << error;
    EXPECT_THAT(qeluitest::ScriptDifferences(Script(1033), Script(lcid)), testing::IsEmpty()) << lcid;
    std::string text, englishText;
    ASSERT_TRUE(translated.String(1, &text));
    ASSERT_TRUE(english.String(1, &englishText));
    EXPECT_NE(text, englishText) << lcid;
  }
}

TEST(UpdaterScripts, EveryDialogShowsItsTextsWhole) {
  qeluitest::Init();
  for (LCID lcid : {1033u, 1031u, 1041u, 3082u}) {
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(Script(lcid), &error);
    ASSERT_NE(module, nullptr) << error;
    const std::string name = "qelup" + std::to_string(lcid) + (getenv("QEL_DOUBLE_SCALE_RUN") ? "-scaled" : "");
    EXPECT_THAT(qeluitest::CutTextsOfEveryDialog(module, name), testing::IsEmpty()) << lcid;
    qelui::RcFreeModule(module);
  }
  if (!qeltest::OnXDisplay()) qeluitest::RanAgainAtDoubleScale();
}

}  // namespace
