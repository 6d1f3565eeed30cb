// The Video CD layout source: serves a node tree that holds a Video CD or
// Super Video CD and lays it out as the formats prescribe: one CD-ROM XA
// data track with the ISO 9660 file system, the control files at fixed
// sectors and the segment play items, followed by one track per MPEG (or
// CD-DA) sequence. The layout is computed once, at construction, by three
// passes through the image recorder; the tracks go into the caller's
// layout. While the image is streamed, MPEG files are turned into Mode 2
// Form 2 sectors with XA subheaders.
//
// Enumeration shares one cursor and nests strictly, as in the DVD source.
// The parts that drive a reader sit with the drives
// (devices/vcd_source_reader.cpp).
#pragma once

#include "core/toc.h"
#include "image/filesys_interface.h"
#include "image/node_tree.h"

class CCdxCDReader;
class CCdxDeviceMgr;
class CCdxLog;

class QEL_EXPORT CCdpVcdFileSysInterface : public CCdpFileSysInterface {
 public:
  // Opens device 0 (the image recorder) as a reader for the object's life
  // and runs PreProcessVCD; `result` is its answer, 0 without a recorder.
  CCdpVcdFileSysInterface(int& result, CCdxTOC& toc, CCdxDeviceMgr* manager, CCdxLog* log, CCdpFileSysNode* root,
                          const CCdpImageData* settings, void* ignored = nullptr,
                          const SYSTEMTIME* defaultTime = nullptr, int unused = 0, BOOL furtherSession = FALSE);
  ~CCdpVcdFileSysInterface() override;

  BOOL IsInitOK() const { return m_ok; }
  CCdxTOC& GetTOC() { return *m_toc; }
  CCdpImageData& Settings() { return m_settings; }
  // 1 for Super Video CD, 0 for Video CD.
  DWORD GetKind() const { return m_svcd; }

  // The three layout passes through a second reader of the recorder.
  BOOL PreProcessVCD();
  // The passes through `layout`; track files are mounted on `tracks`.
  BOOL LayOut(CCdxCDReader& layout, CCdxCDReader* tracks);
  // 1, or 0 when a track file cannot be mounted.
  BOOL ApplyVCDRules(CCdpFileSysNode* node, CCdpFileData* entry);
  void InitializeNode(CCdpFileSysNode* node, CCdpFileData* entry);

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;
  CCdpFileSysNode* GetFileSys() override { return m_root; }

  // Fills the subheader of a Form 2 sector whose 2,324 data bytes follow
  // the 8 subheader bytes in `block`.
  static void SectorSubheader(BYTE* block, BOOL svcd);

 protected:
  CCdpVcdFileSysInterface();
  // Next pass: pass number plus one, running position, cursor cleared.
  void NextPhase(DWORD position);
  BOOL MountTrack(CCdpFileSysNode* node, CCdpFileData* entry, bool cdda);

  DWORD m_svcd = 1;
  CCdpFileSysNode* m_open = nullptr;
  BOOL m_ok = FALSE;
  CCdxTOC* m_toc = nullptr;
  CCdxCDReader* m_reader = nullptr;
  CCdxDeviceMgr* m_manager = nullptr;
  CCdxLog* m_log = nullptr;
  CCdpFileSysNode* m_root = nullptr;
  CCdpImageData m_settings;
  FILETIME m_defaultTime{};
  BOOL m_furtherSession = FALSE;
  DWORD m_pass = 0;
  DWORD m_position = 0;
  DWORD m_start = 0;
  DWORD m_session = 0;
  CCdpFileSysNode* m_cursor = nullptr;
  // Bytes of the open Form 2 file still before its laid-out end.
  ULONGLONG m_left = 0;
  // A sequence file of this pass could not be mounted.
  BOOL m_trackFailed = FALSE;
  CCdxMedium m_keptMedium;
};
