// The image recorder (device 0): mounting native images, plain track files
// and image records, reading their blocks (through the image engine for a
// record), and writing a job's tracks into a native image or a track file.
#include "devices/image_recorder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/utilities.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/foreign_image.h"
#include "devices/native_image.h"
#include "image/engine.h"
#include "image/image_data.h"
#include "image/track_codec.h"
#include "mfc/exceptions.h"
#include "win32/byte_order.h"
#include "win32/path_parts.h"

namespace {
constexpr DWORD kTrackNotStored = 0x10;
constexpr DWORD kFlagTrackFile = 0x4000;
constexpr DWORD kFlagNoIndexPregap = 0x8000;
constexpr DWORD kFlagOpenEnd = 0x4000000;
constexpr DWORD kCdCapacity = CDX_CD_CAPACITY_MAX;
constexpr DWORD kDvdCapacity = CDX_DVD_CAPACITY_MAX;
// Blocks an image record hands over at a time (1 MiB of user data): the
// producer and the recorder meet once per batch, not once per block.
constexpr DWORD kEngineBatchBlocks = 512;
// Raw coding goes to several threads only for runs of at least two parts of
// this many blocks (about 0.1 ms of coding on one thread each): shorter
// parts cost more in waking the workers than they save, above all on a
// machine whose processors are busy.
constexpr DWORD kLeastPerPart = 128;
// Bytes written between two starts of the image's write-back.
constexpr ULONGLONG kWriteBackWindow = 8ull << 20;

// Names under which a headerless file is taken as a raw track.
enum RawTrackKind { RawNone, RawIso, RawBin };
RawTrackKind RawTrackName(LPCSTR path) {
  const std::string name = path != nullptr ? path : "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < win32::PathNameStart(name)) return RawNone;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".iso") return RawIso;
  if (extension == ".bin") return RawBin;
  return RawNone;
}

// Media name their medium data by a 32-bit handle (the medium's own DWORD),
// so a medium data kept by MediumRelease(-1) can be found again. A kept
// medium data belongs to no recorder: the table owns it until a mount with
// -1 takes it back or ReleaseKept frees it, and frees what is still kept
// when the process ends (its file closed, a temporary image removed).
std::mutex g_linkLock;
struct LinkTable {
  std::map<DWORD, CCdxMediumData*> links;
  ~LinkTable() {
    for (auto& [handle, data] : links)
      if (data->m_kept) delete data;
  }
};
std::map<DWORD, CCdxMediumData*>& Links() {
  static LinkTable table;
  return table.links;
}
DWORD g_nextLink = 1;

DWORD Link(CCdxMediumData* data) {
  std::lock_guard<std::mutex> lock(g_linkLock);
  for (const auto& [handle, kept] : Links())
    if (kept == data) return handle;
  // 0 and 0xFFFFFFFF mean "no link"; a handle still in use is skipped.
  while (g_nextLink == 0 || g_nextLink == 0xFFFFFFFFu || Links().count(g_nextLink) != 0)
    g_nextLink = g_nextLink == 0xFFFFFFFFu ? 1 : g_nextLink + 1;
  const DWORD handle = g_nextLink++;
  Links()[handle] = data;
  return handle;
}
void Unlink(CCdxMediumData* data) {
  std::lock_guard<std::mutex> lock(g_linkLock);
  for (auto it = Links().begin(); it != Links().end(); ++it)
    if (it->second == data) {
      Links().erase(it);
      return;
    }
}
// Takes the kept medium data of a handle for a mount: no longer kept.
CCdxMediumData* TakeKept(DWORD handle) {
  std::lock_guard<std::mutex> lock(g_linkLock);
  auto it = Links().find(handle);
  if (it == Links().end()) return nullptr;
  it->second->m_kept = FALSE;
  return it->second;
}
// Unlinks the medium data of a handle when it is kept and no recorder has
// it mounted; the caller then owns it.
CCdxMediumData* UnlinkKept(DWORD handle) {
  std::lock_guard<std::mutex> lock(g_linkLock);
  auto it = Links().find(handle);
  if (it == Links().end() || !it->second->m_kept) return nullptr;
  CCdxMediumData* data = it->second;
  Links().erase(it);
  return data;
}

// A codec that stores or delivers the blocks as they are (a data track
// image, or a file of unknown kind) leaves the kernel copy possible.
bool PassThrough(const CCdxTrackCodec* codec) {
  return codec == nullptr || codec->Info().m_kind == CdxTrackRaw || codec->Info().m_kind == CdxTrackData;
}

int NormalType(int type) {
  if (type == 32) return CDX_BLOCK_2368;
  if (type == 33 || type == 34) return CDX_BLOCK_2448;
  return type;
}

DWORD UserDataOffset(DWORD mode, DWORD size) {
  if (mode == 1) return size >= 2352 ? 16 : 0;
  if (mode == 2) return size >= 2352 ? 24 : (size == 2336 ? 8 : 0);
  return 0;
}

}  // namespace

CCdxMediumData::CCdxMediumData() = default;
CCdxMediumData::~CCdxMediumData() {
  delete m_codec;
  if (m_fileOpen && !m_borrowed) m_file.Deinit64();
}

void CCdxMediumData::Clear() {
  // The codec finishes its file before the file closes.
  delete m_codec;
  m_codec = nullptr;
  m_medium.Clear();
  if (m_fileOpen) m_file.Deinit64();
  m_fileOpen = FALSE;
  m_toc.Clear();
  m_base = m_stored = 0;
  m_lastSession = m_lastTrack = -1;
  m_sourceKind = 0;
  m_cueDataFile.Empty();
}

// ---- construction -------------------------------------------------------------

CCDImage::CCDImage(CCdxDeviceMgr* manager, BOOL writerSide, DWORD index, DWORD blocks, CCdxLog* log, HANDLE abort)
    : m_manager(manager), m_abort(abort), m_writer(writerSide), m_blocks(blocks), m_log(log) {
  if (manager != nullptr && index != 0xFFFFFFFFu) manager->DeviceGet(index, m_info, FALSE, log);
  if (m_info.m_BlocksMax == 0) m_info.m_BlocksMax = 26;
}

CCDImage::~CCDImage() { ReleaseData(); }

static CCdxCDReader* MakeReader(CCdxDeviceMgr& manager, DWORD, DWORD index, DWORD blocks, CCdxCDChangerRange&,
                                CCdxLog* log, HANDLE abort) {
  return new CCDImage(&manager, FALSE, index, blocks, log, abort);
}
static CCdxCDWriter* MakeWriter(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD blocks,
                                CCdxCDChangerRange&, CCdxLog* log, HANDLE abort) {
  return new CCDImage(&manager, TRUE, units.GetSize() > 0 ? units[0] : 0xFFFFFFFFu, blocks, log, abort);
}

void CCDImage::Register() { CCdxDeviceMgr::RegisterMakers(CdxDeviceImage, MakeReader, MakeWriter); }

void CCDImage::Event(DWORD type, DWORD level, DWORD message, LPCSTR text) {
  if (m_log == nullptr) return;
  CString source;
  m_info.Name(source, TRUE, FALSE);
  m_log->EventQEL(source, type, level, message, 0xFFFFFFFFu, text != nullptr ? text : "");
}

BOOL CCDImage::InfoGet(CCdxDeviceInfo& info, BOOL) {
  info = m_info;
  return TRUE;
}

BOOL CCDImage::ReadSpeedList(CArray<DWORD, DWORD>& speeds) {
  speeds.RemoveAll();
  speeds.Add(0);
  return TRUE;
}

// The transfer buffer is made when first asked for: most readers opened
// only to lay a source out or read its table of contents never transfer
// blocks, and clearing megabytes at every open cost them more than their work.
BYTE* CCDImage::BufferGet(DWORD& blocks) {
  if (m_buffer.empty()) m_buffer.resize(std::max<size_t>((static_cast<size_t>(m_blocks) + 2) * 2448, 39168));
  const size_t most = m_buffer.size() / 2448;
  if (blocks > most) blocks = static_cast<DWORD>(most);
  return m_buffer.data();
}

BOOL CCDImage::ActiveUnits(BOOL replace, CCdxActiveCluster& units) {
  if (!replace) {
    units = CCdxActiveCluster();
    units.ActivateUnit(0);
  }
  return TRUE;
}

// ---- mounting ------------------------------------------------------------------

BOOL CCDImage::WaitReady(DWORD, CCdxMedium* medium, BOOL logFailure, BOOL* present) {
  BOOL ready = FALSE;
  if (medium != nullptr && medium->IsDataBase()) {
    ready = !m_writer && (m_data == nullptr || m_data->m_medium.GetDataBase() == medium->GetDataBase());
  } else if (medium != nullptr && medium->IsFile()) {
    if (m_data != nullptr) {
      ready = m_data->m_medium.GetName().CompareNoCase(medium->GetName()) == 0;
    } else {
      CFile64 file;
      DWORD system = 0;
      const DWORD code = file.Init64(medium->GetName(), m_writer, FALSE, &system);
      ready = code == 0;
      if (ready) file.Deinit64();
      if (!ready && logFailure) {
        if (system != 0) Event(3, 5, system);
        Event(2, 5, code, medium->GetName());
      }
    }
  }
  if (present != nullptr) *present = m_data != nullptr;
  if (!ready && logFailure) Event(1, 3, kCdxMsgNotReady);
  return ready;
}

BOOL CCDImage::MediumMount(CCdxMedium& medium, DWORD flags) {
  if (flags == 0xFFFFFFFFu) {
    DWORD handle = 0;
    medium.Object(FALSE, handle);
    if (CCdxMediumData* kept = TakeKept(handle)) {
      if (m_data != kept) ReleaseData();
      m_data = kept;
      return TRUE;
    }
  }
  ReleaseData();
  m_data = new CCdxMediumData;
  if (medium.IsDataBase()) {
    if (m_writer || !MountImageRecord(TRUE, flags != 0xFFFFFFFEu, medium)) {
      FailMount(medium);
      return FALSE;
    }
    FinishMount(medium);
    return TRUE;
  }
  if (!medium.IsFile()) {
    FailMount(medium);
    return FALSE;
  }
  return MountFile(medium, flags);
}

BOOL CCDImage::MountFile(CCdxMedium& medium, DWORD flags) {
  DWORD system = 0;
  const DWORD code = m_data->m_file.Init64(medium.GetName(), m_writer, m_writer && (flags & 0x04) != 0, &system);
  if (code != 0) {
    if (system != 0) Event(3, 5, system);
    Event(2, 5, code, medium.GetName());
    FailMount(medium);
    return FALSE;
  }
  m_data->m_fileOpen = TRUE;
  ULONGLONG length = 0;
  try {
    length = m_data->m_file.GetLength64();
  } catch (CException* e) {
    e->Delete();
  }
  if (length == 0) {
    if (!CreateBlankImage(medium.GetName(), medium.GetMediumType(), medium.GetSize())) {
      FailMount(medium);
      return FALSE;
    }
    FinishMount(medium);
    return TRUE;
  }
  CString source;
  m_info.Name(source, TRUE, FALSE);
  CCdxTOC toc;
  ULONGLONG stored = 0;
  switch (CCdxNativeImage::ReadLayout(m_data->m_file, toc, stored, m_log, source)) {
    case CCdxNativeImage::Read:
      m_data->m_toc = toc;
      m_data->m_base = 0;
      m_data->m_stored = stored;
      m_data->m_medium = toc.m_medium;
      m_data->m_medium.SetName(medium.GetName(), FALSE);
      m_data->m_toc.UpdateMedium(medium);
      FinishMount(medium);
      return TRUE;
    case CCdxNativeImage::NotNative:
      if (ProbeTrackFile(medium, flags)) {
        FinishMount(medium);
        return TRUE;
      }
      [[fallthrough]];
    default:
      // A native image whose trailer or layout cannot be read does not mount
      // as an empty medium: the failure was logged (17527) and the mount fails.
      FailMount(medium);
      return FALSE;
  }
}

// A track file: the probe names its kind and layout; a reader decodes it
// through a track codec. A Nero image is read as one before the probe,
// which would take its first data track for the whole file. Files the
// probe does not know are foreign images, or, named ".iso" or ".bin",
// headerless track files read raw; anything else is not mounted.
BOOL CCDImage::ProbeTrackFile(CCdxMedium& medium, DWORD flags) {
  if (CdxHasNeroFooter(m_data->m_file)) return ParseForeignImage(medium);
  ECdxSessionType sessionType{};
  ECdxCDMode mode{};
  ECdxCDBlock block{};
  DWORD offset = 0, size = 0;
  medium.GetSuggested(&sessionType, &mode, &block, &offset, &size);
  const ULONGLONG length = size == 0xFFFFFFFFu
                               ? 0
                               : static_cast<ULONGLONG>(size) * CdxBlockSizeFromType(static_cast<int>(block));
  const LONG mountValue = (flags & 0x01) ? static_cast<LONG>(flags >> 16) : -1;
  // Mount bits 0x04-0x20 are probe flags as they stand, 0x80 allows WAV
  // conversion; the image-file hint 0x800 has no probe flag.
  const DWORD probeFlags = (flags & 0x3C) | ((flags & 0x80) ? 0x40 : 0);
  CTrackInfo info;
  if (!::ProbeTrackFile(m_data->m_file, m_log, info, static_cast<DWORD>(sessionType), static_cast<DWORD>(mode),
                        static_cast<DWORD>(block), offset, length, mountValue, probeFlags))
    return RawTrackName(medium.GetName()) != RawNone ? MountRawTrackFile(medium) : ParseForeignImage(medium);
  if (!m_writer) {
    DWORD result = 0;
    auto* codec = new CCdxTrackCodec(result, m_data->m_file, m_log, FALSE, info);
    if (result != 1) {
      delete codec;
      return FALSE;
    }
    m_data->m_codec = codec;
  }
  const DWORD blockSize = CdxBlockSizeFromType(static_cast<int>(info.m_blockType));
  m_data->m_base = 0;
  m_data->m_stored = info.m_dataLength;
  if (info.m_leadBlocks > 150) {
    const ULONGLONG skip = static_cast<ULONGLONG>(info.m_leadBlocks - 150) * blockSize;
    m_data->m_base = skip;
    m_data->m_stored = info.m_dataLength > skip ? info.m_dataLength - skip : 0;
  }
  m_data->m_medium.SetName(medium.GetName(), TRUE);
  CCdxTOC& toc = m_data->m_toc;
  toc.Clear();
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_title = info.m_text;
  if (!info.m_albumTitle.IsEmpty() || !info.m_artist.IsEmpty()) {
    CCdxTextAlbum album;
    album.m_texts[CCdxTextAlbum::kTitle] = info.m_albumTitle;
    album.m_texts[CCdxTextAlbum::kPerformer] = info.m_artist;
    album.m_texts[CCdxTextAlbum::kMessage] = info.m_description;
    album.m_genreCode = static_cast<DWORD>(info.m_cdTextValue);
    toc.m_albums.Add(album);
  }
  CCdxSession session;
  session.m_type = info.m_sessionType;
  CCdxTrack track;
  track.m_mode = info.m_mode;
  track.m_blockType = info.m_blockType;
  track.m_start = 0;
  track.m_length = track.m_size = info.m_lengthBlocks + 150;
  track.m_preGap = info.m_leadBlocks < 150 ? 150 - info.m_leadBlocks : 0;
  track.m_endMargin = 0;
  track.m_indexes.RemoveAll();
  track.m_indexes.Add(150);
  track.m_indexes.Add(info.m_lengthBlocks);
  track.m_control = info.m_mode == 0 ? 0 : 4;
  if (!info.m_title.IsEmpty() || !info.m_artist.IsEmpty()) {
    CCdxTextTrack text;
    text.m_texts[CCdxTextTrack::kTitle] = info.m_title;
    text.m_texts[CCdxTextTrack::kPerformer] = info.m_artist;
    text.m_texts[CCdxTextTrack::kMessage] = info.m_description;
    text.m_words[2] = static_cast<DWORD>(info.m_cdTextValue);
    track.m_cdText.Add(text);
  }
  track.m_codec = static_cast<DWORD>(info.m_kind);
  track.m_avInfo = info.m_avInfo;
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  toc.m_capacity = track.m_length;
  m_data->m_medium.SetSize(toc.m_capacity);
  m_data->m_medium.SetType(toc.m_capacity > kCdCapacity && toc.IsDVDCompatible() ? CDX_MEDIUM_DVDRW_SEQ
                                                                                 : CDX_MEDIUM_CDRW);
  return TRUE;
}

// A headerless track file read raw, by its name: ".iso" holds 2,048-byte
// Mode 1 blocks; ".bin" holds 2,352-byte blocks, raw data sectors when it
// begins with a sync pattern (the mode from their header), else audio
// unless its length is a whole number of 2,048-byte blocks only.
BOOL CCDImage::MountRawTrackFile(CCdxMedium& medium) {
  ULONGLONG length = 0;
  BYTE head[16] = {};
  UINT got = 0;
  try {
    length = m_data->m_file.GetLength64();
    m_data->m_file.Seek64(0, CFile::begin);
    got = m_data->m_file.Read64(head, sizeof(head));
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  int type = CDX_BLOCK_2048;
  DWORD mode = 1;
  if (RawTrackName(medium.GetName()) == RawBin) {
    static const BYTE kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    type = CDX_BLOCK_2352;
    if (got == sizeof(head) && std::memcmp(head, kSync, 12) == 0 && (head[15] == 1 || head[15] == 2)) {
      mode = head[15];
    } else if (length % 2352 != 0 && length % 2048 == 0) {
      type = CDX_BLOCK_2048;
    } else {
      mode = 0;
    }
  }
  const DWORD size = CdxBlockSizeFromType(type);
  // A data track is whole blocks: a file that ends inside a block (an image
  // cut short) is no track. Audio may end inside its last frame.
  if (length == 0 || (mode != 0 && length % size != 0)) {
    Event(2, 5, kCdxMsgNotThisImage, medium.GetName());
    return FALSE;
  }
  Event(1, 5, kCdxMsgUnknownTrackFile, medium.GetName());
  const DWORD blocks = static_cast<DWORD>((length + size - 1) / size);
  m_data->m_base = 0;
  m_data->m_stored = length;
  m_data->m_medium.SetName(medium.GetName(), TRUE);
  CCdxTOC& toc = m_data->m_toc;
  toc.Clear();
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = mode == 0 ? 0 : mode == 2 ? 2 : 1;
  CCdxTrack track;
  track.m_mode = mode;
  track.m_blockType = static_cast<DWORD>(type);
  track.m_start = 0;
  track.m_length = track.m_size = blocks + 150;
  track.m_preGap = 150;
  track.m_endMargin = 0;
  track.m_indexes.RemoveAll();
  track.m_indexes.Add(150);
  track.m_indexes.Add(blocks);
  track.m_control = mode == 0 ? 0 : 4;
  track.m_codec = 0xFFFFFFFFu;
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  toc.m_capacity = blocks + 150;
  m_data->m_medium.SetSize(toc.m_capacity);
  m_data->m_medium.SetType(toc.m_capacity > kCdCapacity && toc.IsDVDCompatible() ? CDX_MEDIUM_DVDRW_SEQ
                                                                                 : CDX_MEDIUM_CDRW);
  return TRUE;
}

BOOL CCDImage::MountImageRecord(BOOL mount, BOOL newEngine, CCdxMedium& medium) {
  CCdpImageData* record = medium.GetDataBase();
  if (!mount) {
    if (m_data != nullptr) record = m_data->m_medium.GetDataBase();
    if (record != nullptr && record->GetEngine() != nullptr) {
      if (m_engineRunning) record->GetEngine()->Stop(TRUE);
      m_engineRunning = FALSE;
      delete record->GetEngine();
      record->SetEngine(nullptr);
    }
    return TRUE;
  }
  if (record == nullptr) return FALSE;
  DWORD size;
  if (newEngine) {
    int result = 0;
    auto* engine = new CCdp(m_abort, *record, result);
    if (result != 0) {
      delete engine;
      Event(2, 5, kCdxMsgEngineBase + static_cast<DWORD>(result));
      return FALSE;
    }
    // What makes the production fail (the item, the file and why) goes to
    // this recorder's log along with the recorder's own events.
    engine->SetLog(m_log);
    if (record->GetEngine() != nullptr) delete record->GetEngine();
    record->SetEngine(engine);
    size = engine->Size();
  } else if (record->GetEngine() != nullptr) {
    size = record->GetEngine()->Size();
  } else {
    size = record->GetFileSystemInterface() != nullptr ? record->GetFileSystemInterface()->Size() : 0xFFFFFFFFu;
  }
  if (size == 0xFFFFFFFFu) {
    MountImageRecord(FALSE, FALSE, medium);
    return FALSE;
  }
  m_data->m_medium = medium;
  CCdxTOC& toc = m_data->m_toc;
  toc.Clear();
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  if (size != 0) {
    toc.m_title = record->m_volumeId;
    const BOOL xa = (record->m_flags & CDP_FLAG_XA) != 0;
    session.m_type = (record->m_flags & CDP_FLAG_UDF) ? 1 : (xa ? 2 : 1);
    CCdxTrack track;
    track.m_mode = xa ? 2 : 1;
    track.m_blockType = xa ? CDX_BLOCK_2336 : CDX_BLOCK_2048;
    track.m_start = record->m_startAddress;
    track.m_length = track.m_size = size + 150;
    track.m_preGap = 150;
    track.m_endMargin = 0;
    track.m_indexes.RemoveAll();
    track.m_indexes.Add(150);
    track.m_indexes.Add(size);
    track.m_control = 4;
    session.m_tracks.Add(track);
    toc.m_capacity = size + 150;
  } else {
    session.m_type = 4;
    toc.m_capacity = record->m_capacity;
  }
  toc.m_sessions.Add(session);
  return TRUE;
}

BOOL CCDImage::CreateBlankImage(LPCSTR name, DWORD type, DWORD capacity) {
  if (type != 0) {
    const DWORD most = (type & CDX_MEDIUM_DVD) ? kDvdCapacity : kCdCapacity;
    capacity = std::min(capacity, most);
  } else if (capacity == 0xFFFFFFFFu) {
    capacity = kCdCapacity;
    type = CDX_MEDIUM_CDRW;
  } else {
    type = CDX_MEDIUM_CDRW;
    if (capacity > kCdCapacity) {
      type = CDX_MEDIUM_DVDRW_SEQ;
      capacity = std::min(capacity, kDvdCapacity);
    }
  }
  const ULONGLONG free = CdxGetDiskFreeKB(name) * 1024ull / ((type & CDX_MEDIUM_DVD) ? 2048 : 2448);
  if (free < capacity) capacity = static_cast<DWORD>(free);
  m_data->m_base = m_data->m_stored = 0;
  m_data->m_lastSession = m_data->m_lastTrack = -1;
  m_data->m_medium.SetName(name, TRUE);
  m_data->m_medium.SetSize(capacity);
  m_data->m_medium.SetType(type);
  CCdxTOC& toc = m_data->m_toc;
  toc.Clear();
  toc.m_capacity = capacity;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = 4;
  toc.m_sessions.Add(session);
  // A blank medium: one open session, state 0 (also after an erase, which
  // does not go through the mount's identity step).
  m_data->m_medium.SetState(ComputeIdentity(toc));
  return TRUE;
}

LONG CCDImage::ComputeIdentity(const CCdxTOC& toc) {
  if (toc.SessionTot() == 0) return -1;
  if (toc.TrackTot() == 0) return toc.SessionGet(0).m_type == 4 ? 0 : -1;
  std::vector<BYTE> list;
  DWORD number = toc.m_firstTrack;
  DWORD end = 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      const CCdxTrack& track = session.TrackGet(t);
      BYTE d[8] = {};
      d[1] = track.m_mode == 0 ? 0x10 : 0x14;
      d[2] = static_cast<BYTE>(number++);
      const DWORD first = track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
      const DWORD address = track.m_start + first - 150;
      win32::PutBe32(d + 4, address);
      list.insert(list.end(), d, d + 8);
      end = track.m_start + track.m_length;
    }
    if (s + 1 < toc.SessionTot() && toc.SessionGet(s + 1).m_type == 4) break;
  }
  BYTE out[8] = {0, 0x14, 0xAA, 0, 0, 0, 0, 0};
  const DWORD address = end - 150;
  win32::PutBe32(out + 4, address);
  list.insert(list.end(), out, out + 8);
  return CCdxRawCoder::DiscIdentity(list.data(), static_cast<DWORD>(list.size() / 8));
}

void CCDImage::FinishMount(CCdxMedium& medium) {
  const LONG state = ComputeIdentity(m_data->m_toc);
  m_data->m_medium.SetState(state);
  m_data->m_medium.SetErasable(TRUE);
  medium.SetState(state);
  medium.SetErasable(TRUE);
  medium.SetType(m_data->m_medium.GetMediumType());
  DWORD handle = Link(m_data);
  medium.Object(TRUE, handle);
  m_data->m_medium.Object(TRUE, handle);
  m_data->m_lastSession = m_data->m_lastTrack = -1;
  for (DWORD s = 0; s < m_data->m_toc.SessionTot(); ++s) {
    CCdxSession& session = m_data->m_toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      track.m_medium = m_data->m_medium;
      if (!(track.m_flags & kTrackNotStored)) {
        m_data->m_lastSession = static_cast<LONG>(s);
        m_data->m_lastTrack = static_cast<LONG>(t);
      }
    }
  }
}

void CCDImage::FailMount(CCdxMedium& medium) {
  medium.SetState(-1);
  medium.SetErasable(TRUE);
  DWORD none = 0xFFFFFFFFu;
  medium.Object(TRUE, none);
  ReleaseData();
}

void CCDImage::ReleaseData() {
  if (m_data == nullptr) return;
  if (m_data->m_medium.IsDataBase()) MountImageRecord(FALSE, FALSE, m_data->m_medium);
  Unlink(m_data);
  delete m_data;
  m_data = nullptr;
}

BOOL CCDImage::MediumRelease(LONG eject) {
  if (eject == -1) {
    // Only forgotten: the medium data stays, linked from its medium, for a
    // later mount with -1 (or until ReleaseKept).
    if (m_data != nullptr) {
      std::lock_guard<std::mutex> lock(g_linkLock);
      m_data->m_kept = TRUE;
    }
    m_data = nullptr;
    return TRUE;
  }
  ReleaseData();
  return TRUE;
}

BOOL CCDImage::ReleaseKept(CCdxMedium& medium) {
  DWORD handle = 0xFFFFFFFFu;
  medium.Object(FALSE, handle);
  CCdxMediumData* data = UnlinkKept(handle);
  if (data == nullptr) return FALSE;
  // An image record's engine was made for this medium data.
  CCdpImageData* record = data->m_medium.IsDataBase() ? data->m_medium.GetDataBase() : nullptr;
  if (record != nullptr && record->GetEngine() != nullptr) {
    delete record->GetEngine();
    record->SetEngine(nullptr);
  }
  delete data;
  DWORD none = 0xFFFFFFFFu;
  medium.Object(TRUE, none);
  return TRUE;
}

BOOL CCDImage::MediumRelease(CCdxActiveCluster*) {
  ReleaseData();
  return TRUE;
}

BOOL CCDImage::MediumGet(CCdxMedium& medium) {
  medium.Clear();
  if (m_data == nullptr) return FALSE;
  medium = m_data->m_medium;
  return TRUE;
}

BOOL CCDImage::TOCRead(CCdxTOC& toc, DWORD flags) {
  if (m_data == nullptr) return FALSE;
  toc = m_data->m_toc;
  toc.m_medium = m_data->m_medium;
  if ((flags & 0x08) && toc.CDTextIsAvailable()) toc.CDTextDecode();
  if (flags & 0x800) {
    for (DWORD s = 0; s < toc.SessionTot(); ++s)
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
        CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
        track.m_readAhead = track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
      }
  }
  return TRUE;
}

// ---- reading ---------------------------------------------------------------------

BOOL CCDImage::PositionFile(DWORD address) {
  const DWORD position = (address > m_dataStart && address < m_dataEnd) ? address : m_dataStart;
  const LONGLONG blocks = static_cast<LONGLONG>(position) - static_cast<LONGLONG>(m_track.m_preGap) -
                          static_cast<LONGLONG>(m_track.m_start);
  try {
    if (m_data->m_codec != nullptr) {
      const LONGLONG block = static_cast<LONGLONG>(m_trackOffset / m_storedSize) + blocks;
      if (block < 0 || !m_data->m_codec->Seek(static_cast<DWORD>(block)))
        AfxThrowFileException(CFileException::badSeek);
    } else {
      m_data->m_file.Seek64(static_cast<LONGLONG>(m_trackOffset) + blocks * m_storedSize, CFile::begin);
    }
  } catch (CException* e) {
    e->Delete();
    Event(2, 5, kCdxMsgSeekFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  return TRUE;
}

BOOL CCDImage::TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) {
  if (m_data == nullptr) return FALSE;
  const int type = NormalType(block);
  if (m_data->m_medium.IsDataBase()) {
    CCdp* engine = m_data->m_medium.GetDataBase()->GetEngine();
    if (engine == nullptr) return FALSE;
    if (begin) {
      m_track = track;
      m_flags = flags;
      m_blockType = type;
      m_blockSize = CdxBlockSizeFromType(type);
      m_current = track.m_start;
      m_dataStart = track.m_start + track.m_preGap;
      m_dataEnd = track.m_start + track.m_length - track.m_endMargin;
      DWORD size = m_blockSize;
      DWORD offset = UserDataOffset(track.m_mode, m_blockSize);
      const DWORD m = std::max(m_info.m_BlocksMax, kEngineBatchBlocks);
      // A ring of four batches: the producer fills the next ones while the
      // recorder takes one.
      const int result = engine->Start(size, offset, 4 * 2448 * m, 2448 * m, THREAD_PRIORITY_NORMAL);
      if (result != 0) {
        Event(2, 5, kCdxMsgEngineBase + static_cast<DWORD>(result));
        return FALSE;
      }
      m_engineRunning = TRUE;
      return TRUE;
    }
    m_engineRunning = FALSE;
    const int result = engine->Stop(FALSE);
    // Once every block of the track was delivered, the producer may still be
    // on its way out when the stop closes the ring; what was read is whole.
    if (result != 0 && m_current < m_dataEnd) {
      Event(2, 5, kCdxMsgEngineBase + static_cast<DWORD>(result));
      return FALSE;
    }
    return TRUE;
  }
  if (!begin) return TRUE;
  m_track = track;
  m_flags = flags;
  m_blockType = type;
  m_blockSize = CdxBlockSizeFromType(type);
  m_storedType = static_cast<int>(track.m_blockType);
  m_storedSize = CdxBlockSizeFromType(m_storedType);
  if (m_blockSize == 0 || m_storedSize == 0) return FALSE;
  m_zeroEdc = (track.m_flags & 0x0F) == 1;
  m_current = track.m_start + static_cast<DWORD>(track.m_readStart);
  const DWORD gap = (m_writer && m_method == CdxWriteVerify && track.m_indexes.GetSize() > 0) ? track.m_indexes[0]
                                                                                              : track.m_preGap;
  m_dataStart = track.m_start + gap;
  if (track.m_readAhead != 0 && m_current + track.m_readAhead > m_dataStart)
    m_dataStart = m_current + track.m_readAhead;
  m_dataEnd = track.m_start + track.m_length - track.m_endMargin;
  // Offset of the track's data: the stored tracks before it.
  m_trackOffset = m_data->m_base;
  for (DWORD s = 0; s < m_data->m_toc.SessionTot(); ++s) {
    const CCdxSession& session = m_data->m_toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      if (s > track.m_sourceSession || (s == track.m_sourceSession && t >= track.m_sourcePosition)) break;
      m_trackOffset += CCdxNativeImage::TrackStoredBytes(session.TrackGet(t));
    }
  }
  return PositionFile(m_current);
}

BOOL CCDImage::EngineBlocksRead(BYTE* buffer, DWORD count) {
  CCdp* engine = m_data->m_medium.GetDataBase()->GetEngine();
  const int mode = static_cast<int>(m_track.m_mode);
  DWORD done = 0;
  while (done < count) {
    BYTE* out = buffer + static_cast<size_t>(done) * m_blockSize;
    const DWORD address = m_current + done;
    if (address < m_dataStart || address >= m_dataEnd) {
      const DWORD n = address < m_dataStart ? std::min(count - done, m_dataStart - address) : count - done;
      m_coder.BuildEmptyBlocks(out, mode, m_blockType, static_cast<LONG>(address), n, FALSE, FALSE);
      done += n;
      continue;
    }
    const DWORD most = std::max(m_info.m_BlocksMax, kEngineBatchBlocks);
    const DWORD n = std::min({count - done, m_dataEnd - address, most});
    const BYTE* data = engine->BufferGet(n);
    if (data == nullptr) return FALSE;
    std::memcpy(out, data, static_cast<size_t>(n) * m_blockSize);
    if (!engine->BufferRelease()) return FALSE;
    CodeRawBlocks(out, mode, address, n);
    done += n;
  }
  return TRUE;
}

CCdxCodingPool& CCDImage::CodingPool() {
  if (!m_pool) m_pool = std::make_unique<CCdxCodingPool>();
  return *m_pool;
}

// Completes blocks of an image record (user data in place) into the
// delivered raw or 2,336-byte form; long raw runs on several threads.
void CCDImage::CodeRawBlocks(BYTE* out, int mode, DWORD address, DWORD count) {
  if (m_blockSize > 2351) {
    const DWORD parts = count >= 2 * kLeastPerPart ? CodingPool().Parts(count, kLeastPerPart) : 1;
    if (parts == 1) {
      m_coder.BuildRawBlocks(out, mode, m_blockType, static_cast<LONG>(address), count, FALSE);
      return;
    }
    const size_t size = m_blockSize;
    const int type = m_blockType;
    CodingPool().Run(count, parts, [&](DWORD, DWORD first, DWORD n, CCdxRawCoder& coder) {
      coder.BuildRawBlocks(out + first * size, mode, type, static_cast<LONG>(address + first), n, FALSE);
    });
  } else if (m_blockSize == 2336) {
    m_coder.CompleteBlocks(out, mode, m_blockType, static_cast<LONG>(address), count, FALSE);
  }
}

// Reads `count` stored blocks at the file position and delivers them in
// the asked form. Blocks stored as delivered, or narrower ones that the
// conversion widens in place, are read straight into the caller's buffer;
// only wider stored blocks pass through the scratch buffer. A long run to
// be coded raw is read part by part, each part at its own place in the
// buffer, and the parts are coded on several threads.
BOOL CCDImage::ReadStoredBlocks(BYTE* out, DWORD address, DWORD count) {
  const int mode = static_cast<int>(m_track.m_mode);
  const bool convert = m_storedType != m_blockType;
  const bool direct = m_storedSize <= m_blockSize;
  const bool rawCoding = convert && (m_storedSize == 2048 || m_storedSize == 2336) && m_blockSize >= 2352;
  const DWORD parts = rawCoding && count >= 2 * kLeastPerPart ? CodingPool().Parts(count, kLeastPerPart) : 1;
  const size_t want = static_cast<size_t>(count) * m_storedSize;
  if (!direct && m_scratch.size() < want) m_scratch.resize(want);
  BYTE* stored = direct ? out : m_scratch.data();
  bool shortRead = false;
  for (DWORD part = 0; part < parts; ++part) {
    const DWORD first = CCdxCodingPool::PartStart(count, parts, part);
    const DWORD end = CCdxCodingPool::PartStart(count, parts, part + 1);
    BYTE* at = stored + static_cast<size_t>(first) * m_blockSize;  // first is 0 unless direct
    const size_t bytes = static_cast<size_t>(end - first) * m_storedSize;
    size_t got = 0;
    if (!shortRead) {
      try {
        if (m_data->m_codec != nullptr) got = m_data->m_codec->Read(at, static_cast<DWORD>(bytes)) ? bytes : 0;
        else got = m_data->m_file.Read64(at, static_cast<UINT>(bytes));
      } catch (CException* e) {
        e->Delete();
        got = 0;
      }
    }
    if (got < bytes) {
      shortRead = true;
      std::memset(at + got, 0, bytes - got);  // a short last block
    }
  }
  if (shortRead && address + count != m_dataEnd) {
    Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  if (parts > 1) {
    const size_t size = m_blockSize;
    const int from = m_storedType, to = m_blockType;
    CodingPool().Run(count, parts, [&](DWORD, DWORD first, DWORD n, CCdxRawCoder& coder) {
      int qFormat = 0;  // no sub-channel is converted on this path
      coder.ConvertBlocks(out + first * size, mode, from, to, static_cast<LONG>(address + first), n, qFormat);
    });
    return TRUE;
  }
  if (convert &&
      !m_coder.ConvertBlocks(stored, mode, m_storedType, m_blockType, static_cast<LONG>(address), count, m_qFormat)) {
    Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  if (!direct) std::memcpy(out, stored, static_cast<size_t>(count) * m_blockSize);
  return TRUE;
}

BOOL CCDImage::BlocksRead(BYTE*& buffer, DWORD& count) {
  if (buffer == reinterpret_cast<BYTE*>(static_cast<uintptr_t>(-1))) return TRUE;
  if (m_data == nullptr || buffer == nullptr) return FALSE;
  if (m_data->m_medium.IsDataBase()) {
    if (!EngineBlocksRead(buffer, count)) return FALSE;
    m_current += count;
    return TRUE;
  }
  const int mode = static_cast<int>(m_track.m_mode);
  DWORD done = 0;
  while (done < count) {
    BYTE* out = buffer + static_cast<size_t>(done) * m_blockSize;
    const DWORD address = m_current + done;
    if (address < m_dataStart || address >= m_dataEnd) {
      const DWORD n = address < m_dataStart ? std::min(count - done, m_dataStart - address) : count - done;
      m_coder.BuildEmptyBlocks(out, mode, m_blockType, static_cast<LONG>(address), n, m_zeroEdc, FALSE);
      done += n;
      continue;
    }
    const DWORD n = std::min(count - done, m_dataEnd - address);
    if (!ReadStoredBlocks(out, address, n)) return FALSE;
    done += n;
  }
  m_current += count;
  return TRUE;
}

BOOL CCDImage::BlocksReadAt(BYTE* buffer, DWORD address, DWORD count) {
  if (buffer == reinterpret_cast<BYTE*>(static_cast<uintptr_t>(-1))) return TRUE;
  if (m_data == nullptr) return FALSE;
  if (address != 0xFFFFFFFFu && address != m_current && !m_data->m_medium.IsDataBase()) {
    m_current = address;
    if (!PositionFile(address)) return FALSE;
  }
  return BlocksRead(buffer, count);
}

BOOL CCDImage::TrackReadOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock block) {
  if (m_data == nullptr || session >= toc.SessionTot() || track >= toc.SessionGet(session).TrackTot() ||
      m_data->m_medium.IsDataBase()) {
    Event(2, 5, kCdxMsgTrackRange);
    return FALSE;
  }
  return TrackRead(TRUE, toc.SessionGet(session).TrackGet(track), block, std::min<DWORD>(speed & 0xFFFF, 80) | 0x4000);
}

BOOL CCDImage::TrackReadClose(DWORD) {
  return TrackRead(FALSE, m_track, static_cast<ECdxCDBlock>(m_blockType), 0x4050);
}

// ---- writing -----------------------------------------------------------------------

BOOL CCDImage::DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void*, DWORD jobFlags, CCdxActiveCluster& units) {
  if ((m_flags & kFlagTrackFile) && toc.TrackTot() > 1) m_flags &= ~kFlagTrackFile;
  if (m_data == nullptr) return FALSE;
  if (begin) {
    m_success = FALSE;
    m_outsideMarked = FALSE;
    m_method = method;
    // The read-back pass succeeds unless a comparison fails; leaving the
    // flag clear would report a verified image as failed.
    if (method == CdxWriteVerify) {
      m_success = TRUE;
      return TRUE;
    }
    m_data->m_toc = toc;
    m_flags = jobFlags;
    if ((m_flags & kFlagTrackFile) && toc.TrackTot() > 1) m_flags &= ~kFlagTrackFile;
    try {
      if (!(m_flags & kFlagTrackFile)) {
        m_data->m_file.SetLength64(m_data->m_stored);
        m_writePosition = m_data->m_file.SeekToEnd64();
      } else {
        m_data->m_file.SetLength64(0);
        m_data->m_file.SeekToBegin64();
        m_writePosition = 0;
      }
      m_writeBackFrom = m_waitFrom = m_writePosition;
      m_writeBack = TRUE;
      m_kernelCopy = TRUE;
    } catch (CException* e) {
      e->Delete();
      Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
      return FALSE;
    }
    m_success = TRUE;
    return TRUE;
  }
  units = CCdxActiveCluster();
  if (m_success) units.ActivateUnit(0);
  if (method == CdxWriteVerify) return TRUE;
  ULONGLONG stored = 0;
  LayoutWrittenImage((m_flags & kFlagTrackFile) && !(m_flags & kFlagNoIndexPregap), stored);
  if (m_flags & kFlagTrackFile) {
    if (!FlushWrittenImage()) {
      units = CCdxActiveCluster();
      return FALSE;
    }
    return m_success;
  }
  CString source;
  m_info.Name(source, TRUE, FALSE);
  try {
    m_data->m_stored = (m_flags & kFlagOpenEnd) ? m_data->m_file.GetLength64() : stored;
  } catch (CException* e) {
    e->Delete();
  }
  if (!CCdxNativeImage::WriteLayout(m_data->m_file, m_data->m_toc, m_data->m_stored, m_log, source) ||
      !FlushWrittenImage()) {
    units = CCdxActiveCluster();
    return FALSE;
  }
  return TRUE;
}

// The one flush of a written image, when the job ends (fdatasync: the data
// and the file's size; most of it is already on its way, see Written). It
// does not depend on what this handle saw written: a track file's codec
// writes through a handle of its own on the same file.
BOOL CCDImage::FlushWrittenImage() {
  try {
    m_data->m_file.FlushData();
  } catch (CException* e) {
    e->Delete();
    Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  return TRUE;
}

// Counts bytes written at the image position. Every few MiB the write-back
// of the window just written is started, and the window before it is waited
// for: the dirty part of the image stays small, the disk works while the
// copy goes on, and the flush at the end finds little left.
void CCDImage::Written(ULONGLONG bytes) {
  m_writePosition += bytes;
  if (!m_writeBack || m_writePosition - m_writeBackFrom < kWriteBackWindow) return;
  CFile64& file = m_data->m_file;
  if (!file.StartWriteBack(m_writeBackFrom, m_writePosition - m_writeBackFrom, FALSE)) {
    m_writeBack = FALSE;  // not offered here; the final flush does it all
    return;
  }
  if (m_writeBackFrom > m_waitFrom) file.StartWriteBack(m_waitFrom, m_writeBackFrom - m_waitFrom, TRUE);
  m_waitFrom = m_writeBackFrom;
  m_writeBackFrom = m_writePosition;
}

DWORD CCDImage::BlocksCopyFrom(CCDImage& source, DWORD blocks) {
  if (!m_kernelCopy || m_data == nullptr || source.m_data == nullptr || !source.m_data->m_fileOpen ||
      !PassThrough(m_data->m_codec) || !PassThrough(source.m_data->m_codec) || source.m_data->m_medium.IsDataBase() ||
      m_method == CdxWriteVerify || GetCallback() != nullptr)
    return 0;
  // The source hands its stored blocks over unchanged, in the size this
  // track stores.
  if (source.m_storedType != source.m_blockType || source.m_blockSize != m_storedSize) return 0;
  // Both stand inside their data: no gap to build on one side or to drop on
  // the other.
  const DWORD from = source.m_current;
  if (from < source.m_dataStart || from >= source.m_dataEnd || m_current < m_dataStart || m_current >= m_dataEnd)
    return 0;
  const ULONGLONG size = m_storedSize;
  // A window at a time, so that its write-back starts while the next one
  // is copied.
  const DWORD window = static_cast<DWORD>(kWriteBackWindow / size);
  DWORD n = std::min({blocks, source.m_dataEnd - from, m_dataEnd - m_current, window});
  CFile64& in = source.m_data->m_file;
  CFile64& out = m_data->m_file;
  ULONGLONG inStart = 0;
  try {
    inStart = in.GetPosition64();
    // Only whole blocks the source file holds, up to the end of the data
    // its codec reads; a short last block is read and padded by the
    // ordinary way.
    ULONGLONG end = in.GetLength64();
    if (const CCdxTrackCodec* codec = source.m_data->m_codec)
      end = std::min(end, codec->Info().m_dataOffset + codec->Info().m_dataLength);
    const ULONGLONG whole = end > inStart ? (end - inStart) / size : 0;
    if (whole < n) n = static_cast<DWORD>(whole);
  } catch (CException* e) {
    e->Delete();
    return 0;
  }
  if (n == 0) return 0;
  const ULONGLONG outStart = m_writePosition;
  BOOL unsupported = FALSE;
  ULONGLONG done = 0;
  try {
    done = out.CopyFrom(in, static_cast<ULONGLONG>(n) * size, &unsupported);
  } catch (CException* e) {
    // The ordinary way reports the failure where it happens.
    e->Delete();
    unsupported = TRUE;
  }
  if (unsupported) m_kernelCopy = FALSE;
  const DWORD copied = static_cast<DWORD>(done / size);
  if (static_cast<ULONGLONG>(copied) * size != done || unsupported) {
    // A part block (the source shrank meanwhile) or a failed copy: both go
    // back to the last whole block, and the ordinary way takes it from
    // there.
    try {
      in.Seek64(static_cast<LONGLONG>(inStart + copied * size), CFile::begin);
      out.Seek64(static_cast<LONGLONG>(outStart + copied * size), CFile::begin);
    } catch (CException* e) {
      e->Delete();
      m_success = FALSE;
      Event(2, 5, kCdxMsgSeekFailed, m_data->m_medium.GetName());
      return 0;
    }
    m_kernelCopy = FALSE;
  }
  source.m_current += copied;
  m_current += copied;
  Written(static_cast<ULONGLONG>(copied) * size);
  // A codec keeps its own read position: it is set to where the copy ended.
  if (copied != 0 && source.m_data->m_codec != nullptr && !source.PositionFile(source.m_current)) {
    m_kernelCopy = FALSE;
    m_success = FALSE;
  }
  return copied;
}

BOOL CCDImage::SessionWrite(BOOL begin, DWORD session) {
  if (!begin) return TRUE;
  if (m_data == nullptr || session >= m_data->m_toc.SessionTot()) return FALSE;
  m_session = session;
  m_sessionAddress = m_data->m_toc.SessionAddress(session);
  m_current = m_sessionAddress;
  m_2368 = (m_flags & 0x100000) != 0;
  m_raw = (m_method == CdxWriteDAO || m_method == CdxWriteVerify) && (m_flags & 0x200);
  m_subAudio = m_method == CdxWriteDAO && (m_flags & 0x400);
  m_subData = m_method == CdxWriteDAO && (m_flags & 0x800);
  return TRUE;
}

int CCDImage::ChooseWriteBlockType(const CCdxTrack& track) const {
  const int byMode = track.m_mode == 0 ? CDX_BLOCK_2352 : (track.m_mode == 1 ? CDX_BLOCK_2048 : CDX_BLOCK_2336);
  if (m_method == CdxWriteVerify) return byMode;
  const BOOL sub = track.m_mode == 0 ? m_subAudio : m_subData;
  if (sub) return CDX_BLOCK_2448;
  if (m_2368) return CDX_BLOCK_2368;
  return m_raw ? CDX_BLOCK_2352 : byMode;
}

BOOL CCDImage::TrackWrite(BOOL begin, DWORD n, ECdxCDBlock* block) {
  if (m_data == nullptr || m_session >= m_data->m_toc.SessionTot()) return FALSE;
  CCdxSession& session = m_data->m_toc.SessionGet(m_session);
  if (n >= session.TrackTot()) return FALSE;
  CCdxTrack& track = session.TrackGet(n);
  if (begin) {
    m_trackIndex = n;
    m_trackAddress = m_data->m_toc.TrackAddress(m_session, n);
    m_writeTrack = &track;
    m_storedType = ChooseWriteBlockType(track);
    m_storedSize = CdxBlockSizeFromType(m_storedType);
    if (block != nullptr) *block = static_cast<ECdxCDBlock>(m_storedType);
    if (m_method == CdxWriteVerify) return TrackRead(TRUE, track, static_cast<ECdxCDBlock>(m_storedType), 0);
    if (!m_outsideMarked) {
      m_outsideMarked = TRUE;
      for (DWORD s = 0; s <= m_session; ++s) {
        CCdxSession& ses = m_data->m_toc.SessionGet(s);
        const DWORD last = s == m_session ? n : ses.TrackTot();
        for (DWORD t = 0; t < last; ++t) {
          const bool beyond = m_data->m_lastSession < 0 || static_cast<LONG>(s) > m_data->m_lastSession ||
                              (static_cast<LONG>(s) == m_data->m_lastSession &&
                               static_cast<LONG>(t) > m_data->m_lastTrack);
          if (beyond) ses.TrackGet(t).m_flags |= kTrackNotStored;
        }
      }
    }
    m_current = m_dataStart = m_trackAddress;
    m_dataEnd = (m_flags & kFlagOpenEnd) ? 0xFFFFFFFFu : m_trackAddress + track.m_size;
    if ((m_flags & kFlagTrackFile) && !(m_flags & kFlagNoIndexPregap))
      m_dataStart = m_trackAddress + (track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0);
    if (m_flags & kFlagTrackFile) return OpenTrackFileCodec(track);
    return TRUE;
  }
  if ((m_flags & kFlagTrackFile) && m_data->m_codec != nullptr) {
    // The codec finishes the file (headers, tags, the last sub-code).
    delete m_data->m_codec;
    m_data->m_codec = nullptr;
  }
  if (m_method == CdxWriteVerify) return TrackRead(FALSE, track, static_cast<ECdxCDBlock>(m_storedType), 0);
  if (m_current >= m_trackAddress + track.m_size) {
    track.m_processing = 0;
    track.m_blockType = static_cast<DWORD>(m_storedType);
  } else if (m_current > m_dataStart) {
    track.m_size = m_current - m_trackAddress;
    track.m_processing = 0;
    track.m_blockType = static_cast<DWORD>(m_storedType);
  }
  return TRUE;
}

BOOL CCDImage::BlocksWrite(BYTE* buffer, DWORD count) {
  if (m_data == nullptr || buffer == nullptr) return FALSE;
  const DWORD from = std::max(m_current, m_dataStart);
  const DWORD to = m_dataEnd == 0xFFFFFFFFu ? m_current + count : std::min(m_current + count, m_dataEnd);
  if (to > from) {
    const BYTE* first = buffer + static_cast<size_t>(from - m_current) * m_storedSize;
    const DWORD n = to - from;
    if (m_method == CdxWriteVerify) {
      // Read back the same blocks of the stored image and compare.
      const DWORD start = m_current;
      if (static_cast<size_t>(n) * m_storedSize > m_scratchVerify.size())
        m_scratchVerify.resize(static_cast<size_t>(n) * m_storedSize);
      BYTE* read = m_scratchVerify.data();
      DWORD got = n;
      m_current = from;
      const BOOL ok = (from == start || PositionFile(from)) && BlocksRead(read, got);
      m_current = start;
      if (!ok) {
        m_success = FALSE;
        return FALSE;
      }
      DWORD equal = 0;
      if (!m_coder.CompareBlocks(first, read, static_cast<int>(m_writeTrack->m_mode), m_storedType, n, equal)) {
        CString address;
        address.Format("%lu", static_cast<unsigned long>(from + equal));
        Event(2, 5, kCdxMsgReadBackDiffers, address);
        m_success = FALSE;
        return FALSE;
      }
    } else {
      if (GetCallback() != nullptr) GetCallback()->BlocksWritten(from, first, n);
      const size_t bytes = static_cast<size_t>(n) * m_storedSize;
      try {
        // A codec that cannot store the blocks fails the track as a write
        // failure would: audio must not go missing from the file unnoticed.
        if (m_data->m_codec != nullptr) {
          if (!m_data->m_codec->Write(const_cast<BYTE*>(first), static_cast<DWORD>(bytes)))
            AfxThrowFileException(CFileException::diskFull);
        } else {
          m_data->m_file.Write64(first, static_cast<UINT>(bytes));
        }
      } catch (CException* e) {
        e->Delete();
        Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
        m_success = FALSE;
        return FALSE;
      }
      Written(bytes);
    }
  }
  m_current += count;
  return TRUE;
}

// A plain track file is written through an encoding codec described by the
// track: its kind (audio in 2,352-byte blocks is WAV when it has none), its
// stream information and its CD-Text.
BOOL CCDImage::OpenTrackFileCodec(const CCdxTrack& track) {
  delete m_data->m_codec;
  m_data->m_codec = nullptr;
  CTrackInfo info;
  info.m_sessionType = m_data->m_toc.SessionGet(m_session).m_type;
  info.m_mode = track.m_mode;
  info.m_blockType = static_cast<DWORD>(m_storedType);
  info.m_kind = static_cast<LONG>(track.m_codec);
  if (info.m_kind == CdxTrackRaw && track.m_mode == 0 && m_storedType == CDX_BLOCK_2352) info.m_kind = CdxTrackWav;
  info.m_avInfo = track.m_avInfo;
  if (track.m_cdText.GetSize() > 0) {
    const CCdxTextTrack& text = track.m_cdText[0];
    info.m_title = text.m_texts[CCdxTextTrack::kTitle];
    info.m_artist = text.m_texts[CCdxTextTrack::kPerformer];
    info.m_description = text.m_texts[CCdxTextTrack::kMessage];
    info.m_cdTextValue = static_cast<LONG>(text.m_words[2]);
  }
  if (m_data->m_toc.m_albums.GetSize() > 0) {
    const CCdxTextAlbum& album = m_data->m_toc.m_albums[0];
    info.m_albumTitle = album.m_texts[CCdxTextAlbum::kTitle];
    info.m_genre = album.m_texts[CCdxTextAlbum::kGenre];
    info.m_copyright = album.m_texts[10];
    info.m_rating = album.m_texts[11];
  }
  DWORD result = 0;
  auto* codec = new CCdxTrackCodec(result, m_data->m_file, m_log, TRUE, info);
  if (result != 1) {
    delete codec;
    Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  m_data->m_codec = codec;
  return TRUE;
}

BOOL CCDImage::LayoutWrittenImage(BOOL indexPregap, ULONGLONG& stored) {
  CCdxTOC& toc = m_data->m_toc;
  stored = 0;
  DWORD address = toc.SessionTot() > 0 ? toc.SessionAddress(0) : 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      if (track.m_processing) {
        while (session.TrackTot() > t) session.m_tracks.RemoveAt(session.TrackTot() - 1);
        session.m_type = 4;
        while (toc.SessionTot() > s + 1) toc.m_sessions.RemoveAt(toc.SessionTot() - 1);
        break;
      }
      track.m_medium = m_data->m_medium;
      track.m_sourceSession = s;
      track.m_sourcePosition = t;
      track.m_endMargin = 0;
      track.m_preGap = indexPregap && track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
      track.m_start = address;
      track.m_length = track.m_size;
      track.m_readStart = 0;
      track.m_readAhead = 0;
      address += track.m_length;
      stored += CCdxNativeImage::TrackStoredBytes(track);
    }
    address += s == 0 ? 11250 : 6750;
  }
  if (toc.SessionTot() > 0 && toc.SessionGet(toc.SessionTot() - 1).m_type != 4) {
    const CCdxSession& last = toc.SessionGet(toc.SessionTot() - 1);
    if (last.TrackTot() > 0) {
      const CCdxTrack& track = last.TrackGet(last.TrackTot() - 1);
      toc.m_capacity = track.m_start + track.m_length;
    }
  }
  m_data->m_medium.SetState(ComputeIdentity(toc));
  toc.UpdateMedium(m_data->m_medium);
  return TRUE;
}

BOOL CCDImage::MediumErase(DWORD, CCdxActiveCluster& units) {
  units = CCdxActiveCluster();
  if (m_data == nullptr) return FALSE;
  try {
    m_data->m_file.SetLength64(0);
  } catch (CException* e) {
    e->Delete();
    Event(2, 5, kCdxMsgReadWriteFailed, m_data->m_medium.GetName());
    return FALSE;
  }
  const CString name = m_data->m_medium.GetName();
  const BOOL ok = CreateBlankImage(name, m_data->m_medium.GetMediumType(), m_data->m_medium.GetSize());
  if (ok) units.ActivateUnit(0);
  return ok;
}
