/*
 * Checks a program's translated resource scripts against the English one and looks for dialog
 * texts that do not fit their controls. TranslationDifferences compares the scripts as data
 * through ScriptDifferences. CutTextsInEveryLanguage loads each script as a module, makes its
 * dialogs one by one and has CutTexts measure them. The results are lists of messages, each caller
 * putting its language or dialog number in front; an empty list means nothing was found.
 * RanAgainAtDoubleScale runs the current test once more in a process of its own, marked by an
 * environment variable that the other functions can read.
 */
#include "ui/testkit/translations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <filesystem>
#include <map>
#include <tuple>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "qeltest/format_conversions.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/testkit/uitest.h"
#include "ui/wnd.h"
#include "win32/resources.h"

namespace qeluitest {
namespace {

// Languages compared with English, 1033. CutTextsInEveryLanguage names these entries by index, so
// one added here must be added there too.
constexpr LCID kTranslations[] = {1031, 1041, 3082};

// The patterns of a file filter ("Text|*.txt|All|*.*||"): every second
// field.
std::vector<std::string> FilterPatterns(const std::string& text) {
  // The example splits into "Text", "*.txt", "All", "*.*" and an empty field, and fields 1 and 3
  // are the patterns. Anything after the last bar is dropped, so a text without bars has no
  // patterns and ordinary texts compare as equal.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> patterns;
  for (size_t i = 1; i < fields.size(); i += 2) patterns.push_back(fields[i]);
  return patterns;
}

// The wording may differ freely; the conversions and filter patterns may not. One text can be
// reported for both.
void CompareTexts(const std::string& where, const std::string& english, const std::string& translated,
                  std::vector<std::string>* out) {
  if (qeltest::FormatConversions(english) != qeltest::FormatConversions(translated))
    out->push_back(where + ": conversions differ from \"" + english + "\": \"" + translated + "\"");
  if (FilterPatterns(english) != FilterPatterns(translated))
    out->push_back(where + ": filter patterns differ from \"" + english + "\": \"" + translated + "\"");
}

// Looks both ways, so a key on either side alone is reported. The keys must be numbers, as
// std::to_string writes them into the message.
template <typename Map>
void CompareKeys(const std::string& what, const Map& english, const Map& translated, std::vector<std::string>* out) {
  for (const auto& entry : english)
    if (translated.count(entry.first) == 0) out->push_back(what + " " + std::to_string(entry.first) + " missing");
  for (const auto& entry : translated)
    if (english.count(entry.first) == 0) out->push_back(what + " " + std::to_string(entry.first) + " extra");
}

void CompareMenuItems(const std::string& where, const std::vector<qelui::RcMenuItem>& english,
                      const std::vector<qelui::RcMenuItem>& translated, std::vector<std::string>* out) {
  // Entries are paired by position. With unequal counts the pairs would shift and each later entry
  // would look wrong, so one message stands for the whole menu.
  if (english.size() != translated.size()) {
    out->push_back(where + ": " + std::to_string(translated.size()) + " entries, not " +
                   std::to_string(english.size()));
    return;
  }
  for (size_t i = 0; i < english.size(); ++i) {
    const auto& e = english[i];
    const auto& t = translated[i];
    const std::string at = where + " entry " + std::to_string(i);
    if (e.popup != t.popup || e.separator != t.separator || e.id != t.id || e.grayed != t.grayed ||
        e.checked != t.checked) {
      out->push_back(at + ": not the English entry \"" + e.text + "\" (" + std::to_string(e.id) + ")");
      // The texts and submenus of entries that do not match are not worth comparing.
      continue;
    }
    CompareTexts(at, e.text, t.text, out);
    // The check above has made sure that both entries are pop-ups or neither is. `at` grows with
    // each level, as in "menu 5 entry 0 entry 2".
    if (e.popup) CompareMenuItems(at, e.items, t.items, out);
  }
}

// Order counts: the same entries in another order are reported as different.
bool SameAccelerators(const qelui::RcAccelTable& a, const qelui::RcAccelTable& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto &x = a.entries[i], &y = b.entries[i];
    if (x.flags != y.flags || x.key != y.key || x.cmd != y.cmd) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ScriptDifferences(const std::string& englishPath, const std::string& translatedPath) {
  qelui::RcScript english, translated;
  std::map<UINT, std::string> englishStrings, translatedStrings;
  std::string error;
  // The tuples hold pointers to the variables above, so the loop body fills those. The first
  // script that fails to load or parse ends the comparison, with its error as the only message.
  for (const auto& [path, script, strings] : {std::tuple{englishPath, &english, &englishStrings},
                                              std::tuple{translatedPath, &translated, &translatedStrings}}) {
    // The window layer reads the dialogs and menus, the win32 layer the
    // strings.
    if (!script->Load(path, &error) || !win32::ParseStringTables(qeltest::ReadFileText(path), strings, &error))
      return {path + ": " + error};
  }
  std::vector<std::string> out;
  CompareKeys("string", englishStrings, translatedStrings, &out);
  // Inside this loop `english` is the text of one string and hides the script of the same name.
  for (const auto& [id, english] : englishStrings) {
    auto other = translatedStrings.find(id);
    // An id without a counterpart has already been reported by CompareKeys, as have the dialogs
    // passed over below.
    if (other != translatedStrings.end()) CompareTexts("string " + std::to_string(id), english, other->second, &out);
  }
  CompareKeys("dialog", english.Dialogs(), translated.Dialogs(), &out);
  for (const auto& [id, dialog] : english.Dialogs()) {
    const qelui::RcDialog* other = translated.Dialog(id);
    if (!other) continue;
    const std::string where = "dialog " + std::to_string(id);
    // Controls too are paired by position, so unequal counts end the comparison of this dialog.
    if (dialog.controls.size() != other->controls.size()) {
      out.push_back(where + ": " + std::to_string(other->controls.size()) + " controls, not " +
                    std::to_string(dialog.controls.size()));
      continue;
    }
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
      const auto &e = dialog.controls[i], &t = other->controls[i];
      // Place and size are not compared, so a translation may move or widen controls to fit its
      // texts. A mismatch is reported by position, because the ids may be what differs.
      if (e.id != t.id || e.cls != t.cls || e.style != t.style)
        out.push_back(where + " control " + std::to_string(i) + ": not the English " + e.cls + " " +
                      std::to_string(e.id));
      else CompareTexts(where + " control " + std::to_string(e.id), e.text, t.text, &out);
    }
  }
  // Menus, accelerator tables and images are found by number.
  for (int id = 0; id <= 0xFFFF; ++id) {
    const std::string number = std::to_string(id);
    // Numbers found in neither script pass silently, which is the usual case in this walk over all
    // 16-bit ids.
    const qelui::RcMenu* menu = english.Menu(id);
    const qelui::RcMenu* otherMenu = translated.Menu(id);
    if (menu && otherMenu) CompareMenuItems("menu " + number, menu->items, otherMenu->items, &out);
    else if (menu || otherMenu) out.push_back("menu " + number + (menu ? " missing" : " extra"));
    const qelui::RcAccelTable* table = english.Accelerators(id);
    const qelui::RcAccelTable* otherTable = translated.Accelerators(id);
    // The first test catches a table found on one side only. Past it, a non-null `table` means
    // both exist, so both can be dereferenced.
    if ((table == nullptr) != (otherTable == nullptr) || (table && !SameAccelerators(*table, *otherTable)))
      out.push_back("accelerator table " + number + " differs");
    // Only the presence of an image is compared; a translation may name a different picture.
    if (english.BitmapPath(id).empty() != translated.BitmapPath(id).empty() ||
        english.IconPath(id).empty() != translated.IconPath(id).empty())
      out.push_back("image " + number + " missing or extra");
  }
  return out;
}

std::vector<std::string> CutTexts(CWnd* dialog) {
  std::vector<std::string> out;
  QWidget* window = dialog ? dialog->GetWidget() : nullptr;
  if (!window) return {"no dialog"};
  // Direct children are the dialog's controls. The inner widgets of a control, such as a combo
  // box's edit field, are not measured on their own.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Asks whether the child would show if the window did, so controls hidden on purpose are left
    // out even when the dialog itself is not on the screen.
    if (!child->isVisibleTo(window)) continue;
    const QFontMetrics fm(child->font());
    const auto report = [&](const QString& text, const char* why) {
      out.push_back("\"" + text.toStdString() + "\" " + why + " (" + std::to_string(child->width()) + " x " +
                    std::to_string(child->height()) + " pixels)");
    };
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.rect = combo->rect();
      // The style gives the room left for text once the frame and the arrow are taken off. Each
      // entry is measured against it, not just the selected one.
      const int room =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
      for (int i = 0; i < combo->count(); ++i)
        if (fm.horizontalAdvance(combo->itemText(i)) > room) report(combo->itemText(i), "is wider than its box");
      continue;
    }
    // Zeroed, so a call that writes nothing leaves an empty text, which is skipped below.
    char buffer[1024] = {0};
    GetWindowTextA(qelui::FromWidget(child), buffer, sizeof buffer);
    const QString text = QString::fromUtf8(buffer);
    if (text.isEmpty()) continue;
    QString plain = text;
    // Drops an & that no other & follows: "&File" becomes "File", and "A && B" becomes "A & B".
    // The tests with horizontalAdvance need this, since it would count the marks as characters.
    plain.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    // Each kind of control keeps its own room around the text, hence the separate tests; kinds not
    // named here go unmeasured. For a group box, a title 100 wide with an "x" of 6 needs 100 + 12
    // + 4 = 116 pixels.
    if (auto* label = qobject_cast<QLabel*>(child)) {
      if (!label->pixmap().isNull()) continue;
      const int flags = Qt::TextShowMnemonic | (label->wordWrap() ? Qt::TextWordWrap : 0);
      // The height of 1 << 20 leaves the text room to run on, so the result is what it needs, not
      // what the label has. Wrapped text can still come out too wide when a single word does not
      // fit.
      const QRect need = fm.boundingRect(QRect(0, 0, label->width(), 1 << 20), flags, text);
      // Whole lines that fit, but at least one, so a label slightly lower than its font is not
      // reported for a single line. With height 30, font height 14 and line spacing 15, two lines
      // fit and the limit is 30; a text wrapped to three lines exceeds it.
      const int lines = std::max(1, label->height() / fm.height());
      if (need.width() > label->width()) report(text, "is wider than its control");
      else if (need.height() > lines * fm.lineSpacing()) report(text, "needs more lines than its control has");
    } else if (qobject_cast<QCheckBox*>(child) || qobject_cast<QRadioButton*>(child)) {
      // The size hint includes the box or circle and its gap, which the text width alone would
      // miss.
      if (child->sizeHint().width() > child->width()) report(text, "is wider than its control");
    } else if (qobject_cast<QPushButton*>(child)) {
      // The button's frame and its margins on both sides.
      if (fm.horizontalAdvance(plain) + 8 > child->width()) report(text, "is wider than its button");
    } else if ((GetWindowLongA(qelui::FromWidget(child), GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
      // The title starts one character in and keeps that much room at the
      // end.
      if (fm.horizontalAdvance(plain) + 2 * fm.horizontalAdvance(QLatin1Char('x')) + 4 > child->width())
        report(text, "is wider than its group box");
    }
  }
  return out;
}

std::vector<std::string> CutTextsOfEveryDialog(HINSTANCE module, const std::string& name) {
  std::vector<std::string> out;
  const qelui::RcScript* script = qelui::RcModule(module);
  if (!script) return {"no module"};
  // Create takes only a dialog number, so the module it belongs to has to be the current one. The
  // previous module is put back after the loop.
  const HINSTANCE previous = qelui::RcCurrentModule();
  qelui::RcSetCurrentModule(module);
  for (const auto& [id, templ] : script->Dialogs()) {
    CDialog dialog;
    // One dialog that cannot be made is reported and the rest are still checked.
    if (!dialog.Create(static_cast<UINT>(id))) {
      out.push_back(std::to_string(id) + ": not made");
      continue;
    }
    // Shown and pumped before measuring, so the controls are in their final state; the dialog must
    // stay alive until CutTexts and Snap are done with it.
    dialog.ShowWindow(SW_SHOW);
    Pump();
    for (const std::string& cut : CutTexts(&dialog)) out.push_back(std::to_string(id) + ": " + cut);
    Snap(&dialog, name + "-" + std::to_string(id));
    dialog.DestroyWindow();
  }
  qelui::RcSetCurrentModule(previous);
  return out;
}

std::vector<std::string> TranslationDifferences(const std::string& programFile) {
  std::vector<std::string> out;
  const std::string english = win32::ResourceScriptPathFor(programFile, 1033);
  // A script that cannot be read shows up here as a difference too, its error following the
  // language number.
  for (LCID lcid : kTranslations)
    for (const std::string& difference : ScriptDifferences(english, win32::ResourceScriptPathFor(programFile, lcid)))
      out.push_back(std::to_string(lcid) + ": " + difference);
  return out;
}

std::vector<std::string> CutTextsInEveryLanguage(const std::string& programFile) {
  std::vector<std::string> out;
  const std::string name = std::filesystem::path(programFile).filename().string();
  // Keeps the names given to Snap apart between the two runs: dialog 100 of "prog" in 1031 is
  // "prog1031-100" normally and "prog1031-scaled-100" at double scale.
  const std::string scale = std::getenv("QEL_DOUBLE_SCALE_RUN") ? "-scaled" : "";
  // English is measured as well, since its texts can be cut like any other.
  for (LCID lcid : {LCID{1033}, kTranslations[0], kTranslations[1], kTranslations[2]}) {
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(win32::ResourceScriptPathFor(programFile, lcid), &error);
    if (!module) {
      out.push_back(std::to_string(lcid) + ": " + error);
      // A language that does not load is reported, and the others still get their turn.
      continue;
    }
    for (const std::string& cut : CutTextsOfEveryDialog(module, name + std::to_string(lcid) + scale))
      out.push_back(std::to_string(lcid) + ": " + cut);
    // Freed only now that its dialogs are destroyed and the previous module is current again.
    qelui::RcFreeModule(module);
  }
  return out;
}

// False tells the caller that it is in the second process and should go on with the test's body.
// True means the second run has been made or skipped here, with any failure already recorded, and
// the caller has nothing left to do.
bool RanAgainAtDoubleScale(const std::string& screen) {
  if (std::getenv("QEL_DOUBLE_SCALE_RUN")) return false;
  if (!qeltest::ToolInstalled("Xvfb") || !qeltest::ToolInstalled("openbox")) {
    // GTEST_SKIP returns from the function it stands in without a value, which a bool function
    // cannot do; the lambda gives it one to return from, and the test is still marked as skipped.
    [] { GTEST_SKIP() << "Xvfb and openbox are not installed"; }();
    return true;
  }
  // Null outside a running test, so this must be called from a test's body.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  int status = -1;
  // Starts this same program with a filter for the current test alone. The path holds this
  // process's own number because /proc/self would name whichever process opens it.
  const std::string out = qeltest::Shell("QEL_DOUBLE_SCALE_RUN=1 QT_SCALE_FACTOR=2 " +
                                             qeltest::ShellQuote(std::string(QEL_SOURCE_DIR_FOR_TESTKIT) +
                                                                 "/testing/xdisplay/with-display") +
                                             " -s " + screen + " /proc/" + std::to_string(getpid()) +
                                             "/exe --gtest_filter=" + filter + " 2>&1",
                                         &status);
  EXPECT_EQ(status, 0) << out;
  // A run whose filter matches nothing, or whose test is skipped, also ends with status 0, so the
  // line saying that one test passed is required as well.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  return true;
}

}  // namespace qeluitest
