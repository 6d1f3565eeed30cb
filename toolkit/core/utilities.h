// Exported utilities of the toolkit: paths, the library's identity, the
// device database, system checks, free space, temporary files, growable
// memory blocks and display texts of sizes and times. Texts are UTF-8; path
// functions never take a byte inside a multi-byte sequence for a separator.
#pragma once

#include "mfc/cstring.h"
#include "mfc/ctime.h"
#include "win32/windows.h"

// Message numbers of the toolkit's resource module used here.
constexpr UINT kCdxMsgUnitKB = 16464;
constexpr UINT kCdxMsgUnitMB = 16465;
constexpr UINT kCdxMsgUnitGB = 16466;
constexpr UINT kCdxMsgLibraryID = 17006;  // one "%s" for the version text

// The library's version text.
constexpr const char* kCdxLibraryVersion = "4.60.00.1214";

// ---- Paths and the library's identity --------------------------------------
// Absolute, normalised path of `name` into `out` (MAX_PATH bytes).
QEL_EXPORT BOOL CdxFullPath(LPSTR out, LPCSTR name);
// Root of a path (the mount point that holds it). Returns 1.
QEL_EXPORT BOOL CdxGetRoot(LPCSTR path, CString& root);
// Non-zero when both paths name the same file.
QEL_EXPORT BOOL CdxComparePath(LPCSTR a, LPCSTR b);
// File title (name without folder and extension); 1 on success.
QEL_EXPORT BOOL CdxGetFileTitle(LPCSTR path, LPSTR buffer, UINT size);
// Appends `name` to `path` (a MAX_PATH buffer), inserting "/" unless the
// path is empty or ends in "\" or "/". 0 (path unchanged) when the result
// would not fit.
QEL_EXPORT BOOL CdxPathConcatenate(LPSTR path, LPCSTR name);
// The part after the last "\" or "/"; null for an empty text or one that
// ends in a separator; the whole text when there is no separator.
QEL_EXPORT LPCSTR CdxFileExtractFromPath(LPCSTR path);
// Replaces the extension of the file part (or appends one); 0 when the path
// has no file part or the result would not fit into MAX_PATH.
QEL_EXPORT BOOL CdxReplaceExtension(LPSTR path, LPCSTR extension);
// `out` (MAX_PATH) = the path without its extension, the first N = 1, 2, ...
// that names no existing file, then the extension.
QEL_EXPORT BOOL CdxGetIncrementalFileName(LPSTR out, LPCSTR path);
QEL_EXPORT BOOL CdxGetLibraryPathName(CString& text);
QEL_EXPORT BOOL CdxGetLibraryID(CString& text);

// ---- The device database ("qel.inf" beside the library) ---------------------
// The value (at most 512 characters); returns its length.
QEL_EXPORT DWORD CdxGetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, CString& text);
// A number whose last character selects the base: b binary, h hexadecimal,
// o octal, else decimal. The default when the key is missing or no digit
// converts.
QEL_EXPORT DWORD CdxGetProfileDWord(LPCSTR section, LPCSTR key, DWORD defaultValue);
// 1 when a section of the name, or of a shortened wildcard form ("ABC*"),
// exists; the name then is that section's name.
QEL_EXPORT BOOL CdxGetProfileSectionMatch(CString& section, int minimumLength);
// The number conversion of CdxGetProfileDWord on a text; FALSE when no digit
// converts.
QEL_EXPORT BOOL CdxParseProfileNumber(const char* text, DWORD& value);

// ---- System checks and disk space ------------------------------------------
QEL_EXPORT BOOL CdxCheckDriveStress(BOOL& autoInsert, BOOL& disconnect, BOOL& cdPlayer);
// Free KB available to the caller on the path's disk, plus the size in KB of
// the file at the path (writing there would replace it).
QEL_EXPORT ULONGLONG CdxGetDiskFreeKB(LPCSTR path);
QEL_EXPORT BOOL CdxGetTempPathOnBiggestDrive(CString& path, BOOL allowFloppy, BOOL allowNetwork);
// A new temporary file in `folder` (the program's folder when empty; the
// folder text is then set), created empty and exclusively so that no other
// job can hold the name. Returns 1; 0 with `name` empty on failure.
QEL_EXPORT BOOL CdxGetTempFileName(CString& folder, CString& name);

// ---- Growable memory blocks (global memory, locked while in use) ----------
QEL_EXPORT LPVOID CdxAllocIncementalMemory(LPVOID block, BOOL shareable, DWORD bytes);
QEL_EXPORT HGLOBAL CdxReleaseIncementalMemory(LPVOID block);
QEL_EXPORT BOOL CdxFreeIncementalMemory(LPVOID block);

// ---- Display texts ------------------------------------------------------------
QEL_EXPORT CString CdxGetSizeDescription(ULONGLONG bytes, BOOL inKB);
QEL_EXPORT CString CdxGetSizeSmartDescription(ULONGLONG kilobytes);
QEL_EXPORT CString CdxCTime2CString(const CTime& time, BOOL withDate, BOOL withTime);
QEL_EXPORT FILETIME CdxCTime2Ft(const CTime& time);
QEL_EXPORT CTime CdxFt2CTime(const FILETIME& time);

// Answers 0 without effect.
QEL_EXPORT BOOL GetEstimateBlocksFromFile(LPCSTR path, DWORD value, DWORD flag, DWORD* out);
