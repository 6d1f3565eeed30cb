// Checks of a program's translated resource scripts: against its English
// script in what the program addresses by number, and, once a dialog of a
// script is on the screen, that its controls show their texts whole.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/rcscript.h"

namespace qeluitest {

// What the translated script lacks or adds against the English one among
// the strings, dialogs and their controls (number and class), menus and
// their commands, accelerator tables and images; and the texts whose printf
// conversions or file-filter patterns differ from the English text's. Both
// scripts are read as the programs read them. One line per difference (or
// the reason a script cannot be read); none when the two match.
std::vector<std::string> ScriptDifferences(const std::string& englishPath, const std::string& translatedPath);

// The texts that the dialog's controls cut: a static text that needs a
// wider line or more lines than its control has, a check box, radio
// button, push button or group box title wider than its control, an entry
// of a combo box wider than the box's text field. One line per text; none
// when every text is shown whole.
std::vector<std::string> CutTexts(CWnd* dialog);

// Puts each dialog of the module on the screen in turn as its template
// makes it (no program code fills it) and returns what CutTexts finds in
// each, every line led by the dialog's number; saves each dialog's picture
// (Snap) as "<name>-<dialog number>".
std::vector<std::string> CutTextsOfEveryDialog(HINSTANCE module, const std::string& name);

// The differences (ScriptDifferences) of the German, Japanese and Spanish
// scripts of a program from its English one, each line led by the
// language's number. `programFile` is the program's path; its scripts are
// found beside it as the program finds them.
std::vector<std::string> TranslationDifferences(const std::string& programFile);

// The cut texts (CutTextsOfEveryDialog) of every dialog of the program's
// four scripts, each line led by the language's number; the pictures are
// named after the program, the language and, in a run at twice the scale,
// "-scaled".
std::vector<std::string> CutTextsInEveryLanguage(const std::string& programFile);

// Runs the current test once more in a child process, on an X display of
// its own (`screen`: width x height x depth of its pixels) at twice the
// scale (QT_SCALE_FACTOR=2): true in the calling
// process, which has then checked that the child's run passed (or skipped
// the test where no X server is installed); false in the child, which goes
// on with the test.
bool RanAgainAtDoubleScale(const std::string& screen = "1920x1200x24");

}  // namespace qeluitest
