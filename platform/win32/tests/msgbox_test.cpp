// Message boxes through the replaceable handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/msgbox.h"

namespace {

// Each answer depends on two parts of the type: the button set and the number of the default
// button. MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 picks the second of Abort, Retry and Ignore, so
// IDRETRY. The icon bits must not change the result, so some cases carry one.
TEST(MsgBoxTest, DefaultAnswers) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first answers
      {MB_OK | MB_DEFBUTTON4, IDOK},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::MessageBoxDefaultAnswer(c.type), c.answer) << std::hex << c.type;
}

TEST(MsgBoxTest, DefaultHandlerWritesToStandardError) {
  // Capture has to start before the call, because the default handler writes its text while
  // MessageBox runs.
  testing::internal::CaptureStderr();
  int answer = MessageBox(nullptr, "Disc is full", "Recorder", MB_YESNO | MB_DEFBUTTON2 | MB_ICONERROR);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(written.find("Recorder"), std::string::npos);
  EXPECT_NE(written.find("Disc is full"), std::string::npos);
}

TEST(MsgBoxTest, HandlerReplacement) {
  struct Call {
    std::string text, caption;
    UINT type;
  };
  std::vector<Call> calls;
  MessageBoxHandler previous = SetMessageBoxHandler(
      [&calls](HWND, const std::string& text, const std::string& caption, UINT type) {
        calls.push_back({text, caption, type});
        return IDCANCEL;
      });
  ASSERT_TRUE(previous);
  // The null caption has to reach the handler as "Error". IDCANCEL comes back although an MB_OK
  // box has no such button, so the handler's answer is passed on as it is.
  EXPECT_EQ(MessageBox(nullptr, "QEL localized resources not found", nullptr, MB_OK | MB_ICONSTOP), IDCANCEL);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "QEL localized resources not found");
  EXPECT_EQ(calls[0].caption, "Error");
  EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));

  // Putting the previous handler back returns the scripted one.
  MessageBoxHandler scripted = SetMessageBoxHandler(previous);
  ASSERT_TRUE(scripted);
  // Called directly, the returned handler still holds its reference to calls, so this adds the
  // second entry.
  EXPECT_EQ(scripted(nullptr, "again", "c", MB_OK), IDCANCEL);
  EXPECT_EQ(calls.size(), 2u);
  // An empty handler restores the default.
  SetMessageBoxHandler(MessageBoxHandler());
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_OKCANCEL), IDOK);
  testing::internal::GetCapturedStderr();
  // Still two entries: the MB_OKCANCEL box went to the default handler and not to the scripted
  // one.
  EXPECT_EQ(calls.size(), 2u);
}

TEST(MsgBoxTest, HandlerMayShowAnotherBox) {
  int depth = 0;
  MessageBoxHandler previous = SetMessageBoxHandler([&depth](HWND, const std::string& text, const std::string&, UINT) {
    ++depth;
    // The outer call raises depth to 1 and opens "inner", which raises it to 2 and answers IDYES;
    // that turns into IDRETRY for the outer box. A non-recursive lock held while the handler runs
    // would hang here.
    if (text == "outer") return MessageBox(nullptr, "inner", "c", MB_YESNO) == IDYES ? IDRETRY : IDABORT;
    return IDYES;
  });
  EXPECT_EQ(MessageBox(nullptr, "outer", "c", MB_ABORTRETRYIGNORE), IDRETRY);
  EXPECT_EQ(depth, 2);
  // The handler refers to the local depth, so it has to be taken out before the test returns.
  SetMessageBoxHandler(previous);
}

}  // namespace

TEST(MsgBoxTest, BeepsGoToTheInstalledHandlerOnly) {
  std::vector<UINT> heard;
  MessageBeepHandler old = SetMessageBeepHandler([&](UINT type) { heard.push_back(type); });
  EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
  EXPECT_TRUE(MessageBeep(MB_OK));
  EXPECT_EQ(heard, (std::vector<UINT>{MB_ICONWARNING, MB_OK}));
  // Passing null removes the handler, which also drops its reference to heard.
  SetMessageBeepHandler(nullptr);
  EXPECT_TRUE(MessageBeep(MB_ICONWARNING));  // no handler: silent
  EXPECT_EQ(heard.size(), 2u);
  SetMessageBeepHandler(old);
}
