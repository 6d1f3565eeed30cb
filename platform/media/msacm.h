// The Audio Compression Manager calls the Windows Media writer's format
// choice uses: one driver whose WMA 2 formats (tag 353) are the sample
// rate, channel and bit rate combinations FFmpeg's wmav2 encoder accepts.
#pragma once

#include "media/wmvcore.h"

// Declares the calls for finding a compressed audio format: a driver id comes from the driver
// enumeration, is opened, and the open driver then has its format tags and formats walked through
// callbacks. Driver ids and open drivers are the same pointer type here, so the compiler does not
// catch one passed for the other. The wave-out header takes its result type from here too.
struct AcmDriver;
typedef AcmDriver* HACMDRIVERID;
typedef AcmDriver* HACMDRIVER;
typedef void* HACMOBJ;
typedef UINT MMRESULT;

constexpr DWORD ACM_DRIVERENUMF_NOLOCAL = 0x40000000u;
constexpr DWORD ACM_FORMATENUMF_WFORMATTAG = 0x00010000u;
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;
// The _ACM suffix keeps these apart from the wave-out constants: waveout.h includes this header
// and defines MMSYSERR_INVALHANDLE, also 5, itself.
constexpr MMRESULT MMSYSERR_ERROR_ACM = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE_ACM = 5;
constexpr MMRESULT MMSYSERR_INVALPARAM_ACM = 11;

struct ACMDRIVERDETAILS {
  DWORD cbStruct;
  DWORD fccType;
  DWORD fccComp;
  WORD wMid;
  WORD wPid;
  DWORD vdwACM;
  DWORD vdwDriver;
  DWORD fdwSupport;
  DWORD cFormatTags;
  DWORD cFilterTags;
  char szShortName[32];
  char szLongName[128];
};

struct ACMFORMATTAGDETAILS {
  DWORD cbStruct;
  DWORD dwFormatTagIndex;
  DWORD dwFormatTag;
  DWORD cbFormatSize;
  DWORD fdwSupport;
  DWORD cStandardFormats;
  char szFormatTag[48];
};

// A format may carry cbSize extra bytes after its WAVEFORMATEX, so cbwfx can need to exceed
// sizeof(WAVEFORMATEX).
struct ACMFORMATDETAILS {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  WAVEFORMATEX* pwfx;  // the caller's buffer of cbwfx bytes
  DWORD cbwfx;
  char szFormat[128];
};

// The instance value is pointer-sized, so a caller can pass the address of its own state through
// it.
typedef BOOL (*ACMDRIVERENUMCB)(HACMDRIVERID driver, DWORD_PTR instance, DWORD support);
typedef BOOL (*ACMFORMATTAGENUMCB)(HACMDRIVERID driver, ACMFORMATTAGDETAILS* details, DWORD_PTR instance,
                                   DWORD support);
typedef BOOL (*ACMFORMATENUMCB)(HACMDRIVERID driver, ACMFORMATDETAILS* details, DWORD_PTR instance, DWORD support);

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
MMRESULT acmDriverDetails(HACMDRIVERID driver, ACMDRIVERDETAILS* details, DWORD flags);
MMRESULT acmDriverOpen(HACMDRIVER* opened, HACMDRIVERID driver, DWORD flags);
MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags);
MMRESULT acmFormatTagEnum(HACMDRIVER driver, ACMFORMATTAGDETAILS* details, ACMFORMATTAGENUMCB callback,
                          DWORD_PTR instance, DWORD flags);
MMRESULT acmFormatEnum(HACMDRIVER driver, ACMFORMATDETAILS* details, ACMFORMATENUMCB callback, DWORD_PTR instance,
                       DWORD flags);
// The untyped value pointer means the compiler cannot check that its target fits the metric asked
// for.
MMRESULT acmMetrics(HACMOBJ object, UINT metric, void* value);
