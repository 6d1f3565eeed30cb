// Test support: the real file dialog answered the way a user answers it.
#pragma once

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace qeluitest {

// Answers the next file dialog while the returned timer lives, as a user
// does: once its list shows them, clicks the row of each name in `rows`
// (holding Ctrl from the second on) and presses Open; or, with no rows,
// types `typed` into its name box and presses Return. A warning the dialog
// raises is closed with its button. A dialog still up at the next tick (it
// did not take the choice), or whose list does not show the rows within a
// minute, is cancelled, so a check fails instead of the test waiting for
// ever. `shown` counts the dialogs answered.
std::unique_ptr<QTimer> AnswerFileDialog(const std::vector<std::string>& rows, const std::string& typed, int& shown);

}  // namespace qeluitest
