// Names of layout rows: the ISO 9660 name makers, the numbered names that
// resolve collisions, the audio-file test, the wildcard name match of the
// tree search and the filter rules, and the tree search itself.
#pragma once

#include "layout/layout_model.h"

// Every character other than A-Z, 0-9 and "." (a multibyte character
// counting as one) becomes "_".
CString SanitizeIsoName(const CString& name);

// The document's file-system word and project kind, as the name makers
// read them.
struct SLayoutNameMode {
  DWORD fileSystem = 0;
  BOOL dvd = FALSE;
  BOOL udf = FALSE;
  BOOL hybrid = FALSE;
  // "_" instead of "~" in short names: DVD bits 0xF00000 equal 0x200000, CD
  // bit 0x200.
  BOOL Underscore() const { return dvd ? (fileSystem & 0xF00000) == 0x200000 : (fileSystem & 0x200) != 0; }
  BOOL Joliet() const { return (fileSystem & 0x20000) != 0; }
  // The ISO name mode, in the CD project's values (0, 0x200, 0x400, 0x800),
  // 0xFFFFFFFF for a value outside them.
  DWORD IsoMode() const;
  // Long names are kept longer than 64 characters.
  BOOL LongNamesUncut() const { return dvd ? (fileSystem & 0x7000000) == 0x1000000 : (fileSystem & 0xC000) == 0x4000; }
};

// An 8.3 short name made from `name`: the base cut so that a tail
// character ("~", or "_" in underscore mode) and a number fit eight
// characters; a name that already carries a tail number gets the next one.
CString MakeShortName(const CString& name, BOOL underscore);
// The name with "(n)" put in, keeping its length where it can; `counter` is
// the tree's name counter.
CString MakeNumberedName(const CString& name, DWORD& counter);
// The first six characters of the name, "_" and the next counter value.
CString MakeNumberedShortName(const CString& name, DWORD& counter);
// TRUE for names ending in ".wav", ".mp3" or ".wma" (any case).
BOOL IsAudioFileName(const CString& name);
// The name shortened to `limit` characters (multibyte characters counted
// as one), keeping its extension where it can; empty unless Joliet or UDF
// is on and the name is longer than the limit.
CString TruncateName(const CString& name, int limit, BOOL jolietOrUdf);

// The wildcard match of the tree search and the filter rules on the last
// path component of `name`.
BOOL MatchNamePattern(const CString& name, const CString& pattern, BOOL invert);

// Search state of a layout tree.
struct SLayoutSearch {
  CString text;
  DWORD branch = 0;  // search the branch below the start row
  DWORD finished = 0;
  LayoutRowId found = 0;
};

// Searches from `row`: the row itself, then its following siblings, or,
// with the branch option, everything below it in pre-order. A selected
// row that matches is passed over. The walk is iterative.
void FindItemText(const CLayoutModel& model, SLayoutSearch& search, LayoutRowId row, const CString& pattern);
