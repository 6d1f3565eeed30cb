// The file-list source: a tree described by an INI-style list whose
// sections are folders and whose keys "0000", "0001", ... are the entries
// of a folder, each "<kind><section><long name><short name><source path>"
// (kind D/d folder, F/f file). The first missing key ends a folder.
//
// Every entry it reports is appended to its element table, and the
// element's index there is the entry's source value (0 = the root, section
// "Root"). An entry that is present but malformed, and a file (or folder
// with a path) that does not exist on disk, are layout errors kept with
// the list path, section and key (see CCdpCheckedSource); so is a folder
// whose section is that of a folder it lies in (a cycle). The listing goes
// on with the next key so that every problem is reported.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/folder_source.h"
#include "mfc/cstring.h"

class QEL_EXPORT CCdpFileListElement {
 public:
  CCdpFileListElement() : m_folder(FALSE) {}
  CCdpFileListElement(BOOL folder, LPCSTR section, LPCSTR longName, LPCSTR shortName, LPCSTR sourcePath)
      : m_folder(folder), m_section(section), m_longName(longName), m_shortName(shortName), m_sourcePath(sourcePath) {}
  CCdpFileListElement(const CCdpFileListElement&) = default;
  CCdpFileListElement& operator=(const CCdpFileListElement&) = default;

  void Clear() {
    m_folder = FALSE;
    m_section.Empty();
    m_longName.Empty();
    m_shortName.Empty();
    m_sourcePath.Empty();
  }

  BOOL m_folder;
  CString m_section;
  CString m_longName;
  CString m_shortName;
  CString m_sourcePath;
};

class QEL_EXPORT CCdpFileListInterface : public CCdpCheckedSource {
 public:
  explicit CCdpFileListInterface(LPCSTR listPath);
  ~CCdpFileListInterface() override;

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;

  // Entry `number` of `section`: FALSE when the key is missing (the end of
  // the folder) or its value is malformed (`*malformed` set).
  BOOL GetFileSystemElement(LPCSTR section, DWORD number, CCdpFileListElement& element, bool* malformed = nullptr);
  // Fills the entry from the element; FALSE when its source path does not
  // exist.
  BOOL InitializeFileSystemElement(const CCdpFileListElement& element, CCdpFileData& entry);

  const CCdpFileListElement& Element(DWORD index) const;

 private:
  // Reads keys from the top counter on until an entry is filled; FALSE at
  // the end of the folder.
  bool NextEntry(const CCdpFileListElement& folder, CCdpObject* entry);
  const std::map<DWORD, std::string>& Section(const CString& section);

  std::string m_listPath;
  std::vector<CCdpFileListElement> m_elements;
  std::vector<ULONGLONG> m_sizes;           // byte size of each element at the layout
  std::vector<DWORD> m_keys;                // one counter per open enumeration
  std::vector<std::string> m_openSections;  // the section of each, upper case
  std::unordered_map<std::string, std::map<DWORD, std::string>> m_sections;
  CCdpBaseDirInterface m_files;  // opens and reads the source files
};
