// Windows Media audio on FFmpeg (libavformat, libavcodec, libswresample).
#include "media/wmvcore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Identifiers as the Windows Media Format SDK publishes them.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
const IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMInputMediaProps = {0x96406BD5, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMOutputMediaProps = {0x96406BD7, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMStreamConfig = {0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMProfileManager = {0xD16679F2, 0x6CA0, 0x472D, {0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55}};
const IID IID_IWMProfileManager2 = {0x7A924E51, 0x73C1, 0x494D, {0x80, 0x19, 0x23, 0xD3, 0x7E, 0xD9, 0xB8, 0x9A}};
const IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMMetadataEditor = {0x96406BD9, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMStatusCallback = {0x6D7CDC70, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};
const IID IID_IWMReaderCallback = {0x96406BD8, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReaderCallbackAdvanced = {0x96406BEB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReader = {0x96406BD6, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReaderAdvanced = {0x96406BEA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID WMMEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID WMMEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

namespace {

std::string Narrow(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<WCHAR> Widen(const std::string& text) {
  std::vector<WCHAR> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      c = ((b & 7) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      c = ((b & 0xF) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    }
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

// Reference counting shared by the objects of this layer.
template <class Base>
class RefCounted : public Base {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  std::atomic<ULONG> refs_{1};
};

class NssBuffer : public RefCounted<INSSBuffer> {
 public:
  explicit NssBuffer(DWORD size) : data_(size), length_(size) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_INSSBuffer) {
      AddRef();
      *object = static_cast<INSSBuffer*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetLength(DWORD* length) override {
    *length = length_;
    return S_OK;
  }
  HRESULT SetLength(DWORD length) override {
    if (length > data_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    *length = static_cast<DWORD>(data_.size());
    return S_OK;
  }
  HRESULT GetBuffer(BYTE** buffer) override {
    *buffer = data_.data();
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    *buffer = data_.data();
    *length = length_;
    return S_OK;
  }

 private:
  std::vector<BYTE> data_;
  DWORD length_;
};

// Media properties holding one audio media type with its WAVEFORMATEX.
template <class Base>
class MediaProps : public RefCounted<Base> {
 public:
  MediaProps(const GUID& major, const std::vector<BYTE>& format, const GUID& subtype) : major_(major), subtype_(subtype), format_(format) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMMediaProps || riid == IID_IWMInputMediaProps ||
        riid == IID_IWMOutputMediaProps) {
      this->AddRef();
      *object = static_cast<Base*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetType(GUID* type) override {
    *type = major_;
    return S_OK;
  }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (size == nullptr) return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (type == nullptr) {
      *size = needed;
      return S_OK;
    }
    if (*size < needed) return E_INVALIDARG;
    // The format block follows the type in the caller's memory.
    type->majortype = major_;
    type->subtype = subtype_;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = format_.size() >= 14 ? (format_[12] | (format_[13] << 8)) : 0;
    type->formattype = WMFORMAT_WaveFormatEx;
    type->pUnk = nullptr;
    type->cbFormat = static_cast<ULONG>(format_.size());
    type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    std::memcpy(type->pbFormat, format_.data(), format_.size());
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < sizeof(WAVEFORMATEX) - 2) return E_INVALIDARG;
    major_ = type->majortype;
    subtype_ = type->subtype;
    format_.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
  }
  const std::vector<BYTE>& Format() const { return format_; }

 private:
  GUID major_;
  GUID subtype_;
  std::vector<BYTE> format_;
};

std::vector<BYTE> PcmFormat(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8, static_cast<WORD>(channels * bits / 8),
                 bits, 0};
  std::vector<BYTE> out(sizeof f);
  std::memcpy(out.data(), &f, sizeof f);
  return out;
}

// ---- opened files ------------------------------------------------------------------

struct AudioFile {
  AVFormatContext* format = nullptr;
  int stream = -1;
  ~AudioFile() {
    if (format != nullptr) avformat_close_input(&format);
  }
  bool Open(const std::string& path) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return true;
  }
  bool HasKind(AVMediaType kind) const {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* s = format->streams[i];
      if (s->codecpar->codec_type != kind) continue;
      // An attached picture is an image, not a video stream.
      if (kind == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      return true;
    }
    return false;
  }
  bool HasImage() const {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
    return false;
  }
};

// ---- metadata editor ----------------------------------------------------------------

class MetadataEditor : public RefCounted<IWMMetadataEditor>, public IWMHeaderInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMMetadataEditor) {
      AddRef();
      *object = static_cast<IWMMetadataEditor*>(this);
      return S_OK;
    }
    if (riid == IID_IWMHeaderInfo) {
      AddRef();
      *object = static_cast<IWMHeaderInfo*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return RefCounted<IWMMetadataEditor>::AddRef(); }
  ULONG Release() override { return RefCounted<IWMMetadataEditor>::Release(); }
  HRESULT Open(const WCHAR* name) override {
    file_ = std::make_unique<AudioFile>();
    if (!file_->Open(Narrow(name)) || std::strcmp(file_->format->iformat->name, "asf") != 0) {
      file_.reset();
      return NS_E_FILE_NOT_FOUND;
    }
    return S_OK;
  }
  HRESULT Close() override {
    file_.reset();
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }

  HRESULT GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (!file_ || name == nullptr || type == nullptr || length == nullptr) return E_INVALIDARG;
    const std::string key = Narrow(name);
    auto put = [&](const void* data, WORD size, WMT_ATTR_DATATYPE kind) -> HRESULT {
      *type = kind;
      if (value == nullptr) {
        *length = size;
        return S_OK;
      }
      if (*length < size) {
        *length = size;
        return E_INVALIDARG;
      }
      std::memcpy(value, data, size);
      *length = size;
      return S_OK;
    };
    if (key == "HasAudio" || key == "HasVideo" || key == "HasImage") {
      const BOOL v = key == "HasAudio"   ? file_->HasKind(AVMEDIA_TYPE_AUDIO)
                     : key == "HasVideo" ? file_->HasKind(AVMEDIA_TYPE_VIDEO)
                                         : file_->HasImage();
      return put(&v, sizeof v, WMT_TYPE_BOOL);
    }
    if (key == "Duration") {
      const QWORD v = file_->format->duration > 0 ? static_cast<QWORD>(file_->format->duration) * 10 : 0;
      return put(&v, sizeof v, WMT_TYPE_QWORD);
    }
    // Text attributes: the ASF demuxer's names for them.
    static const struct {
      const char* attribute;
      const char* key;
    } kTexts[] = {{"Title", "title"},          {"Author", "artist"},     {"WM/AlbumTitle", "album"},
                  {"Description", "comment"},  {"Copyright", "copyright"}, {"Rating", "rating"},
                  {"WM/Genre", "genre"}};
    for (const auto& t : kTexts) {
      if (key != t.attribute) continue;
      const AVDictionaryEntry* e = av_dict_get(file_->format->metadata, t.key, nullptr, 0);
      if (e == nullptr) e = av_dict_get(file_->format->metadata, t.attribute, nullptr, 0);
      if (e == nullptr) return NS_E_NOT_CONFIGURED;
      const std::vector<WCHAR> wide = Widen(e->value);
      return put(wide.data(), static_cast<WORD>(std::min<size_t>(wide.size() * 2, 0xFFFE)), WMT_TYPE_STRING);
    }
    return NS_E_NOT_CONFIGURED;
  }
  HRESULT SetAttribute(WORD, const WCHAR*, WMT_ATTR_DATATYPE, const BYTE*, WORD) override { return E_NOTIMPL; }

 private:
  std::unique_ptr<AudioFile> file_;
};

// ---- reader ------------------------------------------------------------------------

class StreamConfig : public RefCounted<IWMStreamConfig> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig) {
      AddRef();
      *object = static_cast<IWMStreamConfig*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetStreamType(GUID* t) override {
    *t = type;
    return S_OK;
  }
  HRESULT GetStreamNumber(WORD* n) override {
    *n = number;
    return S_OK;
  }
  HRESULT SetStreamNumber(WORD n) override {
    number = n;
    return S_OK;
  }
  HRESULT GetStreamName(WCHAR* name, WORD* length) override { return Copy(streamName, name, length); }
  HRESULT SetStreamName(const WCHAR* name) override {
    streamName = Narrow(name);
    return S_OK;
  }
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override { return Copy(connection, name, length); }
  HRESULT SetConnectionName(const WCHAR* name) override {
    connection = Narrow(name);
    return S_OK;
  }
  HRESULT GetBitrate(DWORD* b) override {
    *b = bitrate;
    return S_OK;
  }
  HRESULT SetBitrate(DWORD b) override {
    bitrate = b;
    return S_OK;
  }

  GUID type = WMMEDIATYPE_Audio;
  WORD number = 1;
  DWORD bitrate = 0;
  std::string streamName, connection;
  std::vector<BYTE> format;  // WAVEFORMATEX and its extra bytes

 private:
  static HRESULT Copy(const std::string& text, WCHAR* out, WORD* length) {
    const std::vector<WCHAR> wide = Widen(text);
    if (out == nullptr || *length < wide.size()) {
      *length = static_cast<WORD>(wide.size());
      return out == nullptr ? S_OK : E_INVALIDARG;
    }
    std::memcpy(out, wide.data(), wide.size() * 2);
    return S_OK;
  }
};

class Reader : public RefCounted<IWMReader>, public IWMReaderAdvanced, public IWMProfile {
 public:
  ~Reader() override {
    Stop();
    if (callback_ != nullptr) callback_->Release();
    if (advancedCallback_ != nullptr) advancedCallback_->Release();
    CloseDecoder();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMReader) {
      *object = static_cast<IWMReader*>(this);
    } else if (riid == IID_IWMReaderAdvanced) {
      *object = static_cast<IWMReaderAdvanced*>(this);
    } else if (riid == IID_IWMProfile) {
      *object = static_cast<IWMProfile*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return RefCounted<IWMReader>::AddRef(); }
  ULONG Release() override { return RefCounted<IWMReader>::Release(); }

  HRESULT Open(const WCHAR* url, IWMReaderCallback* callback, void* context) override {
    if (callback == nullptr) return E_INVALIDARG;
    callback_ = callback;
    callback_->AddRef();
    void* advanced = nullptr;
    if (SUCCEEDED(callback_->QueryInterface(IID_IWMReaderCallbackAdvanced, &advanced)))
      advancedCallback_ = static_cast<IWMReaderCallbackAdvanced*>(advanced);
    context_ = context;
    HRESULT hr = S_OK;
    path_ = Narrow(url);
    file_ = std::make_unique<AudioFile>();
    if (!file_->Open(path_) || file_->stream < 0 || !OpenDecoder()) hr = NS_E_FILE_NOT_FOUND;
    callback_->OnStatus(WMT_OPENED, hr, WMT_TYPE_DWORD, nullptr, context_);
    return hr;
  }
  HRESULT Close() override {
    Stop();
    CloseDecoder();
    file_.reset();
    return S_OK;
  }
  HRESULT GetOutputCount(DWORD* outputs) override {
    *outputs = file_ && file_->stream >= 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT GetOutputProps(DWORD output, IWMOutputMediaProps** props) override {
    if (output != 0 || decoder_ == nullptr) return E_INVALIDARG;
    *props = new MediaProps<IWMOutputMediaProps>(WMMEDIATYPE_Audio, PcmFormat(outChannels_, outRate_, 16),
                                                 WMMEDIASUBTYPE_PCM);
    return S_OK;
  }
  HRESULT SetOutputProps(DWORD output, IWMOutputMediaProps* props) override {
    if (output != 0 || props == nullptr) return E_INVALIDARG;
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> memory(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
    if (FAILED(props->GetMediaType(type, &size))) return E_INVALIDARG;
    WAVEFORMATEX f;
    std::memcpy(&f, type->pbFormat, sizeof f);
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 2)
      return NS_E_INVALID_INPUT_FORMAT;
    outChannels_ = f.nChannels;
    outRate_ = f.nSamplesPerSec;
    return S_OK;
  }
  HRESULT Start(QWORD start, QWORD, float, void* context) override {
    Stop();
    if (decoder_ == nullptr) return E_UNEXPECTED;
    context_ = context;
    start_ = start;
    stopping_ = false;
    ended_ = false;
    // ASF packets carry times per packet, not per decoded frame: delivery
    // counts samples from the start of the file and drops those before the
    // start time, so a restart begins at the time asked for.
    auto again = std::make_unique<AudioFile>();
    if (!again->Open(path_) || again->stream != file_->stream) return E_UNEXPECTED;
    file_ = std::move(again);
    avcodec_flush_buffers(decoder_);
    if (!ResetResampler()) return E_UNEXPECTED;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }
  HRESULT Stop() override {
    if (!running_) return S_OK;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    running_ = false;
    callback_->OnStatus(WMT_STOPPED, S_OK, WMT_TYPE_DWORD, nullptr, context_);
    return S_OK;
  }

  // IWMReaderAdvanced
  HRESULT SetUserProvidedClock(BOOL userClock) override {
    userClock_ = userClock != FALSE;
    return S_OK;
  }
  HRESULT DeliverTime(QWORD time) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      clock_ = time;
    }
    wake_.notify_all();
    return S_OK;
  }

  // IWMProfile: the file's one audio stream.
  HRESULT GetVersion(WMT_VERSION* v) override {
    *v = WMT_VER_7_0;
    return S_OK;
  }
  HRESULT GetName(WCHAR*, DWORD* length) override {
    *length = 0;
    return S_OK;
  }
  HRESULT SetName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT GetStreamCount(DWORD* count) override {
    *count = file_ && file_->stream >= 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (index != 0 || !file_ || file_->stream < 0) return E_INVALIDARG;
    auto* c = new StreamConfig;
    const AVCodecParameters* p = file_->format->streams[file_->stream]->codecpar;
    c->bitrate = static_cast<DWORD>(p->bit_rate > 0 ? p->bit_rate : file_->format->bit_rate);
    *config = c;
    return S_OK;
  }
  HRESULT CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }

 private:
  bool OpenDecoder() {
    const AVCodecParameters* p = file_->format->streams[file_->stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) return false;
    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr || avcodec_parameters_to_context(decoder_, p) < 0 ||
        avcodec_open2(decoder_, codec, nullptr) < 0)
      return false;
    outChannels_ = static_cast<WORD>(std::min(2, decoder_->ch_layout.nb_channels));
    outRate_ = static_cast<DWORD>(decoder_->sample_rate);
    return true;
  }
  void CloseDecoder() {
    if (resampler_ != nullptr) swr_free(&resampler_);
    if (decoder_ != nullptr) avcodec_free_context(&decoder_);
  }
  bool ResetResampler() {
    if (resampler_ != nullptr) swr_free(&resampler_);
    AVChannelLayout out;
    av_channel_layout_default(&out, outChannels_);
    if (swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, static_cast<int>(outRate_), &decoder_->ch_layout,
                            decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr) < 0)
      return false;
    return swr_init(resampler_) >= 0;
  }

  // Waits until the caller's clock passes `time` (the reader decodes as fast
  // as the clock is advanced); false when stopping.
  bool WaitForClock(QWORD time) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && clock_ <= time) {
      const QWORD now = clock_;
      lock.unlock();
      if (advancedCallback_ != nullptr) advancedCallback_->OnTime(now, context_);
      lock.lock();
      if (!stopping_ && clock_ == now) wake_.wait(lock, [&] { return stopping_ || clock_ != now; });
    }
    return !stopping_;
  }

  bool Deliver(const uint8_t* data, int frames, QWORD& time) {
    const DWORD bytes = static_cast<DWORD>(frames) * outChannels_ * 2;
    if (bytes == 0) return true;
    const QWORD duration = static_cast<QWORD>(frames) * 10000000ull / outRate_;
    if (userClock_ && !WaitForClock(time)) return false;
    auto* buffer = new NssBuffer(bytes);
    BYTE* out = nullptr;
    DWORD length = 0;
    buffer->GetBufferAndLength(&out, &length);
    std::memcpy(out, data, bytes);
    callback_->OnSample(0, time, duration, 0, buffer, context_);
    buffer->Release();
    time += duration;
    return !stopping_;
  }

  void Run() {
    callback_->OnStatus(WMT_STARTED, S_OK, WMT_TYPE_DWORD, nullptr, context_);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> out;
    QWORD time = start_;
    long long decoded = 0;  // samples decoded since the start of the file
    bool more = true;
    while (more && !stopping_) {
      int r = av_read_frame(file_->format, packet);
      if (r < 0) {
        avcodec_send_packet(decoder_, nullptr);
        more = false;
      } else if (packet->stream_index == file_->stream) {
        avcodec_send_packet(decoder_, packet);
      }
      if (r >= 0) av_packet_unref(packet);
      while (!stopping_ && avcodec_receive_frame(decoder_, frame) == 0) {
        // Samples before the start time are dropped, so that delivery
        // begins at the time asked for.
        const long long begin = decoded;
        decoded += frame->nb_samples;
        const long long wanted = static_cast<long long>(start_ / 10000000.0 * frame->sample_rate + 0.5);
        const int skip = begin >= wanted ? 0 : static_cast<int>(std::min<long long>(wanted - begin, frame->nb_samples));
        if (skip >= frame->nb_samples) {
          av_frame_unref(frame);
          continue;
        }
        const int capacity = swr_get_out_samples(resampler_, frame->nb_samples) + 16;
        out.resize(static_cast<size_t>(capacity) * outChannels_ * 2);
        uint8_t* outPtr = out.data();
        const int made = swr_convert(resampler_, &outPtr, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        av_frame_unref(frame);
        if (made < 0) continue;
        const int dropped = static_cast<int>(static_cast<long long>(skip) * outRate_ / decoder_->sample_rate);
        if (made > dropped && !Deliver(out.data() + static_cast<size_t>(dropped) * outChannels_ * 2, made - dropped, time))
          break;
      }
    }
    if (!stopping_) {
      // What the resampler still holds.
      const int capacity = swr_get_out_samples(resampler_, 0) + 16;
      out.resize(static_cast<size_t>(capacity) * outChannels_ * 2);
      uint8_t* outPtr = out.data();
      const int made = swr_convert(resampler_, &outPtr, capacity, nullptr, 0);
      if (made > 0) Deliver(out.data(), made, time);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (!stopping_) callback_->OnStatus(WMT_EOF, S_OK, WMT_TYPE_DWORD, nullptr, context_);
  }

  std::string path_;
  std::unique_ptr<AudioFile> file_;
  AVCodecContext* decoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  IWMReaderCallback* callback_ = nullptr;
  IWMReaderCallbackAdvanced* advancedCallback_ = nullptr;
  void* context_ = nullptr;
  WORD outChannels_ = 2;
  DWORD outRate_ = 44100;
  QWORD start_ = 0;
  bool userClock_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  QWORD clock_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
  bool running_ = false;
  std::thread thread_;
};

thread_local int t_comCount = 0;

bool Offers(const char* demuxer, const char* muxer, AVCodecID codec, bool encode) {
  if (av_find_input_format(demuxer) == nullptr || avcodec_find_decoder(codec) == nullptr) return false;
  if (!encode) return true;
  return av_guess_format(muxer, nullptr, nullptr) != nullptr && avcodec_find_encoder(codec) != nullptr;
}

}  // namespace

HRESULT WMCreateReader(IUnknown*, DWORD, IWMReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = new (std::nothrow) Reader;
  return *reader != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateEditor(IWMMetadataEditor** editor) {
  if (editor == nullptr) return E_POINTER;
  *editor = new (std::nothrow) MetadataEditor;
  return *editor != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateWriter(IUnknown*, IWMWriter** writer) {
  if (writer != nullptr) *writer = nullptr;
  return E_NOTIMPL;
}

HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (manager != nullptr) *manager = nullptr;
  return E_NOTIMPL;
}

HRESULT CoInitialize(void*) { return t_comCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comCount > 0) --t_comCount;
}

BOOL WmIsAvailable(BOOL encode) {
  // Encoding is not offered yet: the writer and its profiles are missing.
  if (encode) return FALSE;
  return Offers("asf", "asf", AV_CODEC_ID_WMAV2, false) ? TRUE : FALSE;
}

void WmFreeMediaType(WM_MEDIA_TYPE*) {}
