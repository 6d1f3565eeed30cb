// What the settings store and the options sheet ask of the toolkit and the
// system, behind one replaceable table so that tests can give fixed answers
// (drives, names, languages) without touching the machine's state.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win32/types.h"

struct ShellServices {
  // Root of the non-CD drive with the most free space, or the system's
  // temporary folder (CdxGetTempPathOnBiggestDrive).
  std::function<std::string(bool allowFloppy)> tempPathOnBiggestDrive;
  // The library identity text (CdxGetLibraryID).
  std::function<std::string()> libraryId;
  // Absolute, normalised path (CdxFullPath).
  std::function<std::string(const std::string&)> fullPath;
  // Installed languages of the program's resource module with their
  // names, in enumeration order (CdxEnumLanguage, CdxGetLanguageDesc).
  std::function<std::vector<std::pair<WORD, std::string>>()> languages;
  std::function<DWORD()> logicalDrives;
  std::function<UINT(const std::string& root)> driveType;
  std::function<std::string()> computerName;
  std::function<std::string()> userName;
};

// The table in use; starts with the toolkit's and the system's answers.
ShellServices& Services();
// Puts the toolkit's and the system's answers back.
void ResetServices();
