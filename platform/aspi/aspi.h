// The SCSI transport: ASPI request blocks (SRBs), the four-entry table every
// drive command goes through, and its start, stop, time-out and hold calls.
//
// On this system two back ends fill the table. The "driver" back end (chosen
// unless ASPI is asked for) sends SG_IO to the /dev/sg* nodes of CD/DVD
// devices (peripheral type 5) found in /sys/class/scsi_generic: one host
// adapter per Linux SCSI host that has such a device, target and LUN from
// sysfs; it can hold a drive from the system by an exclusive open of its
// /dev/sr* node. The "ASPI" back end is the same path without holding.
// When QEL_EMULATED_DRIVES names a description file, the emulated drives of
// libqelemu.so (beside this library) add one host adapter of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/types.h"

// ---- request codes ---------------------------------------------------------
constexpr BYTE SC_HA_INQUIRY = 0x00;
constexpr BYTE SC_GET_DEV_TYPE = 0x01;
constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
constexpr BYTE SC_ABORT_SRB = 0x03;
constexpr BYTE SC_RESET_DEV = 0x04;
constexpr BYTE SC_GETSET_TIMEOUTS = 0x08;
// The driver's own requests.
constexpr BYTE SC_DRIVER_HOLD = 16;
constexpr BYTE SC_DRIVER_SUPPORT_INFO = 31;

// ---- request status (SRB_Status) -------------------------------------------
constexpr BYTE SS_PENDING = 0x00;
constexpr BYTE SS_COMP = 0x01;
constexpr BYTE SS_ABORTED = 0x02;
constexpr BYTE SS_ABORT_FAIL = 0x03;
constexpr BYTE SS_ERR = 0x04;
constexpr BYTE SS_INVALID_CMD = 0x80;
constexpr BYTE SS_INVALID_HA = 0x81;
constexpr BYTE SS_NO_DEVICE = 0x82;
constexpr BYTE SS_INVALID_SRB = 0xE0;
constexpr BYTE SS_ILLEGAL_MODE = 0xE2;
constexpr BYTE SS_NO_ASPI = 0xE3;
constexpr BYTE SS_FAILED_INIT = 0xE4;
constexpr BYTE SS_ASPI_IS_BUSY = 0xE5;
constexpr BYTE SS_BUFFER_TOO_BIG = 0xE6;
constexpr BYTE SS_NO_ADAPTERS = 0xE8;
constexpr BYTE SS_INSUFFICIENT_RESOURCES = 0xE9;

// ---- host adapter status (SRB_HaStat) --------------------------------------
constexpr BYTE HASTAT_OK = 0x00;
constexpr BYTE HASTAT_TIMEOUT = 0x09;
constexpr BYTE HASTAT_COMMAND_TIMEOUT = 0x0B;
constexpr BYTE HASTAT_MESSAGE_REJECT = 0x0D;
constexpr BYTE HASTAT_BUS_RESET = 0x0E;
constexpr BYTE HASTAT_PARITY_ERROR = 0x0F;
constexpr BYTE HASTAT_REQUEST_SENSE_FAILED = 0x10;
constexpr BYTE HASTAT_SEL_TO = 0x11;
constexpr BYTE HASTAT_DO_DU = 0x12;
constexpr BYTE HASTAT_BUS_FREE = 0x13;
constexpr BYTE HASTAT_PHASE_ERR = 0x14;

// ---- target status (SRB_TargStat) ------------------------------------------
constexpr BYTE STATUS_GOOD = 0x00;
constexpr BYTE STATUS_CHKCOND = 0x02;
constexpr BYTE STATUS_BUSY = 0x08;
constexpr BYTE STATUS_RESCONF = 0x18;

// ---- request flags (SRB_Flags) ---------------------------------------------
constexpr BYTE SRB_POSTING = 0x01;
constexpr BYTE SRB_DIR_IN = 0x08;
constexpr BYTE SRB_DIR_OUT = 0x10;
constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

constexpr size_t kAspiSenseLength = 32;

#pragma pack(push, 1)
struct SRB_Header {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;
  BYTE HA_SCSI_ID;
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  // Bytes 0-1 buffer alignment mask, byte 2 bit 1 residual counts, byte 3
  // maximum target count (0 = 8), bytes 4-7 maximum transfer length.
  BYTE HA_Unique[16];
  WORD HA_Rsvd1;
};

struct SRB_GDEVBlock {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_DeviceType;
  BYTE SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;  // the event signalled at completion (HANDLE)
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[kAspiSenseLength + 2];
};

struct SRB_Abort {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
};

struct SRB_BusDeviceReset {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
};

// Time-out of a host adapter, target and LUN (255 = every one), in half
// seconds; SRB_Flags 0x10 sets it, 0x08 reads it.
struct SRB_GetSetTimeouts {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  DWORD SRB_Timeout;
};

// Hold a unit from the system (byte 10 = 1) or give it back (0).
struct SRB_Hold {
  BYTE SRB_Cmd, SRB_Status, SRB_HaId, SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_Hold;
  BYTE SRB_Zero;
};
#pragma pack(pop)

// An execute request's status is written by a transport thread when the
// command ends, after its data, sense bytes and adapter/target status; a
// caller may look at it at any time, also while the command runs. The status
// byte is therefore stored with release and read with acquire ordering: a
// caller that reads a final status also sees everything written before it.
// Every read of SRB_Status outside the transport goes through SrbStatus.
template <class Srb>
inline BYTE SrbStatus(const Srb& srb) {
  return __atomic_load_n(&srb.SRB_Status, __ATOMIC_ACQUIRE);
}
template <class Srb>
inline void SrbSetStatus(Srb& srb, BYTE status) {
  __atomic_store_n(&srb.SRB_Status, status, __ATOMIC_RELEASE);
}

static_assert(sizeof(SRB_GetSetTimeouts) == 14, "SC_GETSET_TIMEOUTS request is 14 bytes");
static_assert(sizeof(SRB_Hold) == 12, "hold request is 12 bytes");
static_assert(sizeof(SRB_GDEVBlock) == 12, "device type request is 12 bytes");

// The four entries: support information ((status << 8) | adapters), send
// (the SRB's status), get and free buffer.
struct SCdxTransportEntries {
  DWORD (*supportInfo)();
  DWORD (*send)(void* srb);
  BOOL (*getBuffer)(void* record);
  BOOL (*freeBuffer)(void* record);
};

// Message numbers.
constexpr UINT kCdxMsgTransportNotLoadable = 17235;
constexpr UINT kCdxMsgTransportIncomplete = 17236;

QEL_EXPORT DWORD TransportInit(DWORD timeoutMs, BOOL aspiWanted, BOOL& filteringAvailable, BOOL& aspiUsed);
QEL_EXPORT DWORD TransportDeinit();
QEL_EXPORT BOOL TransportSetTimeout(DWORD seconds, BYTE hostAdapter, BYTE target, BYTE lun);
QEL_EXPORT BOOL TransportFilterDrive(BOOL hold, BYTE hostAdapter, BYTE target, BYTE lun);
// The table in use; every entry is null while the transport is stopped.
QEL_EXPORT const SCdxTransportEntries& TransportEntries();
QEL_EXPORT LONG TransportUseCount();

// The execute time-out in effect for a unit, milliseconds.
QEL_EXPORT DWORD TransportTimeoutMs(BYTE hostAdapter, BYTE target, BYTE lun);

// The device node of a unit ("/dev/sr0"; "/dev/sg3" for a unit without a
// block device; what an emulated drive's description names); "" when the
// transport is stopped or knows none.
QEL_EXPORT std::string TransportDeviceNode(BYTE hostAdapter, BYTE target, BYTE lun);

// ---- SG_IO status mapping ----------------------------------------------------
// What SG_IO reports for one command.
struct SCdxSgOutcome {
  int ioctlErrno = 0;     // 0 when the ioctl itself succeeded
  BYTE scsiStatus = 0;    // sg_io_hdr.status
  WORD hostStatus = 0;    // sg_io_hdr.host_status (DID_*)
  WORD driverStatus = 0;  // sg_io_hdr.driver_status (DRIVER_* | SUGGEST_*)
  BYTE senseWritten = 0;  // sg_io_hdr.sb_len_wr
};
// ASPI's view of it.
struct SCdxAspiOutcome {
  BYTE status = SS_PENDING;
  BYTE haStat = HASTAT_OK;
  BYTE targStat = STATUS_GOOD;
};
QEL_EXPORT SCdxAspiOutcome TransportMapSgOutcome(const SCdxSgOutcome& sg);
