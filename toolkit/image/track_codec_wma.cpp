// The Windows Media side of the track codec (kind 2): the reader runs on
// threads of its own and pushes 44,100 Hz 16-bit stereo PCM through a ring
// (CWmaAsyncIO) from which Read takes exactly the bytes it needs; the
// reader's clock is the codec's, so it decodes as fast as the ring empties.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/utf8.h"
#include "image/track_codec.h"
#include "image/track_codec_wma_ring.h"
#include "media/msacm.h"
#include "media/wmvcore.h"
#include "win32/sync.h"

namespace {

// Decodes UTF-8 by hand into UTF-16 for the Windows Media calls. The limit is in UTF-16 units and
// counts the closing null, which is appended even when the text is cut short. Continuation bytes
// are masked but not checked.
std::vector<WCHAR> WidePath(const CString& path, size_t limit) {
  std::vector<WCHAR> out;
  const char* p = path;
  for (size_t i = 0; p[i] != 0 && out.size() + 1 < limit;) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    char32_t c = b;
    size_t n = 1;
    // The lookahead tests run left to right and stop at the first null, so a sequence cut off at
    // the end of the string is not read past its terminator. Such a lead byte falls through to a
    // shorter form or is taken as a single character of its own value.
    if (b >= 0xF0 && p[i + 1] && p[i + 2] && p[i + 3]) {
      c = ((b & 7) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      n = 4;
    } else if (b >= 0xE0 && p[i + 1] && p[i + 2]) {
      c = ((b & 0xF) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      n = 3;
    } else if (b >= 0xC0 && p[i + 1]) {
      c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      n = 2;
    }
    // Characters above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600: the top bits
    // give 0xD83D and the low ten bits give 0xDE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(c));
    }
    i += n;
  }
  out.push_back(0);
  return out;
}

// The reverse of WidePath. It stops at the first null or after the given number of units, so the
// text need not be terminated.
CString NarrowText(const WCHAR* text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && text[i] != 0; ++i) {
    char32_t c = text[i];
    // A high surrogate is joined only with a low one that directly follows inside the bounds:
    // 0xD83D 0xDE00 becomes U+1F600. An unpaired one is passed on as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    cdx::Utf8Append(out, c);
  }
  return CString(out.c_str());
}

}  // namespace

// What the codec holds for Windows Media.
struct SCdxWmaState {
  IWMProfileManager* profileManager = nullptr;
  IWMProfile* profile = nullptr;
  IWMWriter* writer = nullptr;
  IWMInputMediaProps* input = nullptr;
  // Index of the writer's audio input, found by WmaFindAudioInput and needed again for each
  // WriteSample.
  DWORD inputNumber = 0;
  LONGLONG duration = 0;  // ms encoded
  IWMReader* reader = nullptr;
  IWMReaderAdvanced* advanced = nullptr;
  // A counted reference given back in WmaClose. It carries the events and the ring that connect
  // the reader's threads with WmaRead.
  CRCallback* callback = nullptr;
  // Start position in units of 100 ns. WmaSeek sets it and WmaReaderStart uses it, so a seek
  // before the first read costs nothing.
  QWORD seekTime = 0;
  // Cleared by WmaSeek, which makes the next WmaRead go through WmaReaderStart again.
  BOOL started = FALSE;
  std::vector<BYTE> inputFormat;
  // Set only after CoInitialize succeeded, so that WmaClose calls CoUninitialize exactly when
  // there is a call to balance.
  BOOL coInitialized = FALSE;
};

// ---- format choice through the compression manager -------------------------------

CCodecInfo::~CCodecInfo() { delete[] m_format; }

namespace {

// The three callbacks get the CCodecInfo through the instance value and pass its answer on; FALSE
// ends the enumeration they were called from. Drivers lead to tags, and the wanted tag leads to
// its formats.
BOOL FormatCallback(HACMDRIVERID, ACMFORMATDETAILS* details, DWORD_PTR instance, DWORD) {
  auto* info = reinterpret_cast<CCodecInfo*>(instance);
  return info->Score(details->pwfx) ? TRUE : FALSE;
}

BOOL TagCallback(HACMDRIVERID driver, ACMFORMATTAGDETAILS* details, DWORD_PTR instance, DWORD) {
  auto* info = reinterpret_cast<CCodecInfo*>(instance);
  return info->EnumerateTag(driver, details) ? TRUE : FALSE;
}

BOOL DriverCallback(HACMDRIVERID driver, DWORD_PTR instance, DWORD) {
  auto* info = reinterpret_cast<CCodecInfo*>(instance);
  return info->VisitDriver(driver) ? TRUE : FALSE;
}

}  // namespace

bool CCodecInfo::VisitDriver(HACMDRIVERID driver) {
  // The first driver that offers the wanted tag ends the search, whether or not one of its formats
  // was kept. Scores are therefore compared within one driver.
  if (m_format != nullptr || m_tagFound || m_status < 0) return false;
  ACMDRIVERDETAILS details{};
  details.cbStruct = sizeof details;
  acmDriverDetails(driver, &details, 0);
  HACMDRIVER opened = nullptr;
  const MMRESULT r = acmDriverOpen(&opened, driver, 0);
  if (r != 0) {
    // The multimedia error goes into the low word of a failure code, so 4 becomes 0xC00E0004,
    // which is negative as a LONG. Find hands it back, and one driver that does not open ends the
    // whole search.
    m_status = static_cast<LONG>(0xC00E0000u | (r & 0xFFFF));
    return false;
  }
  ++m_drivers;
  m_driver = opened;
  ACMFORMATTAGDETAILS tag{};
  tag.cbStruct = sizeof tag;
  acmFormatTagEnum(opened, &tag, TagCallback, reinterpret_cast<DWORD_PTR>(this), 0);
  acmDriverClose(opened, 0);
  m_driver = nullptr;
  return true;
}

bool CCodecInfo::EnumerateTag(HACMDRIVERID driver, ACMFORMATTAGDETAILS* details) {
  // TRUE moves the enumeration on to the driver's next tag.
  if (details->dwFormatTag != m_tag) return true;
  // Set before the formats are looked at. A driver that has the tag but yields no format leaves
  // Find with status 0 and a null Format(), which is why WmaBuildProfile tests both.
  m_tagFound = 1;
  DWORD size = 0;
  acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size);
  // The lower bound also covers a failed acmMetrics call, which leaves the size at 0.
  size = std::max<DWORD>(size, 256);
  std::vector<BYTE> buffer(size, 0);
  auto* format = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
  // With ACM_FORMATENUMF_WFORMATTAG the enumeration is limited to the tag found in this structure,
  // so it must be filled in beforehand.
  format->wFormatTag = static_cast<WORD>(m_tag);
  ACMFORMATDETAILS formats{};
  formats.cbStruct = sizeof formats;
  formats.dwFormatTag = m_tag;
  formats.pwfx = format;
  formats.cbwfx = size;
  acmFormatEnum(static_cast<HACMDRIVER>(driver), &formats, FormatCallback, reinterpret_cast<DWORD_PTR>(this),
                ACM_FORMATENUMF_WFORMATTAG);
  return true;
}

// Rates a format by its distance from the wanted values, lower being better. It returns true even
// for a poor match, so that the enumeration goes through the remaining formats.
bool CCodecInfo::Score(const WAVEFORMATEX* f) {
  // Error in thousandths of the wanted rate: 48,000 against 44,100 gives 3,900 * 1000 / 44,100 =
  // 88. The 64-bit factor keeps the product from overflowing, and Find keeps the divisor at 1 or
  // more.
  const DWORD rateError = static_cast<DWORD>(
      (f->nSamplesPerSec > m_rate ? f->nSamplesPerSec - m_rate : m_rate - f->nSamplesPerSec) * 1000ull / m_rate);
  // Rounds to the nearest 500 bit/s, because codecs state slightly uneven byte rates: 16,004
  // bytes/s is 128,032 bit/s and counts as 128,000.
  const DWORD formatBitRate = (f->nAvgBytesPerSec * 8 + 250) / 500 * 500;
  const DWORD bitError = static_cast<DWORD>(
      (formatBitRate > m_bitRate ? formatBitRate - m_bitRate : m_bitRate - formatBitRate) * 1000ull / m_bitRate);
  const DWORD channelPenalty = f->nChannels != m_channels ? 1000 : 0;
  const DWORD bitsPenalty = f->wBitsPerSample != m_bits ? 1000 : 0;
  // Bit rate weighs most per thousandth. Wanting 128,000 bit/s at 44,100 Hz, a 48,000 Hz format of
  // the right bit rate scores 88 * 10 / 100 = 8, while a 96,000 bit/s one at the right sample rate
  // scores 5 * 250 * 10 / 100 = 125. A wrong channel count alone adds 300.
  const DWORD score = (rateError + 5 * bitError + 3 * channelPenalty + bitsPenalty) * 10 / 100;
  if (score <= m_best) {
    // Ties go to the later format.
    m_best = score;
    delete[] m_format;
    // The codec's private bytes follow the structure and belong to the format, so they are copied
    // too. The copy is needed because the source lies in EnumerateTag's buffer, which is gone when
    // that method returns.
    const size_t size = sizeof(WAVEFORMATEX) + f->cbSize;
    m_format = new BYTE[size];
    std::memcpy(m_format, f, size);
  }
  return true;
}

// Resets the results of an earlier search first, so one object can be used repeatedly; a pointer
// taken from Format() before is then no longer valid.
LONG CCodecInfo::Find(DWORD tag, DWORD bitRate, DWORD rate, DWORD channels, DWORD bits) {
  delete[] m_format;
  m_format = nullptr;
  m_drivers = 0;
  m_status = 0;
  m_driver = nullptr;
  m_tag = tag;
  // A wanted rate of 0 is raised to 1, as Score divides by both rates.
  m_bitRate = std::max<DWORD>(bitRate, 1);
  m_rate = std::max<DWORD>(rate, 1);
  m_channels = channels;
  m_bits = bits;
  // The highest possible value, so the first format scored is accepted whatever its score.
  m_best = 0xFFFFFFFFu;
  m_tagFound = 0;
  acmDriverEnum(DriverCallback, reinterpret_cast<DWORD_PTR>(this), ACM_DRIVERENUMF_NOLOCAL);
  return m_status;
}

namespace {

// Opens the file, sets the output to the PCM layout the codec hands out, and records bit rate,
// channels and frequency in the track description. On failure the objects made so far stay in the
// state, where WmaClose releases them.
BOOL WmaReaderOpen(SCdxWmaState& w, const CString& path, CTrackInfo& info, void* context) {
  if (FAILED(WMCreateReader(nullptr, 0, &w.reader))) return FALSE;
  const std::vector<WCHAR> wide = WidePath(path, 520);
  w.callback = new CRCallback;
  // Open finishes on another thread and is reported through the callback. The event is cleared
  // before the call, since clearing it afterwards could lose the signal.
  ResetEvent(w.callback->m_openStop);
  const HRESULT opened = w.reader->Open(wide.data(), w.callback, context);
  // A reader that never reports the open is taken for failed.
  if (FAILED(opened) || WaitForSingleObject(w.callback->m_openStop, kWmaStallMs) != WAIT_OBJECT_0 ||
      FAILED(w.callback->m_openResult))
    return FALSE;
  IWMOutputMediaProps* props = nullptr;
  if (FAILED(w.reader->GetOutputProps(0, &props))) return FALSE;
  // The media type has a variable length: the first call only asks for the size, the second fills
  // the buffer. pbFormat then points to the wave format.
  DWORD size = 0;
  props->GetMediaType(nullptr, &size);
  std::vector<BYTE> memory(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
  BOOL ok = SUCCEEDED(props->GetMediaType(type, &size));
  WAVEFORMATEX f{};
  if (ok) {
    std::memcpy(&f, type->pbFormat, sizeof f);
    // The sum for the wanted output is 16 + 2 + 44,100 = 44,118.
    if (f.wBitsPerSample + f.nChannels + f.nSamplesPerSec != 44118) {
      // Converted to 16-bit stereo PCM at 44,100 Hz.
      f = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
      std::memcpy(type->pbFormat, &f, sizeof f);
      // Wave subtypes differ only in the first field of the GUID, which holds the format tag; 1 is
      // PCM.
      type->subtype.Data1 = 1;
      type->lSampleSize = 4;
      // Changing the properties object alone has no effect on the reader until SetOutputProps
      // hands it back.
      ok = SUCCEEDED(props->SetMediaType(type)) && SUCCEEDED(w.reader->SetOutputProps(0, props));
    }
  }
  props->Release();
  if (!ok) return FALSE;
  // The bit rate is only informative, so a failure here leaves it unset and the open still
  // succeeds.
  void* profile = nullptr;
  if (SUCCEEDED(w.reader->QueryInterface(IID_IWMProfile, &profile))) {
    IWMStreamConfig* stream = nullptr;
    if (SUCCEEDED(static_cast<IWMProfile*>(profile)->GetStream(0, &stream))) {
      DWORD bitrate = 0;
      stream->GetBitrate(&bitrate);
      info.m_avInfo.SetAudioBitRate(bitrate / 1000);
      stream->Release();
    }
    static_cast<IWMProfile*>(profile)->Release();
  }
  // These describe the output, so after a conversion they are 2 channels and 44,100 Hz rather than
  // the file's own values.
  info.m_avInfo.SetChannel(f.nChannels);
  info.m_avInfo.SetFrequency(f.nSamplesPerSec);
  return TRUE;
}

void WmaReaderStop(SCdxWmaState& w) {
  CRCallback* cb = w.callback;
  if (cb == nullptr || w.reader == nullptr) return;
  // Raises the abort once per run; m_stopping stays set until the next WmaReaderStart clears it.
  if (cb->m_started && !cb->m_stopping) {
    cb->m_stopping = TRUE;
    SetEvent(cb->m_abort);
  }
  // The reader's thread ends (a producer blocked in the ring returns on
  // the abort) before the stop answers; a reader that never answers is
  // left after the stall time.
  ResetEvent(cb->m_openStop);
  if (SUCCEEDED(w.reader->Stop()) && w.started) WaitForSingleObject(cb->m_openStop, kWmaStallMs);
}

}  // namespace

namespace {

// The wanted rate in kbit/s: 16 is looked for as 20 and 24 as 22.
DWORD WantedKbps(const CTrackInfo& info) {
  const DWORD kbps = info.m_avInfo.GetAudioBitRate();
  return kbps == 16 ? 20 : kbps == 24 ? 22 : kbps;
}

// The way out when no system profile fits: takes the nearest format the installed codecs offer and
// builds a profile with one audio stream around it. The new profile is already in the state when a
// later step fails, so WmaClose releases it.
BOOL WmaBuildProfile(SCdxWmaState& w, const CTrackInfo& info) {
  if (FAILED(w.profileManager->CreateEmptyProfile(WMT_VER_7_0, &w.profile))) return FALSE;
  const std::vector<WCHAR> name = WidePath("Tamix custom profile", 64);
  w.profile->SetName(name.data());
  CCodecInfo codecs;
  if (codecs.Find(WAVE_FORMAT_WMAUDIO2, WantedKbps(info) * 1000, info.m_avInfo.GetFrequency(),
                  info.m_avInfo.GetChannel(), info.m_avInfo.GetSample()) < 0 ||
      codecs.Format() == nullptr)
    return FALSE;
  const WAVEFORMATEX* f = codecs.Format();
  std::vector<BYTE> format(reinterpret_cast<const BYTE*>(f),
                           reinterpret_cast<const BYTE*>(f) + sizeof(WAVEFORMATEX) + f->cbSize);
  // One block holds the media type and, directly behind it, the wave format with its extra bytes.
  // pbFormat points into the same block, so the block must not be resized after that.
  std::vector<BYTE> memory(sizeof(WM_MEDIA_TYPE) + format.size());
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
  type->majortype = WMMEDIATYPE_Audio;
  // Borrows the common tail of the audio GUIDs; the next line puts the format tag into the first
  // field, which makes it the subtype of the chosen codec.
  type->subtype = WMMEDIATYPE_Audio;
  type->subtype.Data1 = f->wFormatTag;
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = f->nBlockAlign;
  type->formattype = WMFORMAT_WaveFormatEx;
  type->pUnk = nullptr;
  type->cbFormat = static_cast<ULONG>(format.size());
  type->pbFormat = memory.data() + sizeof(WM_MEDIA_TYPE);
  std::memcpy(type->pbFormat, format.data(), format.size());
  IWMStreamConfig* stream = nullptr;
  if (FAILED(w.profile->CreateNewStream(WMMEDIATYPE_Audio, &stream))) return FALSE;
  IWMMediaProps* props = nullptr;
  const std::vector<WCHAR> streamName = WidePath("Audio Stream", 64), connection = WidePath("Audio", 64);
  // The steps run in order and stop at the first failure. AddStream comes last so that the profile
  // receives a fully described stream.
  const BOOL ok = SUCCEEDED(stream->SetStreamNumber(1)) && SUCCEEDED(stream->SetStreamName(streamName.data())) &&
                  SUCCEEDED(stream->SetConnectionName(connection.data())) &&
                  SUCCEEDED(stream->SetBitrate(f->nAvgBytesPerSec * 8)) &&
                  SUCCEEDED(stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) &&
                  SUCCEEDED(props->SetMediaType(type)) && SUCCEEDED(w.profile->AddStream(stream));
  if (props != nullptr) props->Release();
  stream->Release();
  return ok;
}

// Looks for a ready system profile with exactly one audio stream whose bit rate, channels,
// frequency and sample size all match, and builds one otherwise. The cheap stream tests come
// before the media type is fetched.
BOOL WmaChooseProfile(SCdxWmaState& w, const CTrackInfo& info) {
  const DWORD wanted = WantedKbps(info);
  DWORD count = 0;
  if (FAILED(w.profileManager->GetSystemProfileCount(&count))) return FALSE;
  for (DWORD i = 0; i < count; ++i) {
    IWMProfile* profile = nullptr;
    if (FAILED(w.profileManager->LoadSystemProfile(i, &profile))) return FALSE;
    DWORD streams = 0;
    IWMStreamConfig* stream = nullptr;
    GUID type{};
    DWORD bitrate = 0;
    // The bit rate is compared in whole kbit/s: a request for 16, looked for as 20, accepts 20,000
    // to 20,999 bit/s.
    bool match = SUCCEEDED(profile->GetStreamCount(&streams)) && streams == 1 &&
                 SUCCEEDED(profile->GetStream(0, &stream)) && SUCCEEDED(stream->GetStreamType(&type)) &&
                 type == WMMEDIATYPE_Audio && SUCCEEDED(stream->GetBitrate(&bitrate)) && bitrate / 1000 == wanted;
    bool sizeFailed = false;
    if (match) {
      IWMMediaProps* props = nullptr;
      DWORD size = 0;
      match = SUCCEEDED(stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)));
      if (match && FAILED(props->GetMediaType(nullptr, &size))) {
        sizeFailed = true;
        match = false;
      } else if (match) {
        std::vector<BYTE> memory(size);
        auto* media = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
        WAVEFORMATEX f{};
        match = SUCCEEDED(props->GetMediaType(media, &size));
        if (match) std::memcpy(&f, media->pbFormat, sizeof f);
        match = match && f.nChannels == info.m_avInfo.GetChannel() &&
                f.nSamplesPerSec == info.m_avInfo.GetFrequency() && f.wBitsPerSample == info.m_avInfo.GetSample();
      }
      if (props != nullptr) props->Release();
    }
    if (stream != nullptr) stream->Release();
    if (match) {
      // The reference passes to the state and is released in WmaClose; profiles that do not match
      // are released within the loop.
      w.profile = profile;
      return TRUE;
    }
    profile->Release();
    // A stream that cannot tell the size of its type ends the search, but a profile is still built
    // below.
    if (sizeFailed) break;
  }
  return WmaBuildProfile(w, info);
}

// Has no result: a text that cannot be stored does not stop the encoding. It must run before
// BeginWriting, after which the header can no longer be changed.
void WmaWriteAttributes(SCdxWmaState& w, const CTrackInfo& info) {
  IWMHeaderInfo* header = nullptr;
  if (FAILED(w.writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)))) return;
  const struct {
    const CString* text;
    const char* name;
  } kTexts[] = {{&info.m_artist, "Author"},           {&info.m_albumTitle, "WM/AlbumTitle"}, {&info.m_title, "Title"},
                {&info.m_description, "Description"}, {&info.m_copyright, "Copyright"},      {&info.m_rating, "Rating"},
                {&info.m_genre, "WM/Genre"}};
  for (const auto& t : kTexts) {
    if (t.text->IsEmpty()) continue;
    const std::vector<WCHAR> value = WidePath(*t.text, 1024);
    const std::vector<WCHAR> name = WidePath(t.name, 64);
    // Stream 0 addresses the file as a whole. The length is in bytes and includes the closing
    // null, so "Rock" is passed as 10.
    header->SetAttribute(0, name.data(), WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(value.data()),
                         static_cast<WORD>(value.size() * 2));
  }
  header->Release();
}

// Takes the first audio input and keeps its properties object, which WmaWriterOpen fills in and
// WmaClose releases. An input that cannot be queried is passed over.
BOOL WmaFindAudioInput(SCdxWmaState& w) {
  DWORD inputs = 0;
  if (FAILED(w.writer->GetInputCount(&inputs))) return FALSE;
  for (DWORD i = 0; i < inputs; ++i) {
    IWMInputMediaProps* props = nullptr;
    if (FAILED(w.writer->GetInputProps(i, &props))) continue;
    GUID type{};
    if (SUCCEEDED(props->GetType(&type)) && type == WMMEDIATYPE_Audio) {
      w.input = props;
      w.inputNumber = i;
      return TRUE;
    }
    props->Release();
  }
  return FALSE;
}

BOOL WmaWriterOpen(SCdxWmaState& w, const CString& path, const CTrackInfo& info) {
  w.duration = 0;
  const std::vector<WCHAR> wide = WidePath(path, 2048);
  // The order matters: the writer's inputs come from the profile, so they can be searched only
  // after SetProfile.
  if (FAILED(WMCreateWriter(nullptr, &w.writer)) || FAILED(w.writer->SetProfile(w.profile)) ||
      FAILED(w.writer->SetOutputFilename(wide.data())) || !WmaFindAudioInput(w))
    return FALSE;
  WmaWriteAttributes(w, info);
  // The input is the disc's own format: 4 bytes per frame at 44,100 frames make 176,400 bytes per
  // second. The writer does the conversion to the profile's format.
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  w.inputFormat.assign(reinterpret_cast<const BYTE*>(&f), reinterpret_cast<const BYTE*>(&f) + sizeof f);
  std::vector<BYTE> memory(sizeof(WM_MEDIA_TYPE) + sizeof f);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
  type->majortype = WMMEDIATYPE_Audio;
  type->subtype = WMMEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = 4;
  type->formattype = WMFORMAT_WaveFormatEx;
  type->pUnk = nullptr;
  type->cbFormat = 18;
  type->pbFormat = memory.data() + sizeof(WM_MEDIA_TYPE);
  std::memcpy(type->pbFormat, &f, sizeof f);
  // The type takes effect on the writer through SetInputProps, and this has to happen before
  // BeginWriting.
  return SUCCEEDED(w.input->SetMediaType(type)) && SUCCEEDED(w.writer->SetInputProps(w.inputNumber, w.input)) &&
         SUCCEEDED(w.writer->BeginWriting());
}

}  // namespace

BOOL CCdxTrackCodec::WmaConstruct() {
  // Stored in the member before anything can fail, so that WmaClose can take down a half-built
  // state.
  m_wma = new SCdxWmaState;
  if (FAILED(CoInitialize(nullptr))) return FALSE;
  m_wma->coInitialized = TRUE;
  if (!m_decoding) {
    // The writer writes the file by name beside the caller's handle, which
    // stays open for the recorder.
    IWMProfileManager2* manager2 = nullptr;
    if (FAILED(WMCreateProfileManager(&m_wma->profileManager)) ||
        FAILED(m_wma->profileManager->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(&manager2))) ||
        FAILED(manager2->SetSystemProfileVersion(WMT_VER_7_0))) {
      if (manager2 != nullptr) manager2->Release();
      Event(kCdxMsgWmaProfileManager);
      return FALSE;
    }
    // Only the extra interface is given back; the version chosen through it stays with the manager
    // that WmaChooseProfile uses next.
    manager2->Release();
    if (!WmaChooseProfile(*m_wma, m_info)) {
      Event(kCdxMsgWmaProfile);
      return FALSE;
    }
    if (!WmaWriterOpen(*m_wma, m_file.GetFilePath(), m_info)) {
      Event(kCdxMsgWmaWriter);
      return FALSE;
    }
    return TRUE;
  }
  if (!WmaReaderOpen(*m_wma, m_file.GetFilePath(), m_info, this)) {
    Event(kCdxMsgWmaReader);
    return FALSE;
  }
  return TRUE;
}

// Starts (or restarts after a seek) the reader at the seek time.
static BOOL WmaReaderStart(SCdxWmaState& w, CCdxTrackCodec* codec, DWORD& failure) {
  CRCallback* cb = w.callback;
  // WmaSeek deletes the ring of a running reader, so one is found here when an earlier start
  // failed after creating it.
  if (cb->m_ring != nullptr) {
    WmaReaderStop(w);
    cb->m_ring->Close();
  }
  // A restart after a seek asks for the interface again: the one held from
  // the previous start is given back first, or the reader is never freed.
  if (w.advanced != nullptr) {
    // The callback's copy of the pointer is cleared before the reference behind it is given up.
    cb->m_advanced = nullptr;
    w.advanced->Release();
    w.advanced = nullptr;
  }
  void* advanced = nullptr;
  if (FAILED(w.reader->QueryInterface(IID_IWMReaderAdvanced, &advanced))) {
    failure = kCdxMsgWmaAdvanced;
    return FALSE;
  }
  w.advanced = static_cast<IWMReaderAdvanced*>(advanced);
  // Without its own clock the reader would deliver at playing speed. This has to be set before
  // Start.
  if (FAILED(w.advanced->SetUserProvidedClock(TRUE))) {
    failure = kCdxMsgWmaClock;
    return FALSE;
  }
  cb->m_start = w.seekTime;
  cb->m_advanced = w.advanced;
  // An abort or end signal left from the previous run would otherwise carry over into the new one.
  ResetEvent(cb->m_endEvent);
  ResetEvent(cb->m_abort);
  cb->m_stopping = FALSE;
  cb->m_started = FALSE;
  if (cb->m_ring == nullptr) cb->m_ring = new CWmaAsyncIO(kRingLength, 0, kRingThreshold, cb->m_endEvent, cb->m_abort);
  // The ring is opened before Start because samples may arrive as soon as the reader runs.
  // Duration 0 plays to the end and 1.0 is normal speed.
  if (!cb->m_ring->Open() || FAILED(w.reader->Start(w.seekTime, 0, 1.0f, codec))) {
    failure = kCdxMsgWmaStart;
    return FALSE;
  }
  w.started = TRUE;
  return TRUE;
}

BOOL CCdxTrackCodec::WmaRead(BYTE* buffer, DWORD count) {
  if (m_wma == nullptr || m_wma->reader == nullptr) return FALSE;
  // The reader starts with the first read, not in WmaConstruct, so a seek made before it only has
  // to store the time.
  if (!m_wma->started) {
    DWORD failure = 0;
    if (!WmaReaderStart(*m_wma, this, failure)) {
      Event(failure);
      return FALSE;
    }
  }
  // The ring hands out at most its threshold at once: larger reads go in
  // pieces.
  for (DWORD at = 0; at < count;) {
    const DWORD n = std::min(count - at, kRingThreshold);
    BYTE* block = m_wma->callback->m_ring->ReadBufferGet(n);
    // A missing block fails the whole read, even when earlier pieces are already in the caller's
    // buffer.
    if (block == nullptr) return FALSE;
    std::memcpy(buffer + at, block, n);
    // The block lies inside the ring, so it is given back only after the copy.
    m_wma->callback->m_ring->ReadBufferRelease();
    at += n;
  }
  return TRUE;
}

// One writer sample per call. A sample that cannot hold the data fails the
// write, so that no audio goes missing unnoticed.
BOOL CCdxTrackCodec::WmaWrite(const BYTE* buffer, DWORD count) {
  if (m_wma == nullptr || m_wma->writer == nullptr) return FALSE;
  INSSBuffer* sample = nullptr;
  if (FAILED(m_wma->writer->AllocateSample(count, &sample))) return FALSE;
  BYTE* data = nullptr;
  DWORD length = 0;
  BOOL ok = SUCCEEDED(sample->GetBufferAndLength(&data, &length)) && length >= count;
  if (ok) {
    std::memcpy(data, buffer, count);
    // The sample carries the time encoded before it, so the first one starts at 0; milliseconds
    // times 10,000 give the 100 ns units the writer expects.
    ok = SUCCEEDED(
        m_wma->writer->WriteSample(m_wma->inputNumber, static_cast<QWORD>(m_wma->duration) * 10000, 0, sample));
    // Milliseconds at the input's byte rate: 176,400 bytes add 1,000.
    m_wma->duration += static_cast<LONGLONG>(length) * 1000 / 176400;
  }
  sample->Release();
  return ok;
}

void CCdxTrackCodec::WmaSeek(DWORD block) {
  if (m_wma == nullptr) return;
  // 75 blocks make a second, and the integer division keeps whole seconds: blocks 150 to 224 all
  // give 2 s, or 20,000,000 units.
  m_wma->seekTime = static_cast<QWORD>(block / 75) * 10000000ull;
  if (m_wma->started) {
    // The reader restarts at the next Read.
    m_wma->started = FALSE;
    if (m_wma->callback != nullptr && m_wma->callback->m_ring != nullptr) {
      WmaReaderStop(*m_wma);
      m_wma->callback->m_ring->Close();
      delete m_wma->callback->m_ring;
      // With the pointer null, the next WmaReaderStart makes a new, empty ring instead of going on
      // with audio from the old position.
      m_wma->callback->m_ring = nullptr;
    }
  }
}

// Releases whatever the state holds, complete or half built, and clears the member, so a second
// call does nothing.
void CCdxTrackCodec::WmaClose() {
  if (m_wma == nullptr) return;
  if (m_wma->writer != nullptr) {
    m_wma->writer->Flush();
    // Completes the output file; it has to come before the writer is released.
    m_wma->writer->EndWriting();
  }
  if (m_wma->input != nullptr) m_wma->input->Release();
  if (m_wma->profileManager != nullptr) m_wma->profileManager->Release();
  if (m_wma->writer != nullptr) m_wma->writer->Release();
  if (m_wma->profile != nullptr) m_wma->profile->Release();
  if (m_wma->reader != nullptr) {
    WmaReaderStop(*m_wma);
    m_wma->reader->Stop();
    m_wma->reader->Close();
    m_wma->reader->Release();
  }
  if (m_wma->advanced != nullptr) m_wma->advanced->Release();
  // Released after the reader, which calls into it until it has been stopped and closed.
  if (m_wma->callback != nullptr) m_wma->callback->Release();
  // Comes after the releases, since COM must stay initialized while its objects are in use.
  if (m_wma->coInitialized) CoUninitialize();
  delete m_wma;
  m_wma = nullptr;
}

// Decides from the file's header attributes alone, without decoding, and changes the description
// only for files with audio and neither images nor video.
BOOL ProbeWmaFile(const CString& path, CCdxLog* log, const CString& source, CTrackInfo& info, DWORD blockType,
                  ULONGLONG length) {
  IWMMetadataEditor* editor = nullptr;
  IWMHeaderInfo* header = nullptr;
  BOOL ok = FALSE;
  const std::vector<WCHAR> wide = WidePath(path, 520);
  if (SUCCEEDED(WMCreateEditor(&editor)) && SUCCEEDED(editor->Open(wide.data())) &&
      SUCCEEDED(editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)))) {
    // An attribute that is absent or unreadable counts as false, so a file without a HasVideo
    // entry still passes as audio.
    auto flag = [&](const char* name) {
      BOOL value = FALSE;
      WORD stream = 0, size = sizeof value;
      WMT_ATTR_DATATYPE type;
      const std::vector<WCHAR> key = WidePath(name, 64);
      return SUCCEEDED(
                 header->GetAttributeByName(&stream, key.data(), &type, reinterpret_cast<BYTE*>(&value), &size)) &&
             value;
    };
    if (flag("HasAudio") && !flag("HasImage") && !flag("HasVideo")) {
      info.m_sessionType = 0;
      info.m_mode = 0;
      info.m_kind = CdxTrackWma;
      info.m_blockType = blockType;
      info.m_dataOffset = 0;
      info.m_dataLength = length;
      info.m_leadBlocks = 0;
      // Counted in 100 ns units and rounded up to blocks below: 10,000,001 units give 76 blocks,
      // 10,000,000 give 75. A missing attribute leaves 0 and so a length of 0 blocks.
      QWORD duration = 0;
      WORD stream = 0, size = sizeof duration;
      WMT_ATTR_DATATYPE type;
      const std::vector<WCHAR> key = WidePath("Duration", 64);
      header->GetAttributeByName(&stream, key.data(), &type, reinterpret_cast<BYTE*>(&duration), &size);
      // Whole blocks of 1/75 s, the last one partly filled.
      info.m_lengthBlocks = static_cast<DWORD>((duration * 75 + 9999999) / 10000000);
      // The same attribute names WmaWriteAttributes stores, so texts written by the encoder are
      // found again here.
      static const struct {
        const char* name;
        CString CTrackInfo::*text;
      } kTexts[] = {{"Title", &CTrackInfo::m_title},
                    {"Author", &CTrackInfo::m_artist},
                    {"WM/AlbumTitle", &CTrackInfo::m_albumTitle},
                    {"Description", &CTrackInfo::m_description},
                    {"Copyright", &CTrackInfo::m_copyright},
                    {"Rating", &CTrackInfo::m_rating},
                    {"WM/Genre", &CTrackInfo::m_genre}};
      for (const auto& t : kTexts) {
        WCHAR value[256] = {};
        WORD bytes = sizeof value;
        WORD s = 0;
        const std::vector<WCHAR> name = WidePath(t.name, 64);
        // An attribute that cannot be read leaves the text in the description as it was.
        if (SUCCEEDED(header->GetAttributeByName(&s, name.data(), &type, reinterpret_cast<BYTE*>(value), &bytes)))
          info.*(t.text) = NarrowText(value, bytes / 2);
      }
      ok = TRUE;
    }
  }
  if (header != nullptr) header->Release();
  if (editor != nullptr) {
    editor->Close();
    editor->Release();
  }
  // Reports a rejected file as well as one that could not be opened, both with the same message.
  if (!ok && log != nullptr) log->EventQEL(source, 2, 4, kCdxMsgWmaProbe, kCdxMsgWmaProbe, (LPCSTR)path);
  return ok;
}
