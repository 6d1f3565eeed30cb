// Sound output through the wave-out calls. The devices are the sound output
// of ALSA (the device the setting QEL_WAVEOUT_DEVICE names, else the system's
// default output), when it can be opened, and, when the setting
// QEL_WAVEOUT_FILE names a file, a file sink that appends every byte played
// to that file and hands each header back at once (with QEL_WAVEOUT_FILE_PACED
// set to 1 it plays them on a thread of its own at a sound device's pace);
// the file sink comes first. With neither there is no device.
//
// An open device plays the headers written to it in order, on a thread of
// its own; a header comes back (WHDR_DONE) when all its bytes were taken. With
// CALLBACK_WINDOW the device posts MM_WOM_OPEN, MM_WOM_DONE (one per header,
// lParam the header) and MM_WOM_CLOSE to the window, through the window
// layer's queue.
#pragma once

#include "media/mmio.h"
#include "media/msacm.h"
#include "win32/types.h"

struct WaveOutDevice;
typedef WaveOutDevice* HWAVEOUT;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

struct WAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[32];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;

constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Devices are looked for again at each call: a file named later counts.
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size);
// Opens a device (WAVE_MAPPER: the first) for PCM of 8 or 16 bits, one or two
// channels. With WAVE_FORMAT_QUERY only says whether it could.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Fails with WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Queues a prepared header; its bytes are played after those queued before.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Stops playing at once and hands every queued header back done.
MMRESULT waveOutReset(HWAVEOUT device);
// Fails with WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

#define waveOutGetDevCaps waveOutGetDevCapsA
