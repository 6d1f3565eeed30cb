// The DVD source: serves a node tree as a DVD image (UDF on, DVD-R medium)
// and lays the image out once through a reader of the image recorder, so
// that the resulting data track goes into the caller's disc layout.
//
// Its enumerations share one cursor and must nest strictly in the image
// engine's depth-first order: FindFirst on a folder while that folder is
// the current entry of the enclosing enumeration, and FindClose of the
// inner enumeration hands the cursor back to the folder.
//
// The constructor with a device manager opens the image recorder (device
// record 0) as a reader, lays the image out through it (LayOut) and closes
// the reader again.
#pragma once

#include "core/toc.h"
#include "image/filesys_interface.h"
#include "image/node_tree.h"

class CCdxCDReader;
class CCdxDeviceMgr;
class CCdxLog;

class QEL_EXPORT CCdpDvdFileSysInterface : public CCdpFileSysInterface {
 public:
  // Copies the settings, clears the cursor and takes the default time (the
  // given one, or now, UTC). `result` is 0 until LayOut succeeds.
  CCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxLog* log, CCdpFileSysNode* root, const CCdpImageData* settings,
                          const SYSTEMTIME* defaultTime = nullptr);
  // As above, then the layout through the image recorder of `manager`;
  // `result` 1 on success, 0 when the recorder cannot be opened or the
  // layout cannot be mounted or read.
  CCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxDeviceMgr* manager, CCdxLog* log, CCdpFileSysNode* root,
                          const CCdpImageData* settings, const SYSTEMTIME* defaultTime = nullptr);
  ~CCdpDvdFileSysInterface() override;

  // Mounts a DVD-R medium tied to the copied settings (UDF on, this object
  // their source) in the reader, reads the resulting layout, releases the
  // medium with -1 (its data stays with the recorder for the write, until
  // this object goes) and puts the layout's first track, marked for
  // processing, in front of the caller's first session (first track
  // number 1, session type 1). FALSE when the mount or the read fails; a
  // layout without a track or a caller's layout without a session raises
  // the invalid-argument exception.
  BOOL LayOut(CCdxCDReader& reader);

  BOOL IsInitOK() const { return m_ok; }
  CCdxTOC& GetTOC() { return *m_toc; }
  CCdpImageData& Settings() { return m_settings; }

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;
  CCdpFileSysNode* GetFileSys() override { return m_root; }

  // Fills a file entry from a node.
  void InitializeNode(const CCdpFileSysNode* node, CCdpFileData* entry) const;

 protected:
  BOOL m_ok;
  CCdxTOC* m_toc;
  CCdxLog* m_log;
  CCdpFileSysNode* m_root;
  CCdpImageData m_settings;
  FILETIME m_defaultTime;
  CCdpFileSysNode* m_cursor;
  // The medium of the last layout, linked to the medium data that the
  // reader kept for the write; freed with this object.
  CCdxMedium m_keptMedium;
};
