// The whole Win32 kernel layer in one include, as code written against Win32
// expects it.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/kobject.h"
#include "win32/sync.h"
#include "win32/threads.h"
#include "win32/named.h"
#include "win32/process.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/profile.h"
#include "win32/modules.h"
#include "win32/timeapi.h"
#include "win32/messages.h"
#include "win32/resources.h"
#include "win32/msgbox.h"
#include "win32/sysinfo.h"
