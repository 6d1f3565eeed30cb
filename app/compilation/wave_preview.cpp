/*
 * Plays audio from a ring of buffers through a wave-out device and, separately, maps a WAV file
 * for reading. A format has to be set before OpenDevice, which also creates the two headers that
 * StartPlayback fills and queues. The device reports each finished header to the owner window,
 * whose handler carries on from m_ringPosition. Close first has Reset take the headers back from
 * the driver and only then deletes them. The file mapping does not depend on the device and lasts
 * until the next OpenWaveFile or the destructor.
 */
#include "compilation/wave_preview.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media/msacm.h"
#include "win32/byte_order.h"

BOOL ListWaveOutDevices(std::vector<CString>& names) {
  const UINT count = waveOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSA caps{};
    // A device that fails the query is skipped, so a position in the list need not match the
    // device number.
    if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) names.push_back(CString(caps.szPname));
  }
  return count != 0;
}

CWavePreview::CWavePreview(HWND owner) : m_owner(owner) {
  for (auto& b : m_play) b.assign(kPlaybackBytes, 0);
}

CWavePreview::~CWavePreview() {
  Close();
  UnmapFile();
}

const WAVEFORMATEX* CWavePreview::Format() const {
  return m_format.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(m_format.data());
}

BOOL CWavePreview::SetFormatPreset(int) {
  m_format.clear();
  DWORD size = 0;
  // The record is written through a WAVEFORMATEX pointer, so a smaller size is refused; the format
  // then stays empty and OpenDevice fails.
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0 || size < sizeof(WAVEFORMATEX)) return FALSE;
  m_format.assign(size, 0);
  auto* f = reinterpret_cast<WAVEFORMATEX*>(m_format.data());
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = 2;
  f->nSamplesPerSec = 44100;
  f->nAvgBytesPerSec = 176400;
  f->nBlockAlign = 4;
  f->wBitsPerSample = 16;
  f->cbSize = 0;
  return TRUE;
}

BOOL CWavePreview::OpenDevice() {
  const WAVEFORMATEX* f = Format();
  if (f == nullptr) return FALSE;
  DWORD size = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0) return FALSE;
  for (auto& h : m_headers) {
    delete h;
    h = new WAVEHDR{};
  }
  WAVEFORMATEX format = *f;
  // Only the fixed part of the record is copied, so cbSize must not announce extra bytes behind
  // it.
  format.cbSize = 0;
  if (waveOutOpen(&m_out, m_device, &format, reinterpret_cast<DWORD_PTR>(m_owner), 0, CALLBACK_WINDOW) !=
      MMSYSERR_NOERROR) {
    m_out = nullptr;
    for (auto& h : m_headers) {
      delete h;
      h = nullptr;
    }
    return FALSE;
  }
  return TRUE;
}

BOOL CWavePreview::Reset() {
  if (m_out == nullptr) return TRUE;
  // The reset makes the driver give up its queued buffers; a header still in the queue cannot be
  // unprepared.
  waveOutReset(m_out);
  for (WAVEHDR* h : m_headers)
    if (h != nullptr) waveOutUnprepareHeader(m_out, h, sizeof(WAVEHDR));
  return TRUE;
}

BOOL CWavePreview::Close() {
  if (m_out == nullptr) return FALSE;
  Reset();
  if (waveOutClose(m_out) == MMSYSERR_NOERROR) m_out = nullptr;
  for (auto& h : m_headers) {
    delete h;
    h = nullptr;
  }
  return TRUE;
}

void CWavePreview::StartPlayback(std::array<std::vector<BYTE>, compilation::kRingBuffers>& buffers,
                                 std::array<DWORD, compilation::kRingBuffers>& fills, std::mutex& ring) {
  if (m_out == nullptr || m_headers[0] == nullptr) return;
  // Held over both copies, so a thread filling the ring under this mutex cannot change a buffer
  // halfway through.
  std::lock_guard<std::mutex> guard(ring);
  m_ringPosition = 2;
  m_takenBuffers = 2;
  m_queuedBlocks = (fills[0] + fills[1]) / compilation::kBlockBytes;
  for (int i = 0; i < 2; ++i) {
    // A fill never passes the buffer it counts, nor the playback buffer.
    const DWORD bytes = std::min<DWORD>(
        {fills[i], static_cast<DWORD>(buffers[i].size()), static_cast<DWORD>(m_play[i].size())});
    std::memcpy(m_play[i].data(), buffers[i].data(), bytes);
    WAVEHDR* h = m_headers[i];
    *h = WAVEHDR{};
    h->lpData = reinterpret_cast<LPSTR>(m_play[i].data());
    h->dwBufferLength = bytes;
    h->dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE;
    h->dwLoops = 1;
    // Preparing needs the pointer, length and flags already set, and has to come before the write.
    waveOutPrepareHeader(m_out, h, sizeof(WAVEHDR));
    waveOutWrite(m_out, h, sizeof(WAVEHDR));
  }
}

void CWavePreview::UnmapFile() {
  if (m_view != nullptr) munmap(m_view, m_viewBytes);
  m_view = nullptr;
  m_viewBytes = 0;
  m_dataSize = m_headerSize = 0;
}

namespace {}  // namespace

BOOL CWavePreview::OpenWaveFile() {
  UnmapFile();
  // O_NONBLOCK: a named pipe in the file's place would block the open until
  // a writer came; it is refused below as no regular file.
  const int fd = ::open(static_cast<LPCSTR>(m_waveFileName), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TRUE;  // nothing to map
  struct stat st {};
  BOOL ok = FALSE;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ULONGLONG fileBytes = static_cast<ULONGLONG>(st.st_size);
    // Everything up to the data size has to lie within these first 4096 bytes to be found.
    std::vector<BYTE> head(static_cast<size_t>(std::min<ULONGLONG>(fileBytes, 4096)));
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    // "RIFF" size "WAVEfmt " format-size format [fact size value] "data" size.
    if (have >= 20 && std::memcmp(head.data() + 8, "WAVEfmt ", 8) == 0) {
      const DWORD formatSize = win32::GetLe32(&head[16]);
      const ULONGLONG next = 20ull + formatSize;
      // The 64-bit sum cannot wrap for a huge format size. The 8 bytes cover the next chunk's name
      // and size.
      if (formatSize >= 16 && next + 8 <= have) {
        std::memset(&m_fileFormat, 0, sizeof m_fileFormat);
        std::memcpy(&m_fileFormat, &head[20], std::min<size_t>(formatSize, sizeof m_fileFormat));
        m_fileFormat.cbSize = 0;
        ULONGLONG header = 0;
        DWORD dataSize = 0;
        // Whatever chunk follows the format is taken as the data unless it is "fact". A format of
        // 16 bytes puts the data at 28 + 16 = 44, or at 40 + 16 = 56 behind a fact chunk.
        if (std::memcmp(&head[next], "fact", 4) != 0) {
          dataSize = win32::GetLe32(&head[next + 4]);
          header = 28ull + formatSize;
        } else if (win32::GetLe32(&head[next + 4]) == 4 && next + 20 <= have &&
                   std::memcmp(&head[next + 12], "data", 4) == 0) {
          dataSize = win32::GetLe32(&head[next + 16]);
          header = 40ull + formatSize;
        }
        // The chunks must lie inside the file: a view past its end would fault.
        if (header != 0 && dataSize != 0 && header + dataSize <= fileBytes) {
          m_viewBytes = static_cast<size_t>(header + dataSize);
          // The map starts at 0 because a mapping offset has to be a multiple of the page size;
          // FileData() adds the header size instead.
          void* view = mmap(nullptr, m_viewBytes, PROT_READ, MAP_PRIVATE, fd, 0);
          if (view != MAP_FAILED) {
            m_view = static_cast<BYTE*>(view);
            m_headerSize = static_cast<DWORD>(header);
            m_dataSize = dataSize;
            ok = TRUE;
          } else {
            m_viewBytes = 0;
          }
        }
      }
    }
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  return ok;
}
