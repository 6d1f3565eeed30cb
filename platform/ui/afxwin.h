// The window classes of the framework in one include.
#pragma once

#include "ui/uidefs.h"
#include "ui/uitypes.h"
#include "ui/uistring.h"
#include "ui/wnd.h"
#include "ui/gdi.h"
#include "ui/ctrls.h"
#include "ui/commctrl.h"
#include "ui/menu.h"
#include "ui/dc.h"
#include "ui/winapp.h"
#include "ui/frame.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/rcscript.h"
