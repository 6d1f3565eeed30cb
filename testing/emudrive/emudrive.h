// Emulated CD/DVD drives for tests, answering SCSI (SPC) and MMC commands
// from a disc held in memory or read from an image file (CUE/BIN, NRG or
// ISO through libcdio). A description file (INI, one section per drive)
// names the drives of one bus:
//
//   [Writer]
//   Vendor=QELEMU  Product=CDRW-1  Revision=1.00
//   Kind=CD-RW           richest medium written, or CD-ROM / DVD-ROM
//   Medium=blank         "blank", "blank <profile>", "blank <profile>
//                        <blocks>" (a smaller medium), an image path,
//                        "appendable <CUE path>" (a CD-R holding the
//                        image's sessions, open for another; a last
//                        session marked "REM SESSION nn INCOMPLETE", as
//                        a dump marks one, stays incomplete), or empty
//   Dump=/tmp/out        CUE sheet and BIN written at each close (of a
//                        session, or of a track left in an open one)
//   Trace=/tmp/trace     every CDB, one hexadecimal line each
//   TocForm=binary       full TOC addresses: binary, bcd, lba, or xa-missing
//   WriteMicroseconds=0  time each WRITE takes, as a recorder's would
//   Node=/dev/sr3        the device node the drive stands for (the block
//                        device a disc in it is mounted from); none when
//                        absent
//   Features=cdda page30 vendor extras: READ CD-DA (D8h), mode pages by
//                        hexadecimal number (page30, page31, ...), the
//                        book-type commands of one family (booktype-df,
//                        booktype-fc, booktype-fe, booktype-e9, booktype-f9,
//                        booktype-fa), no-readcd (READ CD refused as an
//                        unknown command), the MKE command set
//                        (mke: E2h, E3h, E6h, E9h, WRITE in order, the
//                        12-byte read D4h, speed page 20h), the Toshiba
//                        reader (toshiba: speed page 20h), the NEC reader
//                        (nec: the 10-byte read D4h), the pre-MMC
//                        recorders (philips, sony, teac, yamaha: their
//                        vendor commands and pages, see older.cpp),
//                        discard (written data not kept, for benchmarks)
//                        and vendorprobes (answers to the vendor
//                        recording-mode probes EDh and E9h)
//
// Image files may hold several sessions: a CUE sheet marks them with
// "REM SESSION nn" lines; each later session is placed after the lead-out
// and lead-in of the one before, as on a multisession disc.
//
// The transport loads this library and sends the drives its requests; tests
// reach the same drives through Bus::Find to change media, inject faults and
// read the trace.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qelemu {

// The first lead-in block of a blank disc (its ATIP lead-in start, 97:26:66).
constexpr int32_t kLeadInStart = -11634;

// MMC profile numbers.
enum Profile : uint16_t {
  kNoProfile = 0,
  kCdRom = 0x08,
  kCdR = 0x09,
  kCdRw = 0x0A,
  kDvdRom = 0x10,
  kDvdR = 0x11,
  kDvdRam = 0x12,
  kDvdRwRestricted = 0x13,
  kDvdRwSequential = 0x14,
  kDvdRDlSequential = 0x15,
  kDvdPlusRw = 0x1A,
  kDvdPlusR = 0x1B,
  kDvdPlusRDl = 0x2B,
};
bool IsDvd(uint16_t profile);
bool IsErasable(uint16_t profile);
// Profile of a name such as "CD-RW" or "DVD+R DL"; kNoProfile when unknown.
uint16_t ProfileFromName(const std::string& name);

struct Track {
  int number = 1;
  int session = 1;
  uint8_t control = 0;           // Q control nibble: 4 data, 0 audio, 2 copy permitted, 1 pre-emphasis
  int mode = 0;                  // 0 audio, 1 mode 1, 2 mode 2
  int32_t start = 0;             // LBA of index 1
  int32_t length = 0;            // blocks
  int32_t pregap = 0;            // blocks before index 1 within the track
  bool open = false;             // an incomplete track being written
  int32_t imageShift = 0;        // disc address - address in the image file
  std::vector<int32_t> indexes;  // LBAs where index 2, 3, ... begin
  std::string isrc;              // 12 characters, or empty
};

struct Session {
  std::vector<Track> tracks;
  int32_t leadOut = 0;  // LBA where the session's lead-out starts
  // An incomplete session (tracks written track at once, no lead-in or
  // lead-out yet) is not closed; the drive reports it as such until a
  // CLOSE SESSION writes them.
  bool closed = true;
  // Where the session ends: its lead-out, or for an incomplete session the
  // end of its last written track.
  int32_t End() const;
};

// One medium. Sector contents come from the image file or from what was
// written; absent sectors read as zeros.
class Disc {
 public:
  Disc();
  ~Disc();
  // A blank medium of the profile with the capacity in blocks (0: a usual
  // size for the profile).
  static std::shared_ptr<Disc> Blank(uint16_t profile, int32_t capacity = 0);
  // A written disc from CUE/BIN, NRG or ISO; null when it cannot be read.
  static std::shared_ptr<Disc> Load(const std::string& path, bool dvdDrive);
  // A disc described by a test: the tracks are laid out in one closed
  // session each as given (starts and lengths), sectors zero.
  static std::shared_ptr<Disc> Build(uint16_t profile, std::vector<Session> sessions, uint8_t discType = 0);

  uint16_t profile = kNoProfile;
  uint8_t discType = 0;  // A0 PSEC: 0x00 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
  int32_t capacity = 0;  // blocks of a blank medium (last possible lead-out)
  std::vector<Session> sessions;
  std::string mcn;
  std::vector<uint8_t> cdText;  // raw packs, 18 bytes each
  // Damaged areas, as (first LBA, blocks): unreadable blocks fail with a
  // medium error; unstable audio blocks read different samples every time.
  std::vector<std::pair<int32_t, int32_t>> unreadable, unstable;
  bool Damaged(const std::vector<std::pair<int32_t, int32_t>>& areas, int32_t lba, uint32_t count) const;
  int layers = 1;
  bool formatted = false;  // overwritable media
  bool finalized = false;  // no further session can be added

  bool IsBlank() const { return sessions.empty() || (sessions.size() == 1 && sessions[0].tracks.empty()); }
  int TrackCount() const;
  const Track* FindTrack(int number) const;
  const Track* TrackAt(int32_t lba) const;
  int32_t LastLeadOut() const;
  // Next writable address, -1 when the disc is closed.
  int32_t NextWritable() const;
  bool Appendable() const;

  // 2,352 bytes of a CD sector (audio or raw data), or the 2,048 user bytes.
  void ReadRaw(int32_t lba, uint8_t* out) const;
  void ReadUser(int32_t lba, uint8_t* out) const;
  void Write(int32_t lba, const uint8_t* data, uint32_t blockBytes);
  // The full 2,352 bytes of a data sector as written raw (sync first);
  // false when the sector was not written that way.
  bool WrittenRaw(int32_t lba, uint8_t* out) const;

 private:
  struct Image;
  std::unique_ptr<Image> m_image;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> m_written;  // sorted by LBA
  friend class Drive;
};

// A gate a test holds a command at: the command that meets it waits until
// the test opens it, however long the other drives take meanwhile, so that
// a test can make a unit fall behind by events instead of by a clock.
class Gate {
 public:
  // Lets the held command (and any later one) go on.
  void Open();
  // Whether a command has come to the gate; waits for one up to `limit`
  // while the gate is closed.
  bool WaitReached(std::chrono::milliseconds limit);
  bool Reached();
  // Called by the drive: holds the caller until the gate is open.
  void Pass();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false, m_reached = false;
};

struct Fault {
  int opcode = -1;  // -1: any
  int nth = 1;      // on the n-th command of the opcode from now
  uint8_t key = 0, asc = 0, ascq = 0;
  bool neverCompletes = false;
  // The command is answered this late; with sense key and ASC 0 it then
  // runs as usual (as it does after a gate).
  uint32_t delayMs = 0;
  // The command waits at this gate (before any delay) until the test opens
  // it, and then runs as the other fields say. The drive answers other
  // callers (its trace, its medium) meanwhile.
  std::shared_ptr<Gate> gate;
};

class Drive {
 public:
  std::string section, vendor, product, revision;
  uint16_t kind = kCdRw;  // richest profile written (or read for readers)
  std::string dumpPath, tracePath;
  std::string node;  // Node=: the device node named for the drive
  std::string tocForm = "binary";
  uint32_t writeMicroseconds = 0;
  std::vector<std::string> features;  // see Features= above
  bool Has(const std::string& feature) const;

  // ---- run-time control (thread-safe) ----
  void Load(std::shared_ptr<Disc> disc);  // inserts a medium (null: empty tray)
  void Eject();
  std::shared_ptr<Disc> Medium();
  void AddFault(const Fault& fault);
  void StopAnswering(bool stop);
  void NotReadyFor(int milliseconds);
  void JitterAudio(int maxSamples);
  // Every CDB received so far.
  std::vector<std::vector<uint8_t>> Trace();
  void ClearTrace();
  // Opcode and parameter bytes of every command with data out (up to 256
  // bytes), for checking what was sent beyond the CDB.
  std::vector<std::vector<uint8_t>> Parameters();
  bool Held();
  // The CD-Text packs (18 bytes each, CRC checked) found in the R-W
  // sub-channel of lead-in blocks written raw, in the order first seen.
  std::vector<uint8_t> LeadInPacks();
  // The book-type codes written through the vendor commands, in order.
  std::vector<uint8_t> BookTypeWrites();

  // Runs one CDB (see emulated_abi.h for the answer).
  int Execute(const uint8_t* cdb, int cdbLength, int direction, uint8_t* data, uint32_t length, uint32_t* transferred,
              uint8_t* sense, int senseLength);
  bool Hold(bool hold);

  bool Writes(uint16_t profile) const;
  bool ReadsDvd() const;

 private:
  struct Reply;
  int Run(const uint8_t* cdb, int cdbLength, std::vector<uint8_t>& reply, const uint8_t* out, uint32_t outLength);
  int Check(uint8_t key, uint8_t asc, uint8_t ascq);
  bool Ready();
  void Dump();
  int ReadToc(const uint8_t* cdb, std::vector<uint8_t>& r);
  void FullToc(std::vector<uint8_t>& r);
  int GetConfiguration(const uint8_t* cdb, std::vector<uint8_t>& r);
  void ModePage(int page, std::vector<uint8_t>& r);
  int ModeSelect(const uint8_t* data, uint32_t length);
  int ReadCd(const uint8_t* cdb, std::vector<uint8_t>& r);
  int WriteBlocks(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length);
  int ReadTrackInfo(const uint8_t* cdb, std::vector<uint8_t>& r);
  int Close(const uint8_t* cdb);
  int SendCueSheet(const uint8_t* data, uint32_t length);
  int WriteSessionAtOnce(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length);
  int ReadSubChannel(const uint8_t* cdb, std::vector<uint8_t>& r);
  int ModeSense(const uint8_t* cdb, std::vector<uint8_t>& r);
  int ModeSelectPages(const uint8_t* pages, uint32_t length);
  int ReadCdDa(const uint8_t* cdb, std::vector<uint8_t>& r);
  // One audio block as the drive delivers it: the stream from where the
  // read landed (see JitterAudio).
  void AudioBlock(const Disc& disc, int32_t lba, int shift, uint8_t* out);
  // The sample shift of a read starting at lba (a new one for a seek).
  int StreamShift(int32_t lba, uint32_t count);
  int EventStatus(const uint8_t* cdb, std::vector<uint8_t>& r);
  int WriteRaw(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length);
  void FinishRaw();
  void CollectPacks(const uint8_t* subChannel);
  bool HasPage(int page) const;
  int MkeCommand(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength);
  int BookType(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength);
  int VendorProbe(const uint8_t* cdb, std::vector<uint8_t>& r);
  // The pre-MMC recorders (older.cpp).
  bool Older() const;
  bool OlderPage(int page) const;
  int OlderModeSelect(int page, const uint8_t* p, uint32_t size);
  int OlderCommand(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength, bool& handled);
  void SonyPages(std::vector<uint8_t>& r);
  static void CueEntry(std::vector<uint8_t>& sheet, uint8_t controlAdr, int tno, int index, uint8_t form, int32_t lba);
  int VendorSession(const std::vector<uint8_t>& sheet, int32_t leadIn, bool hostLeadOut, bool autoClose);
  uint32_t CueBytesAt(int32_t lba) const;
  void FinishVendorSession(int32_t leadOut);
  static constexpr int32_t kVendorLeadIn = 4500, kVendorLeadOut = 6750;
  // The 2,352 bytes of a sector as on the disc: audio as written, data with
  // sync and header (EDC/ECC zero unless written raw).
  void RawSector(int32_t lba, const Track& track, uint8_t* out);

  std::recursive_mutex m_lock;
  std::shared_ptr<Disc> m_disc;
  std::shared_ptr<Disc> m_ejectedDisc;  // on the open tray
  // Session at once: the layout of the last cue sheet, the next address to
  // write, the lead-out and the bytes per block of each track number.
  bool m_cueActive = false;
  int32_t m_cueNext = 0, m_cueLeadOut = 0, m_cueFirst = 0;
  std::vector<std::pair<int, uint32_t>> m_cueBlockBytes;
  // A cue sheet sent during a test write: the disc's sessions as they were,
  // given back when the session ends (a test write records nothing).
  bool m_cueTest = false, m_cueTestFinalized = false;
  uint8_t m_cueTestDiscType = 0;
  std::vector<Session> m_cueTestSessions;
  bool EndTestSession();
  int32_t m_lastRead = 0;
  std::vector<Fault> m_faults;
  std::vector<int> m_faultCounts;
  // Every command's CDB, each after a byte of its length: one block of
  // memory for them all, so that a command costs no allocation of its own.
  // The trace and the parameters have a lock of their own (taken after
  // m_lock): a test reading them while a command takes a recorder's time
  // (WriteMicroseconds, a delay) is not held until the command ends.
  std::mutex m_traceLock;
  std::vector<uint8_t> m_trace;
  std::vector<std::vector<uint8_t>> m_parameters;
  bool m_stopped = false;
  int64_t m_notReadyUntil = 0;
  int m_jitter = 0;
  uint32_t m_jitterState = 1;
  int32_t m_streamNext = -1000000;
  int m_streamShift = 0;
  bool m_unitAttention = false;
  bool m_held = false;
  bool m_locked = false;
  uint8_t m_sense[18] = {};
  // Mode page 5 fields.
  uint8_t m_writeType = 1, m_blockType = 8, m_multiSession = 0, m_testWrite = 0, m_bufe = 0;
  uint8_t m_page5[52] = {};
  uint8_t m_page1[12] = {};
  uint16_t m_readSpeed = 0xFFFF, m_writeSpeed = 0xFFFF;
  uint32_t m_blockLength = 2048;                                    // block descriptor: bytes per READ(10) block
  std::vector<std::pair<int, std::vector<uint8_t>>> m_vendorPages;  // page bytes as last selected
  uint8_t m_mediaEvent = 0;                                         // media event not yet reported
  // Raw writing (write type 3): the next address of the stream, the track
  // whose pre-gap is being written and where it started, whether the
  // current session's lead-out has begun.
  bool m_rawActive = false, m_rawLeadOut = false, m_rawGap = false;
  int32_t m_rawNext = 0, m_rawGapStart = 0;
  size_t m_rawFirstSession = 0;
  std::vector<uint8_t> m_leadInPacks;
  uint8_t m_bookType = 0;  // 0: the medium's own
  // Layouts announced by vendor commands: bytes per block as written,
  // lead-in and lead-out written by the host, the drive closing the
  // session at its end, and what each family announced.
  bool m_cueFreeSize = false, m_cueHostLeadOut = false, m_cueAutoClose = false;
  bool m_philipsSession = false, m_vendorFinalize = true;
  bool m_teacSessionAtOnce = false, m_yamahaSessionAtOnce = false;
  uint8_t m_sonyStatus[32] = {0, 0, 0, 0, 0, 1};      // bytes 5 and 18 differ until written back
  std::vector<std::array<int32_t, 5>> m_teacIndexes;  // track, index, LBA, length, control
  std::pair<int32_t, int32_t> m_teacRange{0, 0};
  bool m_unlocked = false;
  std::vector<uint8_t> m_bookWrites;
};

class Bus {
 public:
  // The bus of a description file, opened once per process (again when
  // the file was written anew).
  static Bus* Open(const std::string& descriptionPath);
  static Bus* Find(const std::string& descriptionPath);
  std::vector<std::unique_ptr<Drive>> drives;
  Drive* DriveNamed(const std::string& section);
  std::string path;
  std::string identity;  // of the description file it was read from
};

}  // namespace qelemu
