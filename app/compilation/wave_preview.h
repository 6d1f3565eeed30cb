// The audio preview's player: two wave-out headers kept playing from the
// page's ring of ten buffers (the owner window refills a header each time the
// device hands it back), the output format and device, and a WAV file mapped
// for reading.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "compilation/page_run.h"
#include "media/waveout.h"
#include "mfc/cstring.h"

// Appends the product name of each sound output; FALSE when there is none.
BOOL ListWaveOutDevices(std::vector<CString>& names);

class CWavePreview {
 public:
  static constexpr DWORD kPlaybackBytes = 112900;

  // `owner` receives the device's MM_WOM_* messages.
  explicit CWavePreview(HWND owner);
  ~CWavePreview();
  CWavePreview(const CWavePreview&) = delete;
  CWavePreview& operator=(const CWavePreview&) = delete;

  // Preset 0: PCM, 2 channels, 44,100 Hz, 16 bits, in a format record of the
  // audio compression manager's largest format size. FALSE when that size
  // cannot be had.
  BOOL SetFormatPreset(int preset);
  void UseDefaultDevice() { m_device = WAVE_MAPPER; }
  // Opens the device with the chosen format; FALSE without a format or
  // device.
  BOOL OpenDevice();
  // Resets and closes the device; FALSE when none is open.
  BOOL Close();
  // Stops playing and hands both headers back.
  BOOL Reset();
  // Starts playing ring buffers 0 and 1 (the ring position becomes 2).
  void StartPlayback(std::array<std::vector<BYTE>, compilation::kRingBuffers>& buffers,
                     std::array<DWORD, compilation::kRingBuffers>& fills, std::mutex& ring);

  // Maps the WAV file named by m_waveFileName: TRUE with the data mapped, or
  // when the file cannot be opened (nothing mapped); FALSE for a file whose
  // chunks do not fit in it, or without data.
  BOOL OpenWaveFile();
  const WAVEFORMATEX& FileFormat() const { return m_fileFormat; }
  const BYTE* FileData() const { return m_view != nullptr ? m_view + m_headerSize : nullptr; }
  DWORD FileDataSize() const { return m_dataSize; }
  DWORD FileHeaderSize() const { return m_headerSize; }

  HWAVEOUT Handle() const { return m_out; }
  WAVEHDR* Header(int i) const { return m_headers[i]; }
  BYTE* PlaybackBuffer(int i) { return m_play[i].data(); }
  const WAVEFORMATEX* Format() const;

  CString m_waveFileName;
  int m_ringPosition = 0;  // the next ring buffer to hand to the device
  DWORD m_queuedBlocks = 0;
  DWORD m_takenBuffers = 0;  // ring buffers of the current track handed to the device
  HWND Owner() const { return m_owner; }

 private:
  void UnmapFile();

  HWND m_owner;
  std::vector<BYTE> m_format;  // a WAVEFORMATEX of the largest format size
  UINT m_device = WAVE_MAPPER;
  HWAVEOUT m_out = nullptr;
  WAVEHDR* m_headers[2] = {nullptr, nullptr};
  std::array<std::vector<BYTE>, 2> m_play;
  WAVEFORMATEX m_fileFormat{};
  BYTE* m_view = nullptr;
  size_t m_viewBytes = 0;
  DWORD m_dataSize = 0, m_headerSize = 0;
};
