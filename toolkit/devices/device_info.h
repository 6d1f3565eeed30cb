// The description of one device of the toolkit (a drive, the image recorder
// or a network recorder): identity texts, bus address, command-set class,
// capability words, speed tables, alias and location. The record has a fixed
// 696-byte layout that is also the element of the machine-wide device table;
// Store and Load write and read it field by field at those offsets.
#pragma once

#include <cstddef>

#include "mfc/cstring.h"
#include "win32/windows.h"

// Command-set classes (the database key "Class").
enum ECdxDeviceClass : DWORD {
  CdxDeviceUnknown = 0,
  CdxDeviceImage = 1,
  CdxDeviceGenericReader = 2,
  CdxDeviceMMC = 3,
  CdxDeviceToshiba = 4,
  CdxDeviceNEC = 5,
  CdxDeviceYamaha = 6,
  CdxDevicePhilips = 7,
  CdxDeviceTEAC = 8,
  CdxDeviceMKE = 9,
  CdxDeviceSony = 10,
  CdxDeviceNetwork = 90,
};

// Selects the speed word of WriteSpeedFlag.
enum ECdxSpeedType : DWORD {
  CdxSpeedCD = 0,
  CdxSpeedDVD = 1,
  CdxSpeedDVDPlus = 2,
  CdxSpeedDVDMinus = 3,
  CdxSpeedDVDRAM = 4,
};

constexpr DWORD kCdxAffinityVirtual = 0x00010001u;
constexpr DWORD kCdxAffinityNetwork = 0x000E0000u;
constexpr DWORD kCdxBusSCSI = 0, kCdxBusATAPI = 1, kCdxBusVirtual = 2, kCdxBusSerial = 3;

// Message numbers of the toolkit's resource module used by the record.
constexpr UINT kCdxMsgDeviceVersion = 16950;  // "%s" firmware text
constexpr UINT kCdxMsgDeviceAddress = 16976;  // "%s" drive prefix, host adapter, target
constexpr UINT kCdxMsgDevicePort = 16977;     // port number
constexpr UINT kCdxMsgDeviceNoName = 16978;

// The inquiry and host-adapter values of a bus device (21 values).
struct QEL_EXPORT CCdxSCSIDeviceInfo {
  static constexpr size_t kValues = 21;
  static constexpr size_t kSize = kValues * 4;
  DWORD m_value[kValues] = {};
  CCdxSCSIDeviceInfo& operator=(const CCdxSCSIDeviceInfo& other) = default;
};

struct QEL_EXPORT CCdxRS232DeviceInfo {
  CCdxRS232DeviceInfo& operator=(const CCdxRS232DeviceInfo&) { return *this; }
};
struct QEL_EXPORT CCdxCDImageDeviceInfo {
  CCdxCDImageDeviceInfo& operator=(const CCdxCDImageDeviceInfo&) { return *this; }
};

// The read capability word.
struct SCdxDeviceReadCapa {
  DWORD m_flags = 0;
};

// The MMC data of a database "MMC " section.
struct SCdxDeviceCapaMMC {
  LONG FlagsMMC = static_cast<LONG>(0x80000000u);
  DWORD SpeedRMMC = 0, SpeedWMMC = 0, SpeedRWMMC = 0, SpeedWDVDMMC = 0, SpeedRWDVDMMC = 0;
};

class QEL_EXPORT CCdxDeviceInfo {
 public:
  static constexpr size_t kSize = 696;
  static constexpr size_t kNetInfoSize = 164;

  CCdxDeviceInfo();
  CCdxDeviceInfo(const CCdxDeviceInfo& other) = default;
  CCdxDeviceInfo& operator=(const CCdxDeviceInfo& other) = default;
  // Equal class, affinity, vendor and product.
  bool operator==(const CCdxDeviceInfo& other) const;

  // Every field to its empty value; the network record is kept.
  void Clear();

  // The 696-byte record. Load accepts any bytes: every text is cut at its
  // field's end, so a record read from shared memory cannot overrun.
  void Store(BYTE* record) const;
  void Load(const BYTE* record);

  // ---- device database ----------------------------------------------------
  // Loads the section (following "Oem" base sections; a cycle of bases
  // fails). 0 on a failed base or Class 0.
  BOOL Read(LPCSTR section);
  static BOOL ReadMMC(LPCSTR section, SCdxDeviceCapaMMC& mmc);
  // User settings in "qeluser.dat": with `write` set, a given alias and/or
  // location is stored in the record and the file; without it and both
  // null, both are read from the file; without it and buffers given (65
  // bytes each), the record's texts are copied out. Returns 1, 0 without a
  // user file.
  BOOL Registry(BOOL write, LPSTR alias, LPSTR location);
  CString RegistrySection() const;

  // ---- capability predicates ----------------------------------------------
  BOOL Virtual() const { return m_Affinity == kCdxAffinityVirtual; }
  BOOL Network() const { return m_Affinity == kCdxAffinityNetwork; }
  BOOL Reader(DWORD exclude) const;
  BOOL Writer(DWORD exclude) const;
  BOOL Rewritable(DWORD exclude) const;
  BOOL ReaderCD() const { return Reader(6); }
  BOOL ReaderDDCD() const { return Reader(5); }
  BOOL ReaderDVD() const { return Reader(3); }
  BOOL WriterCD() const { return Writer(6); }
  BOOL WriterDDCD() const { return Writer(5); }
  BOOL WriterDVD() const { return Writer(3); }
  BOOL RewritableCD() const { return Rewritable(6); }
  BOOL RewritableDDCD() const { return Rewritable(5); }
  BOOL RewritableDVD() const { return Rewritable(3); }
  BOOL WriterDVDMinusR() const { return Bit(m_Flags, 30); }
  BOOL WriterDVDPlusR() const { return Bit(m_Flags, 28); }
  BOOL WriterDVDMinusRDualLayer() const { return Any(m_Flags, 0x00110000u); }
  BOOL WriterDVDMinusRDualLayerJumpRec() const { return Bit(m_Flags, 16); }
  BOOL WriterDVDPlusRDualLayer() const { return Bit(m_Flags, 21); }
  BOOL RewritableDVDMinusRW() const { return Any(m_Flags, 0x20400000u); }
  BOOL RewritableDVDMinusRWSequential() const { return Bit(m_Flags, 29); }
  BOOL RewritableDVDMinusRWRandom() const { return Bit(m_Flags, 22); }
  BOOL RewritableDVDPlusRW() const { return Bit(m_Flags, 27); }
  BOOL RewritableDVDRAM() const { return Bit(m_Flags, 26); }
  BOOL RandomChanger() const { return (m_Flags & 0xF0u) == 0xF0u; }
  BOOL CapaExact() const { return Bit(m_Flags, 17); }
  BOOL HasChanger() const { return m_Changer != 0xFFFFFFFFu; }
  BOOL HasMailSlot() const { return Bit(m_FlagsRobot, 12); }
  BOOL HasPrinter() const { return Bit(m_FlagsRobot, 13); }
  BOOL HasBarcodeReader() const { return Bit(m_FlagsRobot, 14); }
  BOOL HasAlarm() const { return Bit(m_FlagsRobot, 15); }
  BOOL IsPrintBeforeOnly() const { return FALSE; }
  BOOL WriteRandom() const { return Bit(m_FlagsWrite, 8); }
  BOOL WriteTAO() const { return Bit(m_FlagsWrite, 9); }
  BOOL WriteSAO() const { return Any(m_FlagsWrite, 0x0E000400u); }
  BOOL WriteDAO() const { return Any(m_FlagsWrite, 0x0E000C00u); }
  BOOL WriteRW() const { return Any(m_FlagsWrite, 0x0C010000u); }
  BOOL WriteISRCUPC() const { return Any(m_FlagsWrite, 0x0E020000u); }
  BOOL WriteIndex() const { return Any(m_FlagsWrite, 0x0E040000u); }
  BOOL WriteCDTEXT() const { return Any(m_FlagsWrite, 0x08080000u); }
  BOOL WriteRAWSDAO() const { return Bit(m_FlagsWrite, 24); }
  BOOL WriteRAWMMC() const { return Any(m_FlagsWrite, 0x0E000000u); }
  BOOL WriteRAWMMC1() const { return Bit(m_FlagsWrite, 25); }
  BOOL WriteRAWMMC2() const { return Bit(m_FlagsWrite, 26); }
  BOOL WriteRAWMMC3() const { return Bit(m_FlagsWrite, 27); }
  BOOL WriteTest() const { return Bit(m_FlagsWrite, 20); }
  BOOL WriteVerify() const { return Bit(m_FlagsWrite, 21); }
  BOOL WriteBurnProof() const { return Bit(m_FlagsWrite, 29); }
  BOOL PlextorPowerRec() const { return Bit(m_Reserved, 0); }
  BOOL PlextorVariRec() const { return Bit(m_Reserved, 1); }
  BOOL PlextorBoostRec() const { return Bit(m_Reserved, 2); }
  BOOL RicohJustLink() const { return Bit(m_Reserved, 3); }
  BOOL RicohJustSpeed() const { return Bit(m_Reserved, 4); }
  BOOL YamahaOWSC() const { return Bit(m_Reserved, 5); }
  BOOL YamahaAudioMaster() const { return Bit(m_Reserved, 6); }
  BOOL YamahaAudioMasterHQ() const { return Bit(m_Reserved, 7); }
  BOOL YamahaAudioMasterNoBurnProof() const { return Bit(m_Reserved, 8); }
  BOOL PlextorVariRec2() const { return Bit(m_Reserved, 9); }
  BOOL PlextorGigaRec() const { return Bit(m_Reserved, 10); }
  BOOL GenericNoAsynch() const { return Bit(m_Reserved, 11); }
  BOOL GenericNoGetPerformance() const { return Bit(m_Reserved, 12); }

  void RemoveCDRead() { m_Flags &= ~0x02000001u; }
  void RemoveDVDRead() { m_Flags &= ~0x80000000u; }
  void RemoveCDWrite() { m_Flags &= ~0x01800006u; }
  void RemoveDVDWrite() { m_Flags &= ~0x7C710000u; }

  DWORD Changer() const { return m_Changer; }
  DWORD Cluster() const { return m_Cluster; }
  SCdxDeviceReadCapa ReadCapabilities() const { return SCdxDeviceReadCapa{m_FlagsRead}; }

  BOOL AffinityWriter(const CCdxDeviceInfo& other) const;
  BOOL AffinityReader(const CCdxDeviceInfo& other) const;
  BOOL AffinityRobotics(const CCdxDeviceInfo& other) const { return AffinityReader(other); }
  BOOL AffinityWriter(DWORD affinity) const { return AffinityWriter(m_Affinity, affinity); }
  BOOL AffinityReader(DWORD affinity) const { return AffinityReader(m_Affinity, affinity); }
  BOOL AffinityRobotics(DWORD affinity) const { return AffinityReader(m_Affinity, affinity); }
  static BOOL AffinityWriter(DWORD a, DWORD b) { return (a >> 16) == (b >> 16); }
  static BOOL AffinityReader(DWORD a, DWORD b) { return (a & 0xFFFFu) == (b & 0xFFFFu); }
  static BOOL AffinityRobotics(DWORD a, DWORD b) { return AffinityReader(a, b); }

  DWORD WriteSpeedFlag(DWORD speed, BOOL rewrite, ECdxSpeedType type) const;
  BOOL IsWriteSpeedValid(DWORD speed, BOOL rewrite, ECdxSpeedType type) const {
    return WriteSpeedFlag(speed, rewrite, type) != 0 ? TRUE : FALSE;
  }
  DWORD WriteSpeedRange(BOOL lowest, BOOL rewrite, ECdxSpeedType type) const;
  DWORD ReadSpeedMax(BOOL dvd, BOOL third) const;

  BOOL Name(CString& text, BOOL alias, BOOL address) const;
  BOOL GetVersion(CString& text, BOOL caption, BOOL database) const;
  // Reduces the record to what it has in common with `other`.
  void Minimum(const CCdxDeviceInfo& other);

  // ---- fields (text fields are zero-terminated, cut to width - 1) ---------
  DWORD m_HostAdapter;
  DWORD m_Target;
  DWORD m_Lun;
  char m_Vendor[33];
  char m_Product[33];
  char m_Revision[9];
  char m_ManagerId[17];
  char m_AdapterId[17];
  DWORD m_Index;
  DWORD m_Cluster;
  DWORD m_Changer;
  DWORD m_BusKind;
  char m_DeviceRevision[9];
  CCdxSCSIDeviceInfo m_Scsi;
  BYTE m_NetInfo[kNetInfoSize];
  char m_Alias[65];
  char m_Location[65];
  DWORD m_Class;
  DWORD m_Affinity;
  char m_Description[65];
  char m_Firmware[9];
  LONG m_DriveLetter;
  DWORD m_Flags;
  DWORD m_FlagsRead;
  DWORD m_FlagsWrite;
  DWORD m_FlagsRobot;
  DWORD m_FlagsSpeedR;
  DWORD m_FlagsSpeedW;
  DWORD m_FlagsSpeedRW;
  DWORD m_FlagsSpeedWDVD;
  DWORD m_FlagsSpeedRWDVD;
  DWORD m_PostGaps;
  DWORD m_SeekTime;
  DWORD m_CacheSize;
  DWORD m_BlocksMax;
  DWORD m_MediumMax;
  DWORD m_DriveMax;
  DWORD m_Magazine;
  DWORD m_Reject;
  DWORD m_Custom;
  DWORD m_Reserved;

  // Copies `text` into a field of `width` bytes, cut to width - 1.
  static void SetText(char* field, size_t width, LPCSTR text);
  template <size_t N>
  static void SetText(char (&field)[N], LPCSTR text) {
    SetText(field, N, text);
  }

 private:
  static BOOL Bit(DWORD word, int bit) { return (word >> bit) & 1u; }
  static BOOL Any(DWORD word, DWORD mask) { return (word & mask) != 0 ? TRUE : FALSE; }
  BOOL ReadChain(LPCSTR section, int depth, CString& visited);
  static BOOL ReadMMCChain(LPCSTR section, SCdxDeviceCapaMMC& mmc, CString& visited);
};
