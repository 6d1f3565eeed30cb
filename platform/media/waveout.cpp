#include "media/waveout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/alsa_imports.h"
#include "win32/messages.h"

namespace {

enum class Sink { kFile, kSound };

struct DeviceEntry {
  Sink sink;
  std::string name;    // product name shown to the user
  std::string target;  // the file, or the ALSA device name
};

// ALSA reports what it cannot find on standard error; here a missing sound
// card just means no sound device.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The sound output: the ALSA device named by QEL_WAVEOUT_DEVICE, else the
// system's default output; looked for once per name.
std::vector<DeviceEntry> SoundDevices() {
  static std::mutex lock;
  static std::string probed;
  static std::vector<DeviceEntry> found;
  const char* setting = std::getenv("QEL_WAVEOUT_DEVICE");
  const std::string target = setting != nullptr && *setting != '\0' ? setting : "default";
  std::lock_guard<std::mutex> guard(lock);
  if (probed == target) return found;
  probed = target;
  found.clear();
  snd_lib_error_set_handler(Quiet);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, target.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
    snd_pcm_close(pcm);
    std::string name = target == "default" ? "Default sound output" : "Sound output " + target;
    int card = -1;
    char* cardName = nullptr;
    if (target == "default" && snd_card_next(&card) == 0 && card >= 0 && snd_card_get_name(card, &cardName) == 0 &&
        cardName != nullptr) {
      name = cardName;
      free(cardName);
    }
    found.push_back({Sink::kSound, name, target});
  }
  return found;
}

std::vector<DeviceEntry> Devices() {
  std::vector<DeviceEntry> all;
  const char* file = std::getenv("QEL_WAVEOUT_FILE");
  if (file != nullptr && *file != '\0') all.push_back({Sink::kFile, "Wave file", file});
  for (const DeviceEntry& d : SoundDevices()) all.push_back(d);
  return all;
}

bool PlayablePcm(const WAVEFORMATEX* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 1000 &&
         f->nSamplesPerSec <= 192000 && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A file sink set to play at a sound device's pace (QEL_WAVEOUT_FILE_PACED=1).
bool PacedFile() {
  const char* paced = std::getenv("QEL_WAVEOUT_FILE_PACED");
  return paced != nullptr && std::strcmp(paced, "1") == 0;
}

}  // namespace

struct WaveOutDevice {
  Sink sink = Sink::kFile;
  WAVEFORMATEX format{};
  HWND window = nullptr;
  int fd = -1;
  snd_pcm_t* pcm = nullptr;

  std::mutex lock;
  std::condition_variable wake;
  std::deque<WAVEHDR*> queue;  // written, not yet done; the front is playing
  bool stopping = false;
  unsigned resetAsked = 0, resetDone = 0;
  std::thread player;

  void Post(UINT message, WAVEHDR* header) {
    if (window != nullptr)
      PostMessageA(window, message, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(header));
  }
  void Done(WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Post(MM_WOM_DONE, header);
  }

  // The device's thread (a sound device, or a file sink that plays at a
  // sound device's pace): plays the front header in short pieces, so that a
  // reset is seen within one piece. The thread that wrote a header goes on
  // at once, as it would with a sound card.
  void Play() {
    const size_t frameBytes = format.nBlockAlign;
    const snd_pcm_uframes_t piece = 1024;
    size_t offset = 0;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      wake.wait(guard, [&] { return stopping || resetAsked != resetDone || !queue.empty(); });
      if (resetAsked != resetDone) {
        // Every header goes back here, on the thread that plays them, so
        // that none is handed back while a piece of it is being written and
        // none is played from where the last one stopped; the caller's reset
        // returns once they all are done with their messages posted.
        while (!queue.empty()) {
          WAVEHDR* header = queue.front();
          queue.pop_front();
          Done(header);
        }
        if (pcm != nullptr) {
          guard.unlock();
          snd_pcm_drop(pcm);
          snd_pcm_prepare(pcm);
          guard.lock();
        }
        offset = 0;
        resetDone = resetAsked;
        wake.notify_all();
        continue;
      }
      if (stopping) break;
      WAVEHDR* header = queue.front();
      const size_t frames = header->dwBufferLength / frameBytes;
      if (offset >= frames) {
        queue.pop_front();
        offset = 0;
        Done(header);
        continue;
      }
      const char* data = header->lpData + offset * frameBytes;
      const snd_pcm_uframes_t count = std::min<snd_pcm_uframes_t>(piece, frames - offset);
      snd_pcm_sframes_t written = 0;
      if (pcm != nullptr) {
        guard.unlock();
        written = snd_pcm_writei(pcm, data, count);
        if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1) == 0 ? 0 : -1;
        guard.lock();
      } else {
        // The file takes the piece and the piece takes its playing time.
        written = WriteAll(fd, data, count * frameBytes) ? static_cast<snd_pcm_sframes_t>(count) : -1;
        const auto playing = std::chrono::microseconds(count * 1000000ull / format.nSamplesPerSec);
        wake.wait_for(guard, playing, [&] { return stopping || resetAsked != resetDone; });
      }
      if (resetAsked != resetDone) continue;  // the header went back with the reset
      if (written < 0) {
        // The device failed: the header is given back as played.
        offset = frames;
      } else {
        offset += static_cast<size_t>(written);
      }
    }
  }
};

namespace {

std::mutex g_devicesLock;
std::set<WaveOutDevice*> g_devices;

WaveOutDevice* Live(HWAVEOUT handle) {
  std::lock_guard<std::mutex> guard(g_devicesLock);
  return g_devices.count(handle) != 0 ? handle : nullptr;
}

}  // namespace

UINT waveOutGetNumDevs() { return static_cast<UINT>(Devices().size()); }

MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size) {
  if (caps == nullptr || size < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
  const std::vector<DeviceEntry> all = Devices();
  const size_t index = device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1) ? 0 : device;
  if (index >= all.size()) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  std::snprintf(caps->szPname, sizeof caps->szPname, "%s", all[index].name.c_str());
  caps->wChannels = 2;
  caps->dwFormats = 0xFFF;  // 11, 22 and 44 kHz, mono and stereo, 8 and 16 bits
  caps->vDriverVersion = 0x0100;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                     DWORD flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (!query && out == nullptr) return MMSYSERR_INVALPARAM;
  const std::vector<DeviceEntry> all = Devices();
  if (all.empty()) return MMSYSERR_NODRIVER;
  const size_t index = device == WAVE_MAPPER ? 0 : device;
  if (index >= all.size()) return MMSYSERR_BADDEVICEID;
  if (!PlayablePcm(format)) return WAVERR_BADFORMAT;
  if (query) return MMSYSERR_NOERROR;
  auto* d = new WaveOutDevice;
  d->sink = all[index].sink;
  d->format = *format;
  d->format.cbSize = 0;
  if ((flags & CALLBACK_WINDOW) != 0) d->window = reinterpret_cast<HWND>(callback);
  if (d->sink == Sink::kFile) {
    d->fd = ::open(all[index].target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (d->fd < 0) {
      delete d;
      return MMSYSERR_ALLOCATED;
    }
    if (PacedFile() && d->format.nSamplesPerSec != 0) d->player = std::thread([d] { d->Play(); });
  } else {
    if (snd_pcm_open(&d->pcm, all[index].target.c_str(), SND_PCM_STREAM_PLAYBACK, 0) != 0) {
      delete d;
      return MMSYSERR_ALLOCATED;
    }
    const snd_pcm_format_t sample = format->wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_set_params(d->pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format->nChannels, format->nSamplesPerSec, 1,
                           250000) != 0) {
      snd_pcm_close(d->pcm);
      delete d;
      return WAVERR_BADFORMAT;
    }
    d->player = std::thread([d] { d->Play(); });
  }
  {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    g_devices.insert(d);
  }
  *out = d;
  d->Post(MM_WOM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  if (Live(device) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || (header->lpData == nullptr && header->dwBufferLength != 0))
    return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  WaveOutDevice* d = Live(device);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(d->lock);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  WaveOutDevice* d = Live(device);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  std::lock_guard<std::mutex> guard(d->lock);
  if (header->dwFlags & WHDR_INQUEUE) return MMSYSERR_INVALPARAM;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  if (d->sink == Sink::kFile && !d->player.joinable()) {
    // The file takes the whole frames at once. With QEL_WAVEOUT_FILE_PACED
    // set to 1 the device's thread plays them instead, as long as a sound
    // device would take, so that a test sees the timing of a real device.
    const size_t bytes = header->dwBufferLength - header->dwBufferLength % d->format.nBlockAlign;
    WriteAll(d->fd, header->lpData, bytes);
    d->Done(header);
    return MMSYSERR_NOERROR;
  }
  d->queue.push_back(header);
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  WaveOutDevice* d = Live(device);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> guard(d->lock);
  if (d->player.joinable()) {
    const unsigned asked = ++d->resetAsked;
    d->wake.notify_all();
    d->wake.wait(guard, [&] { return d->resetDone >= asked; });
  }
  while (!d->queue.empty()) {
    WAVEHDR* header = d->queue.front();
    d->queue.pop_front();
    d->Done(header);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  WaveOutDevice* d = Live(device);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    d->stopping = true;
    d->wake.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    g_devices.erase(d);
  }
  if (d->player.joinable()) d->player.join();
  if (d->pcm != nullptr) {
    snd_pcm_drain(d->pcm);
    snd_pcm_close(d->pcm);
  }
  if (d->fd >= 0) ::close(d->fd);
  d->Post(MM_WOM_CLOSE, nullptr);
  delete d;
  return MMSYSERR_NOERROR;
}
