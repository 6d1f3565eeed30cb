// Windows Media audio on FFmpeg: the reader (ASF demuxer and decoder with
// output converted to 44,100 Hz 16-bit stereo, delivered from a thread of
// its own under a clock the caller provides), the metadata editor (header
// attributes), the writer (ASF muxer and wmav2 encoder) with its profiles,
// and the COM start-up calls, under the names and identifiers the Windows
// Media Format SDK publishes. Only what the track codec uses is offered.
#pragma once

#include "win32/types.h"

typedef unsigned long long QWORD;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID IID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

#ifndef E_NOINTERFACE
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFF)
#endif
#ifndef E_POINTER
#define E_POINTER static_cast<HRESULT>(0x80004003)
#endif
constexpr HRESULT NS_E_NOT_CONFIGURED = static_cast<HRESULT>(0xC00D000A);
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BBB);
constexpr HRESULT NS_E_FILE_NOT_FOUND = static_cast<HRESULT>(0xC00D001A);

// Interface identifiers.
extern const IID IID_IUnknown;
extern const IID IID_INSSBuffer;
extern const IID IID_IWMMediaProps;
extern const IID IID_IWMInputMediaProps;
extern const IID IID_IWMOutputMediaProps;
extern const IID IID_IWMStreamConfig;
extern const IID IID_IWMProfile;
extern const IID IID_IWMProfileManager;
extern const IID IID_IWMProfileManager2;
extern const IID IID_IWMHeaderInfo;
extern const IID IID_IWMMetadataEditor;
extern const IID IID_IWMStatusCallback;
extern const IID IID_IWMReaderCallback;
extern const IID IID_IWMReaderCallbackAdvanced;
extern const IID IID_IWMReader;
extern const IID IID_IWMReaderAdvanced;
extern const IID IID_IWMWriter;
// Media types and format types.
extern const GUID WMMEDIATYPE_Audio;
extern const GUID WMMEDIATYPE_Video;
extern const GUID WMMEDIASUBTYPE_PCM;
extern const GUID WMFORMAT_WaveFormatEx;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_WMAUDIO2 = 353;

struct IUnknown;
struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

enum WMT_STATUS {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_BUFFERING_START = 2,
  WMT_BUFFERING_STOP = 3,
  WMT_EOF = 4,
  WMT_END_OF_FILE = 4,
  WMT_END_OF_SEGMENT = 5,
  WMT_END_OF_STREAMING = 6,
  WMT_LOCATING = 7,
  WMT_CONNECTING = 8,
  WMT_NO_RIGHTS = 9,
  WMT_MISSING_CODEC = 10,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
};

enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

enum WMT_VERSION { WMT_VER_4_0 = 0x00040000, WMT_VER_7_0 = 0x00070000, WMT_VER_8_0 = 0x00080000 };

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct INSSBuffer : IUnknown {
  virtual HRESULT GetLength(DWORD* length) = 0;
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

struct IWMMediaProps : IUnknown {
  virtual HRESULT GetType(GUID* type) = 0;
  // With a null type: the size the type needs in *size.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;
};
struct IWMInputMediaProps : IWMMediaProps {};
struct IWMOutputMediaProps : IWMMediaProps {};

struct IWMStreamConfig : IUnknown {
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetStreamName(const WCHAR* name) = 0;
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetConnectionName(const WCHAR* name) = 0;
  virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT SetBitrate(DWORD bitrate) = 0;
};

struct IWMProfile : IUnknown {
  virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT GetName(WCHAR* name, DWORD* length) = 0;
  virtual HRESULT SetName(const WCHAR* name) = 0;
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;
  virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
};

struct IWMProfileManager : IUnknown {
  virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
  virtual HRESULT GetSystemProfileCount(DWORD* count) = 0;
  virtual HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;
};
struct IWMProfileManager2 : IWMProfileManager {
  virtual HRESULT GetSystemProfileVersion(WMT_VERSION* version) = 0;
  virtual HRESULT SetSystemProfileVersion(WMT_VERSION version) = 0;
};

struct IWMHeaderInfo : IUnknown {
  virtual HRESULT GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     WORD* length) = 0;
  virtual HRESULT SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                               WORD length) = 0;
};

struct IWMMetadataEditor : IUnknown {
  virtual HRESULT Open(const WCHAR* name) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Flush() = 0;
};

struct IWMStatusCallback : IUnknown {
  virtual HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) = 0;
};
struct IWMReaderCallback : IWMStatusCallback {
  virtual HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                           void* context) = 0;
};
struct IWMReaderCallbackAdvanced : IUnknown {
  virtual HRESULT OnStreamSample(WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample,
                                 void* context) = 0;
  virtual HRESULT OnTime(QWORD time, void* context) = 0;
  virtual HRESULT OnStreamSelection(WORD count, WORD* streams, DWORD* selections, void* context) = 0;
  virtual HRESULT OnOutputPropsChanged(DWORD output, WM_MEDIA_TYPE* type, void* context) = 0;
  virtual HRESULT AllocateForStream(WORD stream, DWORD size, INSSBuffer** buffer, void* context) = 0;
  virtual HRESULT AllocateForOutput(DWORD output, DWORD size, INSSBuffer** buffer, void* context) = 0;
};

struct IWMReader : IUnknown {
  virtual HRESULT Open(const WCHAR* url, IWMReaderCallback* callback, void* context) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetOutputCount(DWORD* outputs) = 0;
  virtual HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) = 0;
  virtual HRESULT SetOutputProps(DWORD output, IWMOutputMediaProps* props) = 0;
  virtual HRESULT Start(QWORD start, QWORD duration, float rate, void* context) = 0;
  virtual HRESULT Stop() = 0;
};
struct IWMReaderAdvanced : IUnknown {
  virtual HRESULT SetUserProvidedClock(BOOL userClock) = 0;
  virtual HRESULT DeliverTime(QWORD time) = 0;
};

struct IWMWriter : IUnknown {
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT SetOutputFilename(const WCHAR* name) = 0;
  virtual HRESULT GetInputCount(DWORD* inputs) = 0;
  virtual HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) = 0;
  virtual HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;
  virtual HRESULT AllocateSample(DWORD size, INSSBuffer** sample) = 0;
  virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
  virtual HRESULT Flush() = 0;
};

HRESULT WMCreateReader(IUnknown* certificate, DWORD rights, IWMReader** reader);
HRESULT WMCreateWriter(IUnknown* certificate, IWMWriter** writer);
HRESULT WMCreateEditor(IWMMetadataEditor** editor);
HRESULT WMCreateProfileManager(IWMProfileManager** manager);

// COM start-up of the calling thread, counted per thread.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Whether FFmpeg offers what the layer needs (ASF in and out, wmav2 in and
// out): the Windows Media availability of the toolkit.
BOOL WmIsAvailable(BOOL encode);
