// Start-up of the toolkit library and binding of localized resource modules.
//
// Every toolkit text lives in a resource module addressed by number. The
// module of a module M (the library itself or a host program) is the file
// "<M's base name without lib prefix and extension><LCID>.rc" in M's folder,
// so the toolkit's English texts are qel1033.rc beside libqel.so and a host
// program rkw binds rkw1033.rc beside itself.
#pragma once

#include "core/value_helpers.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// Result of CdxGetWindowsVer.
enum ECdxWinVer : int {
  CdxWinVerUnknown = -1,
  CdxWin95 = 0,
  CdxWin98 = 8,
  CdxWinMe = 16,
  CdxWinNT3 = 256,
  CdxWinNT4 = 264,
  CdxWin2000 = 272,
  CdxWinXP = 280,
};

// Number of languages in the language table (entry 0 = automatic choice).
constexpr DWORD kCdxLanguageCount = 9;
// LCID of a table entry (0..8), or 0xFFFF for an index outside the table.
QEL_EXPORT WORD CdxLanguageAt(DWORD index);
// Message number of the first language name (entry i is 16400 + i).
constexpr UINT kCdxMsgLanguageName = 16400;

// Built-in texts of the string loader; these never reach a resource module.
constexpr UINT kCdxStrFormat = 0x4000;          // "%s"
constexpr UINT kCdxStrDeviceDatabase = 0x4001;  // "qel.inf"
constexpr UINT kCdxStrCddbDatabase = 0x4002;    // "qelcddb.dat"
constexpr UINT kCdxStrConsole = 0x4003;         // the network console program
constexpr UINT kCdxStrUserFile = 0x4004;        // "qeluser.dat"

// Library start-up: binds the resource module, fixes the device database
// path and the version record. 1 on success; 0 (after a message box) when no
// resource module could be bound.
QEL_EXPORT int CdxInitialize(HINSTANCE module);
// Frees the resource module and the library lock. Returns 1.
QEL_EXPORT int CdxDeinitialize();

// Binds the resource module of `module` for the wanted language (0 = the
// user's default, else the first present in table order). On success frees
// the module held in `resource`, stores the new one and its LCID in
// `current`; with `wanted` equal to `current` nothing is loaded. Returns 1
// when a module is bound, 0 when none loads (arguments unchanged).
QEL_EXPORT int CdxSetLanguage(HINSTANCE module, WORD wanted, HINSTANCE& resource, WORD& current);
// Next language whose resource module exists for `module`, starting with
// index 0; entry 0 (automatic) is always returned. 0xFFFF at the end.
QEL_EXPORT WORD CdxEnumLanguage(HINSTANCE module, DWORD& index);
// Display name of a language of the table; 0 (text empty) for others.
QEL_EXPORT int CdxGetLanguageDesc(WORD lcid, CString& text);

QEL_EXPORT HINSTANCE CdxGetModule();
QEL_EXPORT HINSTANCE CdxGetResource();
// Makes `resource` the toolkit's resource module (the previous one is not
// freed: the caller's own CdxSetLanguage call did that). Returns 1.
QEL_EXPORT int CdxSetResource(HINSTANCE resource);

// The string loader: built-in texts, else string `id` of `module` (the
// toolkit's resource module when none), cut to 511 characters. 1 when a text
// was found, else 0 with the text empty.
QEL_EXPORT int CdxLoadString(CString& text, UINT id, HINSTANCE module = nullptr);

// The user settings file: the library's folder followed by "qeluser.dat",
// or the absolute path in the environment variable QEL_USER_FILE; 0 when
// unknown.
QEL_EXPORT int GetUserFile(CString& path);

QEL_EXPORT ECdxWinVer CdxGetWindowsVer();
// The table behind CdxGetWindowsVer: platform id 1 (9x) or 2 (NT) with the
// major and minor version; every other combination is unknown (-1).
QEL_EXPORT ECdxWinVer CdxWinVerFromVersion(DWORD platformId, DWORD major, DWORD minor);

// Blocks of a block type that fit into one 65,536-byte transfer.
QEL_EXPORT DWORD CdxMaxBlocks(ECdxCDBlock blockType);

// The build label ("PROD").
QEL_EXPORT void CdxStringID(CString& text);

// Path of the device database ("qel.inf" beside the library); empty before
// a successful start-up.
QEL_EXPORT LPCSTR CdxGetDatabasePath();

// Points the device database elsewhere (tools and tests); null or empty
// restores the file beside the library.
QEL_EXPORT void CdxSetDatabasePath(LPCSTR path);

// The library lock: serialises the start and stop of the SCSI transport.
QEL_EXPORT CRITICAL_SECTION* CdxGetLibraryLock();

// Full path of the module's resource-module file for an LCID; empty when the
// module's path cannot be read.
QEL_EXPORT CString CdxResourceModuleName(HINSTANCE module, DWORD lcid);
