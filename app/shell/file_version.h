// The major, minor and build numbers of a file's version record.
#pragma once

#include "win32/types.h"

// TRUE when the file has a version record; the outputs are 0 otherwise.
BOOL FileVersion(LPCSTR path, DWORD& major, DWORD& minor, DWORD& build);
