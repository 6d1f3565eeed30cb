// The MP3 kit: a stream parser fed with bytes, a frame-by-frame decoder
// giving 16-bit interleaved PCM at 44,100 Hz (libmpg123), and an encoder of
// 16-bit stereo PCM at 44,100 Hz (LAME).
//
// Every call answers a result word whose two top bits tell its class:
// 00 success, 01 success with a note (a new format, nothing to hand out),
// 10 a warning (no output this time, more input wanted), 11 an error.
#pragma once

#include <cstddef>

#include "win32/types.h"

typedef DWORD MP3RESULT;

constexpr MP3RESULT MP3_OK = 0x00000000u;
constexpr MP3RESULT MP3_NEW_FORMAT = 0x40000001u;
constexpr MP3RESULT MP3_NEED_MORE = 0x80000002u;
constexpr MP3RESULT MP3_ERROR = 0xC0000001u;
constexpr MP3RESULT MP3_OUT_OF_MEMORY = 0xC0000002u;
constexpr MP3RESULT MP3_BAD_ARGUMENT = 0xC0000003u;

// Success in the kit's sense: the two top bits are 00 or 01.
inline bool Mp3Succeeded(MP3RESULT r) { return (r >> 30) <= 1; }
// Output-bearing in the decoder's sense: 00, 01 or 10.
inline bool Mp3HasOutput(MP3RESULT r) { return (r >> 30) <= 2; }

// What the parser found in the first frame header and the stream.
struct SMp3StreamInfo {
  DWORD version = 0;     // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  DWORD layer = 0;       // 1-3
  DWORD bitRate = 0;     // kbit/s (the first frame's, or the mean of a VBR stream)
  DWORD channels = 0;    // 1 or 2
  DWORD sampleRate = 0;  // Hz, as coded
  DWORD outputRate = 0;  // Hz, as the decoder delivers (44,100)
  DWORD playTimeMs = 0;  // playing time (of `samples`)
  BOOL vbr = FALSE;
  DWORD headerOffset = 0;  // byte offset of the first frame in the bytes fed
  // The length in samples at `sampleRate`: what the stream's Xing/Info or
  // VBRI header tells (or, without one, an estimate from the first frame's
  // bit rate) until the frames were scanned; then the decoded length.
  ULONGLONG samples = 0;
  // Frames that the stream's Xing/Info or VBRI header announces; 0 when
  // there is no such header or it names no frame count.
  DWORD headerFrames = 0;
  // Frames found by the scan (Mp3ParserScan): 0 before it.
  DWORD scannedFrames = 0;
};

struct Mp3Handle;

// ---- stream parser -------------------------------------------------------------
MP3RESULT Mp3ParserCreate(Mp3Handle** parser);
// Feeds the next bytes of the file; `fileLength` (bytes) lets the parser
// work out the playing time. MP3_OK once a frame header was found,
// MP3_NEED_MORE before.
MP3RESULT Mp3ParserFeed(Mp3Handle* parser, const BYTE* data, DWORD count, ULONGLONG fileLength);
// After the first frame header: feeds the rest of the file, in order and to
// its end, and counts its frames without decoding them; the stream
// information then tells the decoded length. Without a header that
// announces the frames (Xing/Info, VBRI) this is the only way to know how
// long a VBR stream plays.
MP3RESULT Mp3ParserScan(Mp3Handle* parser, const BYTE* data, DWORD count);
MP3RESULT Mp3ParserGetInfo(Mp3Handle* parser, SMp3StreamInfo* info);
// The byte offset in the file from which decoding reaches `ms`; -1 when the
// parser cannot tell.
LONGLONG Mp3ParserMsToOffset(Mp3Handle* parser, DWORD ms);
void Mp3ParserDestroy(Mp3Handle* parser);

// ---- decoder -------------------------------------------------------------------
MP3RESULT Mp3DecoderCreate(Mp3Handle** decoder);
// Hands the decoder input bytes; `taken` receives how many it took.
// `last` tells that no input follows.
MP3RESULT Mp3DecoderFeed(Mp3Handle* decoder, const BYTE* data, DWORD count, DWORD* taken, BOOL last);
// Decodes one frame into `out` (16-bit interleaved, 44,100 Hz, the stream's
// channel count); `produced` receives the bytes. A stream at another rate
// is decoded at its own rate and converted by libswresample, so that it
// keeps in step with its source as other players' conversions do. A frame
// larger than `capacity` hands out `capacity` bytes and keeps the rest for
// the next call.
MP3RESULT Mp3DecoderDecode(Mp3Handle* decoder, BYTE* out, DWORD capacity, DWORD* produced);
// Whether the decoder reached the end of its input.
BOOL Mp3DecoderEnded(Mp3Handle* decoder);
// Forgets all input and state (after a seek).
MP3RESULT Mp3DecoderReset(Mp3Handle* decoder);
void Mp3DecoderDestroy(Mp3Handle* decoder);

// ---- encoder -------------------------------------------------------------------
// Settings of the encoder. `mode` chooses the encoding effort: 0 best, 1
// standard, 2 fast. The three words after it: write the stream's header
// frame (Xing/Info) when VBR, keep the bit reservoir, mark the stream as
// original; 1 = on.
struct SMp3EncoderConfig {
  DWORD sampleRate = 44100;
  DWORD channels = 2;    // 1: mono stream from the stereo input
  DWORD bitRate = 0;     // bit/s for a constant bit rate, 0 = VBR
  DWORD vbrQuality = 0;  // 0 (smallest) .. 100 (best) for VBR
  DWORD mode = 1;
  DWORD words[3] = {1, 1, 1};
};

// The mode of a track's audio quality setting (0-2: constant bit rate,
// 3-7: VBR of rising quality): 0 and 3 best, 1, 4 and 5 standard, the
// others fast.
DWORD Mp3EncoderModeOfQuality(DWORD quality);
// The search effort the encoder spends in a mode, on lame's -q scale (0 the
// most, 9 the least).
DWORD Mp3EncoderEffort(DWORD mode);

// Opens an encoder for the given input (44,100 Hz, 2 channels).
MP3RESULT Mp3EncoderOpen(Mp3Handle** encoder, DWORD quality, DWORD inputRate, DWORD inputChannels);
MP3RESULT Mp3EncoderGetConfig(Mp3Handle* encoder, SMp3EncoderConfig* config);
MP3RESULT Mp3EncoderSetConfig(Mp3Handle* encoder, const SMp3EncoderConfig* config);
// Applies the settings; calls before encoding.
MP3RESULT Mp3EncoderApply(Mp3Handle* encoder);
// Encodes 16-bit stereo PCM; `taken` receives the input bytes taken,
// `produced` the MP3 bytes written into `out`.
MP3RESULT Mp3EncoderEncode(Mp3Handle* encoder, const BYTE* pcm, DWORD count, DWORD* taken, BYTE* out, DWORD capacity,
                           DWORD* produced);
// Ends the stream: the last frames go into `out`.
MP3RESULT Mp3EncoderFlush(Mp3Handle* encoder, BYTE* out, DWORD capacity, DWORD* produced);
// The stream's header frame (Xing/Info with the LAME extension): before
// encoding its placeholder is the stream's own first frame and nothing is
// produced here; after the flush the final frame, to be written over the
// first frame of the file.
MP3RESULT Mp3EncoderHeaderFrame(Mp3Handle* encoder, BYTE* out, DWORD capacity, DWORD* produced);
void Mp3EncoderClose(Mp3Handle* encoder);
