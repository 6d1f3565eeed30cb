// File-list data jobs: the stored job description of an action-protocol job
// turned into a tree of the toolkit's file-system nodes (folders and names
// from the destination and ISO names, file data read from the job file or
// from a file on the server's disk), and the node source that reads them.
#pragma once

#include <memory>
#include <string>

#include "image/node_source.h"
#include "win32/windows.h"

// The node-tree source of a file-list job: a file node with a data offset
// is read from that place of the job file; any other from its start.
class NewCCdpDBFSysInterface : public CCdpDBFSysInterface {
 public:
  NewCCdpDBFSysInterface(CCdpFileSysNode* root, CCdxLog* log) : CCdpDBFSysInterface(root, log) {}
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
};

// Deepest folder level a destination path may name.
inline constexpr int kMaxLayoutDepth = 64;

// What a job description gives the layout.
struct FileListLayout {
  std::unique_ptr<CCdpFileSysNode> root;
  std::string volumeName;
  BYTE discType = 0;  // of the order: 0 CD-ROM, 1 CD-DA, 2 CD-XA, 3 CD hybrid, 4 DVD
  int files = 0;
};

// Builds the tree from the job file: 0, -1 (the description cannot be read,
// or a count, offset or length reaches past the file, a data range past the
// file, a server-side path that is no absolute path to a regular file, a
// folder path deeper than kMaxLayoutDepth), -2 (no job file), -8 (no memory).
int BuildFileListTree(const std::string& jobFile, FileListLayout& layout);
