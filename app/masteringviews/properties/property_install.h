// Makes the layout pane's Properties command open the row property dialogs.
#pragma once

// Installs the handler of the mastering views' Properties seam; called once
// at program start.
void InstallLayoutPropertyDialogs();
