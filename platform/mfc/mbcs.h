// Multibyte character helpers. The 8-bit code page of this system is UTF-8:
// a "lead byte" starts a sequence of two to four bytes, and the helpers step
// over whole sequences so that a trail byte is never taken for a character
// of its own.
#pragma once

#include <cstddef>

#include "win32/types.h"

// TRUE for a byte that starts a multibyte UTF-8 sequence (0xC2..0xF4).
QEL_EXPORT BOOL IsDBCSLeadByte(BYTE testChar);
// Bytes of the character at p (1 for ASCII, a stray byte or the terminator;
// never past a terminator).
QEL_EXPORT size_t QelCharLength(const char* p);
// The next character, or p itself at the terminator.
QEL_EXPORT const char* QelCharNext(const char* p);
// The start of the character before p (start <= p).
QEL_EXPORT const char* QelCharPrev(const char* start, const char* p);
// Number of characters of a terminated text.
QEL_EXPORT size_t QelCharCount(const char* text);
