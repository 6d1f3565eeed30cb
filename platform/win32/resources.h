// String resources from resource modules.
//
// A resource module is a text file in the syntax of Windows resource scripts
// (see RcTokenizer). This layer reads its STRINGTABLE blocks; every other
// block (DIALOGEX, MENU, ACCELERATORS, BITMAP, ICON, VERSIONINFO...) is
// skipped whole so that the UI layer can read them from the same file with
// the same tokenizer.
//
// The module of a program or library is found by name: its file name without
// a "lib" prefix and without extension, the LCID in decimal and ".rc", in the
// module's folder (qel1033.rc beside libqel.so, rkw1033.rc beside rkw).
// Texts are UTF-8.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win32/types.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// Copies string `id` of a module into the buffer: at most bufferMax - 1
// bytes (never half a UTF-8 sequence) and a terminator. Returns the bytes
// copied, 0 when the module has no such string (buffer emptied). `instance`
// is a resource module (LoadResourceModule, or LoadLibrary of a ".rc" file),
// a code module (its script found by name, language ResourceLanguage()) or
// null for the program.
QEL_EXPORT int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
#define LoadStringA LoadString

namespace win32 {

// ---- Tokenizer ------------------------------------------------------------
struct RcToken {
  enum Kind { kEnd, kWord, kNumber, kString, kPunct };
  Kind kind = kEnd;
  std::string text;      // word, punctuation or the decoded string
  long long number = 0;  // kNumber
  int line = 0;
  bool Is(const char* word) const;  // a word, ASCII case ignored
};

// Splits a resource script into tokens: words (letters, digits, "_"),
// numbers (decimal or 0x hex, an L or U suffix allowed), strings ("..." with
// the escapes \n \t \r \a \b \f \v \\ \" \' \ooo \xhh and "" for a quote;
// adjacent strings are not joined), punctuation (one character). Comments
// (// and /* */) and preprocessor lines ("#...") are skipped.
class QEL_EXPORT RcTokenizer {
 public:
  explicit RcTokenizer(std::string text);
  // The next token; false with "line N: reason" in *error on malformed text.
  bool Next(RcToken* token, std::string* error);
  // The next token without consuming it.
  bool Peek(RcToken* token, std::string* error);
  // Skips a BEGIN/END or {} block whose opening token has just been read,
  // nested blocks included.
  bool SkipBlock(int openLine, std::string* error);

 private:
  bool Read(RcToken* token, std::string* error);
  std::string text_;
  size_t pos_ = 0;
  int line_ = 1;
  bool peeked_ = false;
  RcToken peek_;
};

// Reads the STRINGTABLE entries of a script (numeric ids only; a later entry
// of the same id wins). False with "line N: reason" on malformed text.
QEL_EXPORT bool ParseStringTables(const std::string& text, std::map<UINT, std::string>* strings, std::string* error);

// ---- Resource modules ----------------------------------------------------------
// Loads a script; null on failure (last error set, reason in *error).
QEL_EXPORT HINSTANCE LoadResourceModule(const char* path, std::string* error = nullptr);
QEL_EXPORT bool FreeResourceModule(HINSTANCE module);
QEL_EXPORT bool IsResourceModule(HINSTANCE module);
QEL_EXPORT std::string ResourceModulePath(HINSTANCE module);

// The string, false when missing.
QEL_EXPORT bool LoadResourceString(HINSTANCE instance, UINT id, std::string* text);

// "<folder>/<name without lib and extension><lcid>.rc" for a module file.
QEL_EXPORT std::string ResourceScriptPathFor(const std::string& modulePath, LCID lcid);
// The same for a loaded module (null: the program); "" when unknown.
QEL_EXPORT std::string ResourceScriptPath(HMODULE module, LCID lcid);

// The language whose script LoadString reads for a code module (1033 until
// set).
QEL_EXPORT void SetResourceLanguage(LCID lcid);
QEL_EXPORT LCID ResourceLanguage();

}  // namespace win32
