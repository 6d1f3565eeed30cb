// The framework foundation in one include: strings, objects and runtime
// classes, exceptions, files, archives, collections, time, threads and path
// helpers.
#pragma once

#include "win32/windows.h"

#include "mfc/cstring.h"
#include "mfc/mbcs.h"
#include "mfc/object.h"
#include "mfc/exceptions.h"
#include "mfc/ctime.h"
#include "mfc/file.h"
#include "mfc/memfile.h"
#include "mfc/archive.h"
#include "mfc/collections.h"
#include "mfc/paths.h"
#include "mfc/module.h"
#include "mfc/syncobjects.h"
#include "mfc/winthread.h"
