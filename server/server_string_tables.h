// The server's string tables, one per language, each sorted by number.
#pragma once

#include <cstddef>

#include "win32/types.h"

struct ServerStringEntry {
  UINT id;
  const char* text;
};

struct ServerStringTable {
  const ServerStringEntry* entries;
  size_t count;
};

ServerStringTable EnglishServerStrings();
ServerStringTable GermanServerStrings();
ServerStringTable JapaneseServerStrings();
ServerStringTable SpanishServerStrings();
