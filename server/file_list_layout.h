// File-list data jobs: the stored job description of an action-protocol job
// turned into a tree of the toolkit's file-system nodes (folders and names
// from the destination and ISO names, file data read from the job file or
// from a file on the server's disk), and the node source that reads them.
#pragma once

#include <memory>
#include <string>

#include "core/toc.h"
#include "image/dvd_source.h"
#include "image/node_source.h"
#include "win32/windows.h"

// The node-tree source of a file-list job: a file node with a data offset
// is read from that place of the job file; any other from its start.
class NewCCdpDBFSysInterface : public CCdpDBFSysInterface {
 public:
  NewCCdpDBFSysInterface(CCdpFileSysNode* root, CCdxLog* log) : CCdpDBFSysInterface(root, log) {}
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
};

// The DVD source of a file-list job: the tree laid out as a DVD image
// through the image recorder (DVD-Video order when it holds VIDEO_TS or
// AUDIO_TS), its files read as the node-tree source of the job reads them.
class NewCCdpDvdFileSysInterface : public CCdpDvdFileSysInterface {
 public:
  NewCCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxDeviceMgr* manager, CCdxLog* log, CCdpFileSysNode* root,
                             const CCdpImageData* settings)
      : CCdpDvdFileSysInterface(result, toc, manager, log, root, settings) {}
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
  // A file on the server's disk that a source names and that is gone (or
  // is no file any more).
  std::string missingSource;
};

// Builds the tree from the job file: 0, -1 (the description cannot be read,
// or a count, offset or length reaches past the file, a data range past the
// file, a server-side path that is no absolute path to a regular file (one
// that is gone is named in the layout's missingSource), a folder path deeper
// than kMaxLayoutDepth), -2 (no job file), -8 (no memory).
int BuildFileListTree(const std::string& jobFile, FileListLayout& layout);

// Adds below `node` the entries that `source` lists in its folder `parent`
// (0 = the root), folders merged level by level: an entry whose name the
// node already has below it is left out (the job's own files take the
// place of older ones of the same name). For files, `lowest` and `highest`
// (when not null) take the lowest start block and the highest end block.
// Folders deeper than `depthMost` levels, and folders whose start block was
// met before on the way down, are not entered. False when a node cannot be
// made.
bool MergeImportedTree(CCdpFileSysInterface& source, CCdpFileSysNode* node, DWORD parent, LONG* lowest, LONG* highest,
                       int depthMost = 256);

// Blocks a written data track has at least on a new disc and behind
// existing sessions.
inline constexpr DWORD kLayoutTrackBlocksNew = 300;
inline constexpr DWORD kLayoutTrackBlocksAppended = 302;

// Puts the first session of a laid-out image (`layout`) into the disc's
// layout `target`, in front of its last session (the open one of a blank or
// appendable disc). With `close` that open session goes, so the disc is
// closed behind the new session; without it the disc stays open for later
// sessions. The new session's first track is marked to be written and
// starts at `start`; an index 1 shorter than the least track length grows
// to it (300 blocks on a new disc, 302 behind existing sessions), and the
// track's length, size and end margin (empty blocks at its end) with it. Behind existing sessions the session gets
// `sessionType` (2 CD-ROM XA, else 1) and its track the same mode. False
// (nothing changed) when the layout has no track with an index 1 or the
// target no session.
bool PlaceLayoutSession(CCdxTOC& target, const CCdxTOC& layout, DWORD start, bool appended, bool close,
                        DWORD sessionType);

// The disc's layout can take another session: an open last session behind
// at least one written one.
bool CanAppendSession(const CCdxTOC& disc);

// Two discs' layouts put the same sessions and tracks at the same addresses
// and end at the same capacity: one session written behind them lies at
// the same place on both.
bool SameDiscLayout(const CCdxTOC& a, const CCdxTOC& b);

// Every track the disc holds before its open last session is audio (and
// there is one): a data session behind them starts a file system of its
// own, with no older files to carry.
bool OnlyAudioWritten(const CCdxTOC& disc);
