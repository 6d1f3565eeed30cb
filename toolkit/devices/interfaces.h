// The two interfaces through which programs use every device: a reader of
// discs and images, and a writer (recorder cluster). Drive classes, the image
// recorder and the network recorder implement them; control operations go
// through one entry with an operation code.
#pragma once

#include "core/medium.h"
#include "core/toc.h"
#include "core/value_helpers.h"
#include "devices/cluster.h"
#include "devices/device_info.h"
#include "image/cdi_reader.h"
#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// Operation codes of the control entry.
enum ECdxDeviceControl : DWORD {
  CdxControlReidentify = 0,
  CdxControlInitialize = 1,
  CdxControlLoad = 2,
  CdxControlUnload = 3,
  CdxControlPrintLabel = 4,
  CdxControlBarcodes = 5,
  CdxControlPrintAsync = 9,
  CdxControlChangerStatus = 180,
  CdxControlChangerMove = 181,
  CdxControlVendorRead = 256,
  CdxControlVendorWrite = 512,
  CdxControlVendorLock = 1024,
};

// What CdxControlChangerStatus asks (its first argument).
enum ECdxChangerStatus : DWORD {
  CdxChangerMagazineStatus = 0,
  CdxChangerDiscStatus = 1,
  CdxChangerSetDiscStatus = 2,
  CdxChangerMailSlotStatus = 3,
  CdxChangerHyperMagStatus = 4,
  CdxChangerDoorStatus = 5,
};

// What CdxControlChangerMove does (its first argument); the Flip forms turn
// the disc over on the way.
enum ECdxChangerMove : DWORD {
  CdxChangerLoadDrive = 0,
  CdxChangerFlipLoadDrive = 1,
  CdxChangerUnloadDrive = 2,
  CdxChangerFlipUnloadDrive = 3,
  CdxChangerMoveDisc = 4,
  CdxChangerFlipMoveDisc = 8,
  CdxChangerEjectMailSlot = 16,
  CdxChangerEjectHyperMag = 32,
};

enum EPioneerRWType : DWORD {};

// Writing methods of CCdxCDWriter::DiscWrite.
enum ECdxWriteMethod : DWORD {
  CdxWriteTAO = 0,
  CdxWritePacket1 = 1,
  CdxWritePacket2 = 2,
  CdxWriteDAO = 3,
  CdxWriteMethod4 = 4,
  CdxWriteMethod5 = 5,
  CdxWriteVerify = 6,
};

// Job-flag bits read by more than one writer.
constexpr DWORD kCdxJobSpeedMask = 0x000000FFu;
constexpr DWORD kCdxJobRaw = 0x00000200u;
constexpr DWORD kCdxJobSubAudio = 0x00000400u;
constexpr DWORD kCdxJobSubData = 0x00000800u;
constexpr DWORD kCdxJobQueueTimeout = 0x00001000u;
constexpr DWORD kCdxJobTrackFile1 = 0x00004000u;
constexpr DWORD kCdxJobTrackFile2 = 0x00008000u;
constexpr DWORD kCdxJobRawSub = 0x00100000u;
constexpr DWORD kCdxJobStream = 0x01000000u;
constexpr DWORD kCdxJobBookType = 0x02000000u;
constexpr DWORD kCdxJobOpenEnd = 0x04000000u;

// The value of "no argument" in the control entry.
constexpr DWORD_PTR kCdxNoArg = static_cast<DWORD_PTR>(-1);

// The control calls that readers and writers share, each a call of the
// device's Control entry with its operation code: loading, initialising, the
// disc changer's status and moves, and the vendor memory and changer lock.
// `Device` is the reader or writer class that derives from it.
template <class Device>
class CCdxDeviceControls {
 public:
  BOOL MediumLoad() { return Call(CdxControlLoad, 0, kCdxNoArg, kCdxNoArg); }
  BOOL MediumUnload() { return Call(CdxControlUnload, 0, kCdxNoArg, kCdxNoArg); }
  BOOL Initialize(BOOL flag) { return Call(CdxControlInitialize, flag ? 1 : 0, kCdxNoArg, kCdxNoArg); }

  BOOL JukeBoxGetMagazineStatus(DWORD magazine, DWORD* out) { return Status(CdxChangerMagazineStatus, magazine, out); }
  BOOL JukeBoxGetDiscStatus(DWORD slot, DWORD* out) { return Status(CdxChangerDiscStatus, slot, out); }
  BOOL JukeBoxSetDiscStatus(DWORD slot, DWORD value) {
    return Call(CdxControlChangerStatus, CdxChangerSetDiscStatus, slot, value);
  }
  BOOL JukeBoxGetMailSlotStatus(DWORD* out) { return Status(CdxChangerMailSlotStatus, out); }
  BOOL JukeBoxGetHyperMag(DWORD* out) { return Status(CdxChangerHyperMagStatus, out); }
  BOOL JukeBoxGetDoorOpened(DWORD* out) { return Status(CdxChangerDoorStatus, out); }

  BOOL JukeBoxLoadDrive(DWORD a, DWORD b) { return Move(CdxChangerLoadDrive, a, b); }
  BOOL JukeBoxFlipLoadDrive(DWORD a, DWORD b) { return Move(CdxChangerFlipLoadDrive, a, b); }
  BOOL JukeBoxUnloadDrive(DWORD a, DWORD b) { return Move(CdxChangerUnloadDrive, a, b); }
  BOOL JukeBoxFlipUnloadDrive(DWORD a, DWORD b) { return Move(CdxChangerFlipUnloadDrive, a, b); }
  BOOL JukeBoxMoveDisc(DWORD a, DWORD b) { return Move(CdxChangerMoveDisc, a, b); }
  BOOL JukeBoxFlipMoveDisc(DWORD a, DWORD b) { return Move(CdxChangerFlipMoveDisc, a, b); }
  BOOL JukeBoxEjectMailSlot() { return Move(CdxChangerEjectMailSlot, kCdxNoArg, kCdxNoArg); }
  BOOL JukeBoxEjectHyperMag() { return Move(CdxChangerEjectHyperMag, kCdxNoArg, kCdxNoArg); }

  BOOL PioneerReadMemory(EPioneerRWType kind, BYTE* data, DWORD length) {
    return Call(CdxControlVendorRead, kind, reinterpret_cast<DWORD_PTR>(data), length);
  }
  BOOL PioneerWriteMemory(EPioneerRWType kind, BYTE* data, DWORD length) {
    return Call(CdxControlVendorWrite, kind, reinterpret_cast<DWORD_PTR>(data), length);
  }
  BOOL PioneerLockChanger(DWORD flag) { return Call(CdxControlVendorLock, flag, kCdxNoArg, kCdxNoArg); }

 private:
  BOOL Call(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) {
    return static_cast<Device*>(this)->Control(code, a, b, c);
  }
  // A status read into *out, of one magazine or slot or of the changer.
  BOOL Status(ECdxChangerStatus what, DWORD which, DWORD* out) {
    return Call(CdxControlChangerStatus, what, which, reinterpret_cast<DWORD_PTR>(out));
  }
  BOOL Status(ECdxChangerStatus what, DWORD* out) {
    return Call(CdxControlChangerStatus, what, reinterpret_cast<DWORD_PTR>(out), kCdxNoArg);
  }
  BOOL Move(ECdxChangerMove what, DWORD_PTR a, DWORD_PTR b) { return Call(CdxControlChangerMove, what, a, b); }
};

class QEL_EXPORT CCdxCDReader : public CCdxDeviceControls<CCdxCDReader> {
 public:
  virtual BOOL InfoGet(CCdxDeviceInfo& info, BOOL refresh) = 0;
  virtual BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) = 0;
  virtual BOOL MediumMount(CCdxMedium& medium, DWORD flags) = 0;
  virtual BOOL MediumRelease(LONG eject) = 0;
  virtual BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) = 0;
  virtual BOOL ReadSpeedList(CArray<DWORD, DWORD>& speeds) = 0;
  virtual BOOL MediumGet(CCdxMedium& medium) = 0;
  virtual BOOL TOCRead(CCdxTOC& toc, DWORD flags) = 0;
  virtual BOOL TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) = 0;
  virtual BYTE* BufferGet(DWORD& blocks) = 0;
  virtual BOOL BufferRelease() = 0;
  virtual BOOL BlocksRead(BYTE*& buffer, DWORD& blocks) = 0;
  virtual BOOL TrackReadOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock block) = 0;
  virtual BOOL TrackReadClose(DWORD ignored) = 0;
  virtual BOOL BlocksReadAt(BYTE* buffer, DWORD address, DWORD blocks) = 0;
  virtual ~CCdxCDReader() = default;
};

class QEL_EXPORT CCdxCDWriterCallback {
 public:
  virtual BOOL BlocksWritten(DWORD address, const BYTE* buffer, DWORD blocks) = 0;
  virtual ~CCdxCDWriterCallback() = default;
};

class QEL_EXPORT CCdxCDWriter : public CCdxDeviceControls<CCdxCDWriter> {
 public:
  CCdxCDWriter() = default;
  CCdxCDWriter(const CCdxCDWriter& other) = default;

  virtual DWORD UnitTot() = 0;
  virtual BOOL UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL refresh) = 0;
  virtual BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) = 0;
  virtual BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) = 0;
  virtual BOOL MediumMount(CCdxMedium& medium, DWORD mode) = 0;
  virtual BOOL MediumRelease(CCdxActiveCluster* eject) = 0;
  virtual BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) = 0;
  virtual BOOL WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL askDrive) = 0;
  virtual BOOL MediumGet(CCdxMedium& medium) = 0;
  // Erases a rewritable medium; `units` receives the units that took part.
  virtual BOOL MediumErase(DWORD mode, CCdxActiveCluster& units) = 0;
  virtual BOOL TOCRead(CCdxTOC& toc, DWORD flags) = 0;
  // Blocks between two sessions.
  virtual DWORD IntersessionGap(BOOL laterSession);
  // Closes the incomplete last session of the active units' CDs (tracks
  // written track at once, no lead-in or lead-out yet) so that a later
  // session may follow it; `sessionType` is the session's kind as a layout
  // names it (0 CD-DA or CD-ROM, 1 Mode 1, 2 CD-ROM XA, 3 CD-I). FALSE when
  // the device cannot, or the close failed. Only recorders can.
  virtual BOOL IncompleteSessionClose(DWORD sessionType);
  virtual BOOL DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                         CCdxActiveCluster& units) = 0;
  virtual BOOL SessionWrite(BOOL begin, DWORD session) = 0;
  virtual BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) = 0;
  virtual BYTE* BufferGet(DWORD& blocks) = 0;
  virtual BOOL BufferRelease() = 0;
  virtual BOOL BlocksWrite(BYTE* buffer, DWORD blocks) = 0;
  virtual BOOL BufferLevel(DWORD& percent) = 0;
  // Disc, session and track begin in one call. `block`: drive writers answer
  // the type the source must deliver; the image recorder takes the one given.
  virtual BOOL TrackWriteOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock& block) = 0;
  virtual BOOL WriteClose(DWORD flags) = 0;
  virtual BOOL BlocksWriteAt(BYTE* buffer, DWORD address, DWORD blocks) = 0;
  virtual ~CCdxCDWriter() = default;

  BOOL TOCClear() { return Control(CdxControlReidentify, kCdxNoArg, kCdxNoArg, kCdxNoArg); }
  BOOL Reset() { return TOCClear(); }
  BOOL MediumUpdateLabel(CCdxMediumLabel& label) {
    return Control(CdxControlPrintLabel, reinterpret_cast<DWORD_PTR>(&label), kCdxNoArg, kCdxNoArg);
  }
  BOOL MediumUpdateBarcode(CStringArray& list) {
    return Control(CdxControlBarcodes, reinterpret_cast<DWORD_PTR>(&list), kCdxNoArg, kCdxNoArg);
  }
  BOOL PrintAsyncQuery(DWORD* out) {
    if (out != nullptr) *out = 0;
    return Control(CdxControlPrintAsync, 0, reinterpret_cast<DWORD_PTR>(out), kCdxNoArg);
  }
  BOOL PrintAsyncStart(CCdxMediumLabel& label, DWORD value) {
    return Control(CdxControlPrintAsync, 1, reinterpret_cast<DWORD_PTR>(&label), value);
  }
  BOOL PrintAsyncPoll(DWORD* out) {
    if (out != nullptr) *out = 0;
    return Control(CdxControlPrintAsync, 2, reinterpret_cast<DWORD_PTR>(out), kCdxNoArg);
  }
  BOOL PrintAsyncEnd(DWORD value) { return Control(CdxControlPrintAsync, 3, value, kCdxNoArg); }

  BOOL ClusterInfo(CCdxDeviceInfo& info, BOOL refresh) { return UnitInfoGet(0xFFFFFFFFu, info, refresh); }
  BOOL MediumMountAny(CCdxMedium& medium) { return MediumMount(medium, 0); }
  BOOL MediumMountBlank(CCdxMedium& medium) { return MediumMount(medium, 1); }
  BOOL MediumMountNonBlank(CCdxMedium& medium) { return MediumMount(medium, 2); }
  void UnitCallback(CCdxCDWriterCallback* callback) { m_callback = callback; }
  CCdxCDWriterCallback* GetCallback() const { return m_callback; }

 private:
  CCdxCDWriterCallback* m_callback = nullptr;
};

// Changer objects; the toolkit creates none.
class QEL_EXPORT CCdxCDChangerReader {
 public:
  virtual BOOL MediumMount(CCdxMedium& medium, DWORD flags) = 0;
  virtual BOOL MediumRelease(LONG eject) = 0;
  virtual BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) = 0;
  virtual ~CCdxCDChangerReader() = default;
};
class QEL_EXPORT CCdxCDChangerWriter {
 public:
  virtual BOOL MediumMount(CCdxMedium& medium, DWORD flags) = 0;
  virtual BOOL MediumRelease(CCdxActiveCluster* eject) = 0;
  virtual BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) = 0;
  virtual ~CCdxCDChangerWriter() = default;
};
