// Windows Media audio on FFmpeg (libavformat, libavcodec, libswresample).
#include "media/wmvcore.h"

#include "media/msacm.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "media/media_imports.h"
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
const IID IID_IWMReaderCallbackAdvanced = {0x96406BEB,
                                           0x2B2B,
                                           0x11D3,
                                           {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReader = {0x96406BD6, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMReaderAdvanced = {0x96406BEA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
const GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID WMMEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field holds the wave format tag, 1 for PCM, and the remaining fields are the tail
// shared with WMMEDIATYPE_Audio. LoadSystemProfile builds its WMA 2 subtype by the same scheme,
// replacing Data1 alone.
const GUID WMMEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

namespace {

// Turns UTF-16 into the UTF-8 that FFmpeg takes for names and tags. A null pointer gives an empty
// string, so callers need no check of their own. U+00E9 becomes C3 A9; an unpaired surrogate
// passes the pair test by and is written in the three-byte form like other values below 0x10000.
std::string Narrow(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // Looking one unit ahead stays inside the string, because text[i] is not the terminator here,
    // so text[i + 1] is at worst the terminator itself. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, written below as F0 9F 98 80.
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

// The reverse of Narrow, with the terminator counted in the result: an empty text yields one zero
// unit, so size() is the length in characters that the name getters report. Continuation bytes are
// not checked, and a byte that none of the branches takes is passed on as one unit of the same
// value.
std::vector<WCHAR> Widen(const std::string& text) {
  std::vector<WCHAR> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      // Masking with 0x3F also removes the sign extension of a plain char, so the following bytes
      // need no cast to unsigned as the lead byte does.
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
      // Splits a value above the 16-bit range into a surrogate pair: 0x1F600 less 0x10000 is
      // 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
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
  // An object starts with a count of 1 that belongs to whoever created it, so a factory hands out
  // the pointer without another AddRef. Objects must come from new, since the last Release deletes
  // them.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    // Reading refs_ again would also pick up changes made by other threads.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  std::atomic<ULONG> refs_{1};
};

// A sample buffer with a fixed capacity, data_.size(), and a separate used length that starts out
// equal to it. Since the vector is not resized after construction, the pointer from GetBuffer
// stays valid as long as a reference is held.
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
    // The length may shrink and grow again within the capacity, but not beyond it, because readers
    // of the buffer take length_ as the number of valid bytes.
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
  MediaProps(const GUID& major, const std::vector<BYTE>& format, const GUID& subtype)
      : major_(major), subtype_(subtype), format_(format) {}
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
  // Works in two calls: with a null type it reports the bytes needed, then the caller passes
  // memory of that size to be filled. The size covers the struct and the format block together,
  // and too small a size is refused before anything is written.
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
    // Bytes 12 and 13 of a WAVEFORMATEX are nBlockAlign, low byte first. For 16-bit stereo PCM
    // they give 4, the bytes of one sample across both channels. A shorter block yields 0 rather
    // than a read past its end.
    type->lSampleSize = format_.size() >= 14 ? (format_[12] | (format_[13] << 8)) : 0;
    type->formattype = WMFORMAT_WaveFormatEx;
    type->pUnk = nullptr;
    type->cbFormat = static_cast<ULONG>(format_.size());
    // pbFormat points into the same allocation, just behind the struct. It stays usable only while
    // the caller's memory stays where it is, so copying the struct elsewhere leaves the pointer
    // aimed at the old block.
    type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    std::memcpy(type->pbFormat, format_.data(), format_.size());
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    // All checks come before the first assignment, so a refused type leaves the stored one
    // untouched. The lower bound is two bytes short of the struct, which admits a PCM block that
    // omits the trailing cbSize.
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

// Derives the two dependent fields from the three arguments. For 2 channels, 44100 Hz and 16 bits
// the block size is 2 * 16 / 8 = 4 bytes and the byte rate 44100 * 4 = 176400.
std::vector<BYTE> PcmFormat(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{
      WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8, static_cast<WORD>(channels * bits / 8), bits, 0};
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
  // Succeeds for a readable file even when it has no audio: stream is then negative, and callers
  // that need audio must test it. The metadata editor relies on this to answer HasAudio with false
  // instead of failing to open.
  bool Open(const std::string& path) {
    // On failure FFmpeg frees the context and sets format back to null, so the destructor has
    // nothing left to close.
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
  // The length of the audio stream as its decoder delivers it, in 100-ns
  // units; 0 when it cannot be decoded. The header's duration counts whole
  // packets and the preroll, which the decoded samples do not fill (a 10 s
  // wmav2 file states 10.03 s and decodes to 9.985 s). Reads the file to
  // its end.
  QWORD DecodedDuration() {
    if (stream < 0) return 0;
    const AVCodecParameters* p = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) return 0;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long long samples = 0;
    int rate = 0;
    // The decoder here is a private one, opened and freed within the call. If a step of the setup
    // fails, rate stays 0, the loop is skipped and the function falls through to the common
    // cleanup, which accepts null pointers.
    if (decoder != nullptr && packet != nullptr && frame != nullptr && avcodec_parameters_to_context(decoder, p) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
      rate = decoder->sample_rate;
      for (bool more = true; more;) {
        const int r = av_read_frame(format, packet);
        if (r < 0) {
          // A null packet puts the decoder into draining mode. The receive loop below still runs
          // once more after it, which collects the frames the decoder was holding back. A read
          // error ends the count in the same way as the end of the file.
          avcodec_send_packet(decoder, nullptr);
          more = false;
        } else {
          if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
          av_packet_unref(packet);
        }
        // Taking out every available frame after each packet keeps the decoder ready to accept the
        // next one, since it may refuse input while output is pending.
        while (avcodec_receive_frame(decoder, frame) == 0) {
          samples += frame->nb_samples;
          av_frame_unref(frame);
        }
      }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    // Multiplying before dividing keeps the precision: 441000 samples at 44100 Hz give 100000000
    // units, or 10 s. The product fits 64 bits up to about 1.8e12 samples, over a year of sound at
    // 48 kHz.
    return rate > 0 ? static_cast<QWORD>(samples) * 10000000ull / static_cast<QWORD>(rate) : 0;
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
  // Both bases declare AddRef and Release. These overrides send the calls from either interface to
  // the one counter in RefCounted, so a reference taken through IWMHeaderInfo keeps the whole
  // object alive.
  ULONG AddRef() override { return RefCounted<IWMMetadataEditor>::AddRef(); }
  ULONG Release() override { return RefCounted<IWMMetadataEditor>::Release(); }
  HRESULT Open(const WCHAR* name) override {
    // The cached duration belongs to the previous file and must be forgotten before another is
    // opened.
    durationKnown_ = false;
    file_ = std::make_unique<AudioFile>();
    // The demuxer name is compared so that other formats FFmpeg can read are turned away. The test
    // comes after Open has succeeded, because format is null before that. A refused file is
    // dropped at once, which makes later attribute queries return E_INVALIDARG.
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
    // Shared ending of the attribute queries. A null value asks for the size alone; a buffer that
    // is too small fails but still reports the size needed, so the caller can allocate and ask
    // again. The type is set in all three cases. Sizes are in bytes.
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
      // What the reader delivers, worked out once; the header's (padded)
      // duration only when the stream cannot be decoded.
      if (!durationKnown_) {
        // This decodes the whole file, so the first Duration query can take long, and it leaves
        // the demuxer at the end. That does no harm to the other queries, which look at stream
        // parameters and metadata and read no packets.
        duration_ = file_->DecodedDuration();
        // FFmpeg states the container duration in microseconds; ten 100-ns units make one of them,
        // so 2500000 becomes 25000000.
        if (duration_ == 0 && file_->format->duration > 0) duration_ = static_cast<QWORD>(file_->format->duration) * 10;
        durationKnown_ = true;
      }
      return put(&duration_, sizeof duration_, WMT_TYPE_QWORD);
    }
    // Text attributes: the ASF demuxer's names for them.
    static const struct {
      const char* attribute;
      const char* key;
    } kTexts[] = {{"Title", "title"},         {"Author", "artist"},       {"WM/AlbumTitle", "album"},
                  {"Description", "comment"}, {"Copyright", "copyright"}, {"Rating", "rating"},
                  {"WM/Genre", "genre"}};
    for (const auto& t : kTexts) {
      if (key != t.attribute) continue;
      // The demuxer's own key is tried first, then the attribute's Windows Media name, for files
      // whose tags were not renamed on reading. An attribute that is absent under both names gives
      // NS_E_NOT_CONFIGURED.
      const AVDictionaryEntry* e = av_dict_get(file_->format->metadata, t.key, nullptr, 0);
      if (e == nullptr) e = av_dict_get(file_->format->metadata, t.attribute, nullptr, 0);
      if (e == nullptr) return NS_E_NOT_CONFIGURED;
      const std::vector<WCHAR> wide = Widen(e->value);
      // The size counts bytes and includes the terminator: "Abc" reports 8. The cap is the largest
      // even number a WORD can hold, so the cast cannot wrap and no unit is cut in half.
      return put(wide.data(), static_cast<WORD>(std::min<size_t>(wide.size() * 2, 0xFFFE)), WMT_TYPE_STRING);
    }
    return NS_E_NOT_CONFIGURED;
  }
  HRESULT SetAttribute(WORD, const WCHAR*, WMT_ATTR_DATATYPE, const BYTE*, WORD) override { return E_NOTIMPL; }

 private:
  std::unique_ptr<AudioFile> file_;
  QWORD duration_ = 0;
  bool durationKnown_ = false;
};

// ---- reader ------------------------------------------------------------------------

class StreamConfig : public RefCounted<IWMStreamConfig>, public IWMMediaProps {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig) {
      AddRef();
      *object = static_cast<IWMStreamConfig*>(this);
      return S_OK;
    }
    if (riid == IID_IWMMediaProps) {
      AddRef();
      *object = static_cast<IWMMediaProps*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return RefCounted<IWMStreamConfig>::AddRef(); }
  ULONG Release() override { return RefCounted<IWMStreamConfig>::Release(); }
  // IWMMediaProps: the stream's media type (a WAVEFORMATEX and its extra bytes).
  HRESULT GetType(GUID* t) override {
    *t = type;
    return S_OK;
  }
  HRESULT GetMediaType(WM_MEDIA_TYPE* media, DWORD* size) override {
    if (size == nullptr) return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format.size());
    if (media == nullptr) {
      *size = needed;
      return S_OK;
    }
    // Without a format block there is no wave format to hand out, so a stream whose format was not
    // filled in still answers the size query above but fails here.
    if (*size < needed || format.empty()) return E_INVALIDARG;
    media->majortype = type;
    media->subtype = subtype;
    media->bFixedSizeSamples = TRUE;
    media->bTemporalCompression = FALSE;
    media->lSampleSize = format.size() >= 14 ? (format[12] | (format[13] << 8)) : 0;
    media->formattype = WMFORMAT_WaveFormatEx;
    media->pUnk = nullptr;
    media->cbFormat = static_cast<ULONG>(format.size());
    media->pbFormat = reinterpret_cast<BYTE*>(media + 1);
    std::memcpy(media->pbFormat, format.data(), format.size());
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* media) override {
    if (media == nullptr || media->pbFormat == nullptr || media->cbFormat < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
    type = media->majortype;
    subtype = media->subtype;
    format.assign(media->pbFormat, media->pbFormat + media->cbFormat);
    return S_OK;
  }
  GUID subtype = WMMEDIASUBTYPE_PCM;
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
  // Lengths here count characters with the terminator, not bytes: for "ab" the answer is 3, and 6
  // bytes are copied. A null out is a size query and succeeds, while a short buffer fails but
  // reports the same number.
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

// Plays one audio file to a callback as 16-bit PCM. Open prepares file and decoder and reports on
// the caller's thread; Start launches a thread that runs Run, which decodes, resamples and hands
// out buffers; Stop joins it. While that thread runs, file_, decoder_ and resampler_ are its own,
// so the other methods change them only after Stop. mutex_ and wake_ tie the optional user clock
// to the delivery.
class Reader : public RefCounted<IWMReader>, public IWMReaderAdvanced, public IWMProfile {
 public:
  ~Reader() override {
    // Stop has to come first: it joins the thread that still uses the decoder and the callbacks,
    // and it sends a last status through callback_ itself. Releasing either callback earlier would
    // leave those calls with a dangling pointer.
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

  // The result is reported twice, through OnStatus with WMT_OPENED and as the return value, and
  // the callback runs before Open returns. The reader holds its own reference to the callback
  // until it is destroyed.
  HRESULT Open(const WCHAR* url, IWMReaderCallback* callback, void* context) override {
    if (callback == nullptr) return E_INVALIDARG;
    callback_ = callback;
    callback_->AddRef();
    void* advanced = nullptr;
    // The advanced interface is optional. When the callback offers it, QueryInterface returns it
    // with a reference already added, which the destructor gives back; otherwise the pointer stays
    // null and no OnTime calls are made.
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
    // The thread must be joined before the decoder and the file it reads from are taken away.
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
    // The new format takes hold at the next Start, where the resampler is built for it. It must
    // not change during playback, because the delivery thread sizes its buffers and computes times
    // from these two fields.
    outChannels_ = f.nChannels;
    outRate_ = f.nSamplesPerSec;
    return S_OK;
  }
  // Begins delivery at `start`, in 100-ns units, and also serves as a seek while playing, since it
  // stops the earlier run first. The duration and the rate arguments are not used, so delivery
  // goes on to the end of the file.
  HRESULT Start(QWORD start, QWORD, float, void* context) override {
    Stop();
    if (decoder_ == nullptr) return E_UNEXPECTED;
    // Replaced only after Stop, so the earlier run's WMT_STOPPED still carries the context it was
    // started with.
    context_ = context;
    start_ = start;
    stopping_ = false;
    ended_ = false;
    // ASF packets carry times per packet, not per decoded frame: delivery
    // counts samples from the start of the file and drops those before the
    // start time, so a restart begins at the time asked for.
    auto again = std::make_unique<AudioFile>();
    // The decoder was set up for the stream chosen in Open, so the reopened file has to offer the
    // same stream index; a file replaced on disk in the meantime may not.
    if (!again->Open(path_) || again->stream != file_->stream) return E_UNEXPECTED;
    file_ = std::move(again);
    // A decoder that has run to the end stays in draining mode and takes no more packets until it
    // is flushed. The flush also removes what is left of the earlier position.
    avcodec_flush_buffers(decoder_);
    if (!ResetResampler()) return E_UNEXPECTED;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }
  HRESULT Stop() override {
    // running_ stays true when the thread reaches the end of the file by itself, so the join below
    // still happens then. It must, because assigning to a std::thread that is still joinable ends
    // the program.
    if (!running_) return S_OK;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a callback in progress to return. Stop must therefore not be called from a
    // callback on the delivery thread, which would be waiting for itself.
    if (thread_.joinable()) thread_.join();
    running_ = false;
    callback_->OnStatus(WMT_STOPPED, S_OK, WMT_TYPE_DWORD, nullptr, context_);
    return S_OK;
  }

  // IWMReaderAdvanced
  HRESULT SetUserProvidedClock(BOOL userClock) override {
    // The delivery thread reads this flag without the mutex, so it is to be set before Start.
    userClock_ = userClock != FALSE;
    return S_OK;
  }
  HRESULT DeliverTime(QWORD time) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Changed under the mutex so that WaitForClock cannot miss it between testing the clock and
      // going to sleep.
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
    // Files that give no bit rate for the stream itself fall back to the rate of the whole
    // container.
    c->bitrate = static_cast<DWORD>(p->bit_rate > 0 ? p->bit_rate : file_->format->bit_rate);
    *config = c;
    return S_OK;
  }
  HRESULT CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }

 private:
  // Opens the decoder for the chosen stream and sets the default output format: the source's rate,
  // and its channels limited to two, so a 5.1 file is mixed down to stereo. SetOutputProps may
  // change both afterwards. A decoder left half set up by a failure is freed by CloseDecoder.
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
  // Builds a fresh converter from the decoder's format to 16-bit PCM in the output layout. Making
  // it anew for every Start drops samples held from the earlier position and picks up a format set
  // since then.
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
      // OnTime is called without the lock because the callback may answer by calling DeliverTime
      // directly, which takes the same mutex and would deadlock.
      lock.unlock();
      if (advancedCallback_ != nullptr) advancedCallback_->OnTime(now, context_);
      lock.lock();
      // The clock may have moved while the lock was released, so it is compared again before
      // sleeping; otherwise that notification would be lost. Any change ends the wait, not just
      // one that goes far enough, so the loop can report the new time through OnTime and ask for
      // more. With time and clock both 0, a DeliverTime of 10000000 lets the sample through.
      if (!stopping_ && clock_ == now) wake_.wait(lock, [&] { return stopping_ || clock_ != now; });
    }
    return !stopping_;
  }

  // Hands one block of interleaved PCM to the callback and moves `time` on by its length. `frames`
  // counts samples per channel. The return value is false only when stopping, which tells Run to
  // leave its loops.
  bool Deliver(const uint8_t* data, int frames, QWORD& time) {
    const DWORD bytes = static_cast<DWORD>(frames) * outChannels_ * 2;
    if (bytes == 0) return true;
    // Rounded down to whole 100-ns units: 2048 frames at 44100 Hz last 464399. Adding this same
    // value to `time` makes each buffer begin where the previous one ended.
    const QWORD duration = static_cast<QWORD>(frames) * 10000000ull / outRate_;
    if (userClock_ && !WaitForClock(time)) return false;
    auto* buffer = new NssBuffer(bytes);
    BYTE* out = nullptr;
    DWORD length = 0;
    buffer->GetBufferAndLength(&out, &length);
    std::memcpy(out, data, bytes);
    callback_->OnSample(0, time, duration, 0, buffer, context_);
    // Gives up the reader's own reference. A callback that wants to keep the buffer after OnSample
    // returns has to AddRef it.
    buffer->Release();
    time += duration;
    return !stopping_;
  }

  // Body of the delivery thread. It announces WMT_STARTED, then passes packets through decoder and
  // resampler to Deliver until the file ends or stopping_ is set, and closes with WMT_EOF if it
  // was not stopped.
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
        // Puts the decoder into draining mode. The receive loop still follows in this round, so
        // the last frames are delivered before `more` ends the outer loop.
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
        // The start time as a sample number at the source rate, rounded to the nearest. A start of
        // 10000000 (1 s) at 44100 Hz gives 44100.
        const long long wanted = static_cast<long long>(start_ / 10000000.0 * frame->sample_rate + 0.5);
        // Samples of this frame that lie before the start. With frames of 2048 samples and 44100
        // wanted, the first 21 frames end at 43008 and are dropped whole; the next one begins
        // there, so 1092 of its samples are skipped.
        const int skip = begin >= wanted ? 0 : static_cast<int>(std::min<long long>(wanted - begin, frame->nb_samples));
        if (skip >= frame->nb_samples) {
          av_frame_unref(frame);
          continue;
        }
        // swr_get_out_samples gives an upper bound that includes samples held back from earlier
        // calls. The margin also keeps the buffer from being empty when that bound is 0.
        const int capacity = swr_get_out_samples(resampler_, frame->nb_samples) + 16;
        out.resize(static_cast<size_t>(capacity) * outChannels_ * 2);
        uint8_t* outPtr = out.data();
        const int made = swr_convert(resampler_, &outPtr, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        av_frame_unref(frame);
        if (made < 0) continue;
        // The skip was counted at the source rate, but the samples have been converted by now, so
        // it is scaled to the output rate: 1092 samples at 44100 Hz become 546 at 22050 Hz.
        const int dropped = static_cast<int>(static_cast<long long>(skip) * outRate_ / decoder_->sample_rate);
        // The pointer moves past the dropped part in bytes, two for each channel's sample. The
        // break leaves just the inner loop; the outer one ends as well because Deliver returns
        // false only with stopping_ set.
        if (made > dropped &&
            !Deliver(out.data() + static_cast<size_t>(dropped) * outChannels_ * 2, made - dropped, time))
          break;
      }
    }
    if (!stopping_) {
      // What the resampler still holds.
      const int capacity = swr_get_out_samples(resampler_, 0) + 16;
      out.resize(static_cast<size_t>(capacity) * outChannels_ * 2);
      uint8_t* outPtr = out.data();
      // A null input makes the resampler release the samples kept back for its filter. Without
      // this call the end of the sound would be cut short whenever the rates differ.
      const int made = swr_convert(resampler_, &outPtr, capacity, nullptr, 0);
      if (made > 0) Deliver(out.data(), made, time);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // A run that was stopped gets no WMT_EOF, just the WMT_STOPPED that Stop sends after the join,
    // so the callback can tell the two endings apart.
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
  // Set under mutex_ (so that a clock wait sees it), read by the delivery
  // thread between frames without it.
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
  bool running_ = false;
  std::thread thread_;
};

thread_local int t_comCount = 0;

// Reading needs the demuxer and the decoder. Writing is asked for on top of that, so with `encode`
// set all four parts must be present in the FFmpeg build.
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

// Counts nested calls for each thread. The first one returns S_OK and further ones S_FALSE, which
// is a success code too, so each call is to be paired with a CoUninitialize.
HRESULT CoInitialize(void*) { return t_comCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comCount > 0) --t_comCount;
}

BOOL WmIsAvailable(BOOL encode) { return Offers("asf", "asf", AV_CODEC_ID_WMAV2, encode != FALSE) ? TRUE : FALSE; }

// ---- WMA 2 formats the encoder accepts --------------------------------------------

namespace {

struct Wma2Format {
  DWORD rate;
  WORD channels;
  DWORD bitrate;
  WORD blockAlign;
  std::vector<BYTE> extra;
};

// Every (rate, channels, bit rate) combination that FFmpeg's wmav2 encoder
// opens with, with the block size and codec data it reports.
const std::vector<Wma2Format>& Wma2Formats() {
  // Worked out on first use and kept for the life of the program; the initialisation of a local
  // static is safe against several threads. The list is const afterwards, so pointers to its
  // entries, as ProfileManager keeps them, remain valid. It is empty when FFmpeg has no wmav2
  // encoder.
  static const std::vector<Wma2Format> formats = [] {
    std::vector<Wma2Format> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (codec == nullptr) return out;
    const int prev = av_log_get_level();
    // Refused combinations are expected among the 168 tried, and each would print an error. The
    // log level is global to FFmpeg, so the previous one is put back after the loop.
    av_log_set_level(AV_LOG_QUIET);
    for (DWORD rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
      for (WORD channels : {1, 2})
        for (DWORD kbps : {24u, 32u, 40u, 48u, 64u, 80u, 96u, 128u, 160u, 192u, 256u, 320u}) {
          AVCodecContext* c = avcodec_alloc_context3(codec);
          if (c == nullptr) continue;
          c->sample_rate = static_cast<int>(rate);
          av_channel_layout_default(&c->ch_layout, channels);
          c->bit_rate = kbps * 1000;
          c->sample_fmt = AV_SAMPLE_FMT_FLTP;
          // Opening the encoder is the test itself. Block size and codec data exist only once it
          // is open, and the extra bytes are copied because they are freed with the context.
          if (avcodec_open2(c, codec, nullptr) == 0)
            out.push_back({rate, channels, kbps * 1000, static_cast<WORD>(c->block_align),
                           std::vector<BYTE>(c->extradata, c->extradata + c->extradata_size)});
          avcodec_free_context(&c);
        }
    av_log_set_level(prev);
    return out;
  }();
  return formats;
}

std::vector<BYTE> Wma2WaveFormat(const Wma2Format& f) {
  // The byte rate is the bit rate over 8, so 64000 becomes 8000. The last field states how many
  // codec bytes follow the struct; it has to match what is appended below, as readers use it to
  // find the end of the format.
  WAVEFORMATEX w{
      WAVE_FORMAT_WMAUDIO2, f.channels, f.rate, f.bitrate / 8, f.blockAlign, 16, static_cast<WORD>(f.extra.size())};
  std::vector<BYTE> out(sizeof w);
  std::memcpy(out.data(), &w, sizeof w);
  out.insert(out.end(), f.extra.begin(), f.extra.end());
  return out;
}

// ---- profiles ------------------------------------------------------------------------

class Profile : public RefCounted<IWMProfile> {
 public:
  ~Profile() override {
    // Gives back the references taken in AddStream.
    for (IWMStreamConfig* s : streams_) s->Release();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMProfile) {
      AddRef();
      *object = static_cast<IWMProfile*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetVersion(WMT_VERSION* v) override {
    *v = version_;
    return S_OK;
  }
  HRESULT GetName(WCHAR* name, DWORD* length) override {
    // Follows the same size query convention as the stream names: characters with the terminator,
    // reported for a null or short buffer.
    const std::vector<WCHAR> wide = Widen(name_);
    if (name == nullptr || *length < wide.size()) {
      *length = static_cast<DWORD>(wide.size());
      return name == nullptr ? S_OK : E_INVALIDARG;
    }
    std::memcpy(name, wide.data(), wide.size() * 2);
    return S_OK;
  }
  HRESULT SetName(const WCHAR* name) override {
    name_ = Narrow(name);
    return S_OK;
  }
  HRESULT GetStreamCount(DWORD* count) override {
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (index >= streams_.size()) return E_INVALIDARG;
    // The caller gets a reference of its own and must release it; the profile keeps the one it
    // has.
    streams_[index]->AddRef();
    *config = streams_[index];
    return S_OK;
  }
  // Makes a stream that is not yet part of the profile. The caller owns it, fills it in and passes
  // it to AddStream.
  HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
    auto* c = new StreamConfig;
    c->type = type;
    *config = c;
    return S_OK;
  }
  HRESULT AddStream(IWMStreamConfig* config) override {
    if (config == nullptr) return E_INVALIDARG;
    config->AddRef();
    streams_.push_back(config);
    return S_OK;
  }
  WMT_VERSION version_ = WMT_VER_7_0;
  std::string name_;

 private:
  std::vector<IWMStreamConfig*> streams_;
};

// Our own table of system profiles: WMA 2 audio at common rates.
struct SystemProfile {
  const char* name;
  DWORD bitrate, rate;
  WORD channels;
};
// An entry is offered only when its rate, channels and bit rate all equal a combination that
// Wma2Formats tried and the encoder accepted. A new line with a bit rate outside that list of
// trials would silently stay hidden.
constexpr SystemProfile kSystemProfiles[] = {
    {"Audio for dial-up modems (32 Kbps mono)", 32000, 22050, 1},
    {"Audio for ISDN (48 Kbps stereo)", 48000, 32000, 2},
    {"Audio (64 Kbps stereo)", 64000, 44100, 2},
    {"Audio (96 Kbps stereo)", 96000, 44100, 2},
    {"Audio (128 Kbps stereo)", 128000, 44100, 2},
    {"Audio (160 Kbps stereo)", 160000, 44100, 2},
    {"Audio (192 Kbps stereo)", 192000, 44100, 2},
    {"Audio (128 Kbps stereo, 48 kHz)", 128000, 48000, 2},
};

// Creates empty profiles and serves the built-in ones. Indexes count the profiles that the local
// encoder can make, so they may differ from positions in kSystemProfiles and from one FFmpeg build
// to another.
class ProfileManager : public RefCounted<IWMProfileManager2> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMProfileManager || riid == IID_IWMProfileManager2) {
      AddRef();
      *object = static_cast<IWMProfileManager2*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
    auto* p = new Profile;
    p->version_ = version;
    *profile = p;
    return S_OK;
  }
  HRESULT GetSystemProfileCount(DWORD* count) override {
    *count = static_cast<DWORD>(Available().size());
    return S_OK;
  }
  HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    const auto& list = Available();
    if (index >= list.size()) return E_INVALIDARG;
    auto* p = new Profile;
    p->name_ = list[index].first->name;
    auto* stream = new StreamConfig;
    stream->type = WMMEDIATYPE_Audio;
    // Starts from the audio type for its common tail and then puts the wave format tag in the
    // first field, which gives the subtype GUID for WMA 2.
    stream->subtype = WMMEDIATYPE_Audio;
    stream->subtype.Data1 = WAVE_FORMAT_WMAUDIO2;
    stream->bitrate = list[index].first->bitrate;
    stream->format = Wma2WaveFormat(*list[index].second);
    // AddStream takes a second reference and the Release gives up the one from new, which leaves
    // the profile as the sole owner.
    p->AddStream(stream);
    stream->Release();
    *profile = p;
    return S_OK;
  }
  HRESULT GetSystemProfileVersion(WMT_VERSION* version) override {
    *version = version_;
    return S_OK;
  }
  HRESULT SetSystemProfileVersion(WMT_VERSION version) override {
    version_ = version;
    return S_OK;
  }

 private:
  // The table's profiles that the encoder can make.
  static const std::vector<std::pair<const SystemProfile*, const Wma2Format*>>& Available() {
    // Pairs each table entry with the encoder format that fits it, once. Both pointers refer to
    // data that lasts as long as the program, so the list can be kept.
    static const auto list = [] {
      std::vector<std::pair<const SystemProfile*, const Wma2Format*>> out;
      for (const SystemProfile& p : kSystemProfiles)
        for (const Wma2Format& f : Wma2Formats())
          if (f.rate == p.rate && f.channels == p.channels && f.bitrate == p.bitrate) {
            out.emplace_back(&p, &f);
            break;
          }
      return out;
    }();
    return list;
  }
  WMT_VERSION version_ = WMT_VER_8_0;
};

// ---- writer --------------------------------------------------------------------------

class Writer : public RefCounted<IWMWriter>, public IWMHeaderInfo {
 public:
  ~Writer() override {
    // An object released in the middle of writing still finishes its file: what is buffered is
    // encoded and the trailer is written before the memory goes.
    if (format_ != nullptr) EndWriting();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMWriter) {
      *object = static_cast<IWMWriter*>(this);
    } else if (riid == IID_IWMHeaderInfo) {
      *object = static_cast<IWMHeaderInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return RefCounted<IWMWriter>::AddRef(); }
  ULONG Release() override { return RefCounted<IWMWriter>::Release(); }

  // Takes rate, channels and bit rate from a profile with exactly one WMA 2 stream. The values are
  // copied and the interfaces released, so the profile may go away afterwards. Its block size and
  // codec bytes are not used, since the encoder produces its own in BeginWriting.
  HRESULT SetProfile(IWMProfile* profile) override {
    DWORD count = 0;
    IWMStreamConfig* stream = nullptr;
    if (profile == nullptr || FAILED(profile->GetStreamCount(&count)) || count != 1 ||
        FAILED(profile->GetStream(0, &stream)))
      return E_INVALIDARG;
    IWMMediaProps* props = nullptr;
    HRESULT hr = stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    DWORD bitrate = 0;
    stream->GetBitrate(&bitrate);
    stream->Release();
    if (FAILED(hr)) return hr;
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> memory(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
    hr = props->GetMediaType(type, &size);
    props->Release();
    if (FAILED(hr)) return hr;
    WAVEFORMATEX f;
    std::memcpy(&f, type->pbFormat, sizeof f);
    if (f.wFormatTag != WAVE_FORMAT_WMAUDIO2) return NS_E_INVALID_INPUT_FORMAT;
    rate_ = f.nSamplesPerSec;
    channels_ = f.nChannels;
    // A stream without a stated bit rate falls back to the byte rate of its wave format: 8000
    // bytes per second give 64000.
    bitrate_ = bitrate != 0 ? bitrate : f.nAvgBytesPerSec * 8;
    return S_OK;
  }
  HRESULT SetOutputFilename(const WCHAR* name) override {
    path_ = Narrow(name);
    return S_OK;
  }
  HRESULT GetInputCount(DWORD* inputs) override {
    *inputs = 1;
    return S_OK;
  }
  HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) override {
    if (input != 0) return E_INVALIDARG;
    *props = new MediaProps<IWMInputMediaProps>(WMMEDIATYPE_Audio, PcmFormat(2, 44100, 16), WMMEDIASUBTYPE_PCM);
    return S_OK;
  }
  HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) override {
    if (input != 0 || props == nullptr) return E_INVALIDARG;
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> memory(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
    if (FAILED(props->GetMediaType(type, &size))) return E_INVALIDARG;
    WAVEFORMATEX f;
    std::memcpy(&f, type->pbFormat, sizeof f);
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 2)
      return NS_E_INVALID_INPUT_FORMAT;
    // To be set before BeginWriting, which builds the resampler for this format. WriteSample also
    // uses the channel count to turn bytes into frames, so the two must agree.
    inRate_ = f.nSamplesPerSec;
    inChannels_ = f.nChannels;
    return S_OK;
  }
  // Sets up the whole chain from PCM to file: resampler, sample queue, encoder and muxer. It needs
  // SetProfile and SetOutputFilename first, and refuses a second call while a file is open. Once
  // the encoder exists, failures go through Fail, which takes down whatever has been built.
  HRESULT BeginWriting() override {
    if (path_.empty() || rate_ == 0 || format_ != nullptr) return NS_E_NOT_CONFIGURED;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (codec == nullptr || avformat_alloc_output_context2(&format_, nullptr, "asf", path_.c_str()) < 0) return E_FAIL;
    encoder_ = avcodec_alloc_context3(codec);
    encoder_->sample_rate = static_cast<int>(rate_);
    av_channel_layout_default(&encoder_->ch_layout, channels_);
    encoder_->bit_rate = bitrate_;
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // One tick per sample, so the running sample count in EncodeFifo serves directly as the
    // timestamp.
    encoder_->time_base = AVRational{1, static_cast<int>(rate_)};
    // Must be set before the encoder is opened, because it decides whether codec headers go into
    // the extra data, which the stream parameters are copied from further down.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder_, codec, nullptr) < 0) return Fail();
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) return Fail();
    stream_->time_base = encoder_->time_base;
    // The tags are written as part of the header, so this is the last moment they can take effect;
    // an attribute set after BeginWriting does not reach this file.
    for (const auto& [key, value] : attributes_) av_dict_set(&format_->metadata, key.c_str(), value.c_str(), 0);
    if (avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format_, nullptr) < 0)
      return Fail();
    AVChannelLayout in;
    av_channel_layout_default(&in, inChannels_);
    if (swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, AV_SAMPLE_FMT_FLTP, encoder_->sample_rate, &in,
                            AV_SAMPLE_FMT_S16, static_cast<int>(inRate_), 0, nullptr) < 0 ||
        swr_init(resampler_) < 0)
      return Fail();
    // Holds converted samples until a full encoder frame is there. The size is just a start, since
    // the queue grows when more is written to it.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, encoder_->frame_size * 4);
    return fifo_ != nullptr ? S_OK : Fail();
  }
  // Empties the chain in the order the data flows: the resampler into the queue, the queue into
  // the encoder, the encoder into the file, and then the trailer. Another order would leave
  // samples behind.
  HRESULT EndWriting() override {
    if (format_ == nullptr) return NS_E_NOT_CONFIGURED;
    HRESULT hr = S_OK;
    if (fifo_ != nullptr && resampler_ != nullptr) {
      Convert(nullptr, 0);
      // The last frame is filled up with silence.
      const int left = av_audio_fifo_size(fifo_);
      if (left > 0) EncodeFifo(true);
      // A null frame tells the encoder that no more input comes, so it gives out the packets it
      // still holds. They have to be written before the trailer.
      if (!Encode(nullptr)) hr = E_FAIL;
      if (av_write_trailer(format_) < 0) hr = E_FAIL;
    }
    // Called here for its cleanup; its E_FAIL is ignored and hr tells the outcome.
    Fail();
    return hr;
  }
  HRESULT AllocateSample(DWORD size, INSSBuffer** sample) override {
    *sample = new (std::nothrow) NssBuffer(size);
    return *sample != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Takes a buffer of interleaved 16-bit PCM. The time and the flags are ignored: buffers are
  // joined end to end, and the position in the file follows from the number of samples alone. The
  // buffer's used length counts, not its capacity, and it is read before the call returns.
  HRESULT WriteSample(DWORD input, QWORD, DWORD, INSSBuffer* sample) override {
    if (input != 0 || sample == nullptr || fifo_ == nullptr) return E_INVALIDARG;
    BYTE* data = nullptr;
    DWORD length = 0;
    sample->GetBufferAndLength(&data, &length);
    // Bytes to frames: 4096 bytes of stereo are 4096 / (2 * 2) = 1024. Bytes that do not fill a
    // whole frame at the end are left out.
    if (!Convert(data, static_cast<int>(length / (2 * inChannels_)))) return E_FAIL;
    return EncodeFifo(false) ? S_OK : E_FAIL;
  }
  HRESULT Flush() override { return S_OK; }

  // IWMHeaderInfo: the attributes the file will carry.
  HRESULT GetAttributeByName(WORD*, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override { return E_NOTIMPL; }
  // Collects file-level text attributes for BeginWriting. Known names are translated to FFmpeg's
  // metadata keys; others are kept under their own name. The length is in bytes.
  HRESULT SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    if (stream != 0 || name == nullptr || type != WMT_TYPE_STRING || value == nullptr) return E_INVALIDARG;
    static const struct {
      const char* attribute;
      const char* key;
    } kKeys[] = {{"Title", "title"},         {"Author", "author"},       {"WM/AlbumTitle", "album"},
                 {"Description", "comment"}, {"Copyright", "copyright"}, {"Rating", "rating"},
                 {"WM/Genre", "genre"}};
    const std::string attribute = Narrow(name);
    // One zero unit more than the value needs, so the text is terminated even if the caller's
    // length leaves the terminator out. A length of 11 copies 10 bytes, five units, into a vector
    // of six.
    std::vector<WCHAR> text(length / 2 + 1, 0);
    std::memcpy(text.data(), value, length / 2 * 2);
    for (const auto& k : kKeys)
      if (attribute == k.attribute) {
        attributes_.emplace_back(k.key, Narrow(text.data()));
        return S_OK;
      }
    attributes_.emplace_back(attribute, Narrow(text.data()));
    return S_OK;
  }

 private:
  // Tears down everything BeginWriting may have built, whatever stage it reached, since each part
  // is tested first. It returns E_FAIL so that error paths can end in a single statement. stream_
  // belongs to format_ and is freed with it.
  HRESULT Fail() {
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    if (resampler_ != nullptr) swr_free(&resampler_);
    if (encoder_ != nullptr) avcodec_free_context(&encoder_);
    if (format_ != nullptr) {
      // The output file is reached through format_, so it has to be closed before the context is
      // freed.
      if (format_->pb != nullptr) avio_closep(&format_->pb);
      avformat_free_context(format_);
      format_ = nullptr;
    }
    return E_FAIL;
  }
  // Converts interleaved 16-bit PCM to the encoder's planar float at its rate and appends the
  // result to the queue. A null pcm with 0 frames drains the resampler. Producing no samples
  // counts as success, because the resampler may hold a small input back.
  bool Convert(const BYTE* pcm, int frames) {
    const int capacity = swr_get_out_samples(resampler_, frames) + 16;
    std::vector<std::vector<float>> planes(channels_, std::vector<float>(static_cast<size_t>(capacity)));
    std::vector<uint8_t*> pointers(channels_);
    for (int c = 0; c < channels_; ++c) pointers[c] = reinterpret_cast<uint8_t*>(planes[c].data());
    const uint8_t* in = pcm;
    const int made = swr_convert(resampler_, pointers.data(), capacity, pcm != nullptr ? &in : nullptr, frames);
    if (made < 0) return false;
    return made == 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(pointers.data()), made) == made;
  }
  // Sends the queue to the encoder in frames of exactly frame_size samples. With a frame size of
  // 2048 and 5000 samples queued, two frames go out and 904 samples wait for the next call; with
  // `last` set they go out too, followed by 1144 samples of silence.
  bool EncodeFifo(bool last) {
    const int size = encoder_->frame_size;
    while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
      AVFrame* frame = av_frame_alloc();
      frame->nb_samples = size;
      frame->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
      frame->sample_rate = encoder_->sample_rate;
      if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return false;
      }
      const int got = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->data), size);
      // Planar float keeps every channel in a plane of its own, so the silence is filled in per
      // channel, from the first sample that was not read.
      for (int c = 0; c < channels_ && got < size; ++c)
        std::memset(frame->data[c] + static_cast<size_t>(got) * sizeof(float), 0,
                    static_cast<size_t>(size - got) * sizeof(float));
      // Timestamps advance by the full frame size, which counts the silence in a padded last frame
      // as well.
      frame->pts = samples_;
      samples_ += size;
      const bool ok = Encode(frame);
      av_frame_free(&frame);
      if (!ok) return false;
    }
    return true;
  }
  // Passes one frame to the encoder and writes all packets that are ready. One frame may give none
  // or several, hence the loop. A failed write is remembered while the loop goes on, so the
  // encoder's output is still emptied.
  bool Encode(AVFrame* frame) {
    if (avcodec_send_frame(encoder_, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    bool ok = true;
    while (avcodec_receive_packet(encoder_, packet) == 0) {
      // The muxer may replace the stream's time base when the header is written, so the packet
      // times are converted from samples to whatever it chose.
      av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
      packet->stream_index = stream_->index;
      if (av_interleaved_write_frame(format_, packet) < 0) ok = false;
    }
    av_packet_free(&packet);
    return ok;
  }

  std::string path_;
  DWORD rate_ = 0, bitrate_ = 0;
  WORD channels_ = 2;
  DWORD inRate_ = 44100;
  WORD inChannels_ = 2;
  std::vector<std::pair<std::string, std::string>> attributes_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int64_t samples_ = 0;
};

// ---- the compression manager ------------------------------------------------------

}  // namespace

struct AcmDriver {
  int id = 1;
};

namespace {
// The one driver there is. Its address serves as the driver's identifier and as the handle of the
// opened driver, and the functions below recognise it by comparing pointers; the contents are not
// looked at.
AcmDriver g_wmaDriver;
}  // namespace

HRESULT WMCreateWriter(IUnknown*, IWMWriter** writer) {
  if (writer == nullptr) return E_POINTER;
  *writer = new (std::nothrow) Writer;
  return *writer != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (manager == nullptr) return E_POINTER;
  *manager = new (std::nothrow) ProfileManager;
  return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
}

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD) {
  if (callback == nullptr) return MMSYSERR_INVALPARAM_ACM;
  // The driver is announced only if the encoder opened with at least one format, so a caller finds
  // no WMA driver where nothing could be encoded. The first call may take a moment, because it
  // runs the trials in Wma2Formats.
  if (!Wma2Formats().empty()) callback(&g_wmaDriver, instance, 0);
  return 0;
}

MMRESULT acmDriverDetails(HACMDRIVERID driver, ACMDRIVERDETAILS* details, DWORD) {
  if (driver != &g_wmaDriver || details == nullptr) return MMSYSERR_INVALHANDLE_ACM;
  std::memset(details, 0, sizeof *details);
  details->cbStruct = sizeof *details;
  details->cFormatTags = 1;
  std::strcpy(details->szShortName, "WMA 2");
  std::strcpy(details->szLongName, "Windows Media Audio 2 (FFmpeg wmav2)");
  return 0;
}

// Opening allocates nothing: the handle is the identifier itself. That is why acmDriverClose has
// nothing to free and just checks the pointer.
MMRESULT acmDriverOpen(HACMDRIVER* opened, HACMDRIVERID driver, DWORD) {
  if (opened == nullptr || driver != &g_wmaDriver) return MMSYSERR_INVALHANDLE_ACM;
  *opened = driver;
  return 0;
}

MMRESULT acmDriverClose(HACMDRIVER driver, DWORD) { return driver == &g_wmaDriver ? 0 : MMSYSERR_INVALHANDLE_ACM; }

MMRESULT acmFormatTagEnum(HACMDRIVER driver, ACMFORMATTAGDETAILS* details, ACMFORMATTAGENUMCB callback,
                          DWORD_PTR instance, DWORD) {
  if (driver != &g_wmaDriver || details == nullptr || callback == nullptr) return MMSYSERR_INVALPARAM_ACM;
  const auto& formats = Wma2Formats();
  details->dwFormatTagIndex = 0;
  details->dwFormatTag = WAVE_FORMAT_WMAUDIO2;
  // The first format's codec data stands for all of them, so this relies on the encoder reporting
  // the same number of extra bytes for every combination. acmMetrics computes its maximum in the
  // same way.
  details->cbFormatSize = static_cast<DWORD>(sizeof(WAVEFORMATEX) + (formats.empty() ? 0 : formats[0].extra.size()));
  details->cStandardFormats = static_cast<DWORD>(formats.size());
  std::strcpy(details->szFormatTag, "Windows Media Audio V2");
  callback(driver, details, instance, 0);
  return 0;
}

// Calls back once for each format, with the caller's own structure and format buffer rewritten
// every time. A callback that wants to keep an entry has to copy it before returning.
MMRESULT acmFormatEnum(HACMDRIVER driver, ACMFORMATDETAILS* details, ACMFORMATENUMCB callback, DWORD_PTR instance,
                       DWORD flags) {
  if (driver != &g_wmaDriver || details == nullptr || callback == nullptr || details->pwfx == nullptr)
    return MMSYSERR_INVALPARAM_ACM;
  // The filter is read before the loop, since the first round overwrites the caller's format.
  // Asking for a tag other than WMA 2 is no error, it just yields no entries.
  if ((flags & ACM_FORMATENUMF_WFORMATTAG) && details->pwfx->wFormatTag != WAVE_FORMAT_WMAUDIO2) return 0;
  DWORD index = 0;
  for (const Wma2Format& f : Wma2Formats()) {
    const std::vector<BYTE> bytes = Wma2WaveFormat(f);
    // Checked before the copy so that a format with its codec bytes cannot run past the caller's
    // buffer. A caller gets a fitting size from acmMetrics.
    if (bytes.size() > details->cbwfx) return MMSYSERR_INVALPARAM_ACM;
    std::memcpy(details->pwfx, bytes.data(), bytes.size());
    details->dwFormatIndex = index++;
    details->dwFormatTag = WAVE_FORMAT_WMAUDIO2;
    std::snprintf(details->szFormat, sizeof details->szFormat, "%lu kBit/s, %lu Hz, %s",
                  static_cast<unsigned long>(f.bitrate / 1000), static_cast<unsigned long>(f.rate),
                  f.channels == 1 ? "mono" : "stereo");
    // The callback ends the enumeration by returning false. That is a normal outcome, so the
    // function still reports success.
    if (!callback(driver, details, instance, 0)) break;
  }
  return 0;
}

// Answers the one question of how large a format buffer must be: the struct plus the codec bytes,
// or the bare struct when there are no formats. The object handle is ignored.
MMRESULT acmMetrics(HACMOBJ, UINT metric, void* value) {
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT || value == nullptr) return MMSYSERR_INVALPARAM_ACM;
  const auto& formats = Wma2Formats();
  *static_cast<DWORD*>(value) = static_cast<DWORD>(sizeof(WAVEFORMATEX) +
                                                   (formats.empty() ? 0 : formats[0].extra.size()));
  return 0;
}
