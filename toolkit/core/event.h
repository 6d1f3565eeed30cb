// The event record of the toolkit's log: one logged event in a fixed
// 512-byte little-endian layout. Project documents keep these records as they
// are, so the layout is a stored format: the byte image is produced and read
// field by field at fixed offsets, never by copying the C++ object.
#pragma once

#include <cstddef>

#include "win32/types.h"

// Kind of an event (the record's type field).
enum ECdxEventType : DWORD {
  CdxEventInformation = 0,
  CdxEventWarning = 1,
  CdxEventError = 2,
  CdxEventSystemError = 3,  // message id is a system error code
  CdxEventSuccess = 4,
};

// Filter level of an event: it passes a log whose level is at or below it.
typedef DWORD ECdxFilterLev;

// Default filter level of every log.
constexpr DWORD kCdxDefaultFilterLevel = 3;

// Offsets and sizes of the stored record.
constexpr size_t kCdxEventSize = 512;
constexpr size_t kCdxEventIdOffset = 0;
constexpr size_t kCdxEventTimeOffset = 4;
constexpr size_t kCdxEventTypeOffset = 20;
constexpr size_t kCdxEventLevelOffset = 24;
constexpr size_t kCdxEventSourceOffset = 28;
constexpr size_t kCdxEventSourceSize = 40;
constexpr size_t kCdxEventTextOffset = 68;
constexpr size_t kCdxEventTextSize = 444;

// One logged event. Allocated with new by the code that logs, handed to
// CCdxLog::Event, and freed with delete by whoever consumes it last.
struct QEL_EXPORT SCdxEvent {
  DWORD dwMessageId;                   // for type 3 the system error code
  SYSTEMTIME stTime;                   // local time of the event
  DWORD dwType;                        // ECdxEventType
  DWORD dwLevel;                       // ECdxFilterLev
  char szSource[kCdxEventSourceSize];  // NUL-terminated, at most 39 characters
  char szText[kCdxEventTextSize];      // NUL-terminated, at most 443 characters

  // Writes the 512-byte stored form into `out`.
  void ToBytes(BYTE out[kCdxEventSize]) const;
  // Reads the stored form. Source and text are forced to end in a NUL, so a
  // forged record never yields an unterminated string.
  static SCdxEvent FromBytes(const BYTE in[kCdxEventSize]);
};

static_assert(sizeof(SCdxEvent) == kCdxEventSize, "event record must stay 512 bytes");
static_assert(offsetof(SCdxEvent, stTime) == kCdxEventTimeOffset);
static_assert(offsetof(SCdxEvent, dwType) == kCdxEventTypeOffset);
static_assert(offsetof(SCdxEvent, dwLevel) == kCdxEventLevelOffset);
static_assert(offsetof(SCdxEvent, szSource) == kCdxEventSourceOffset);
static_assert(offsetof(SCdxEvent, szText) == kCdxEventTextOffset);

// Letter of an event type in a log line: I, W, E or S (unknown types are E).
QEL_EXPORT char CdxEventLetter(DWORD type);
// Caption message number of an event type (16424 + type; unknown types 16426).
QEL_EXPORT DWORD CdxEventCaptionId(DWORD type);

// Cuts a NUL-terminated UTF-8 text so that it holds at most `maxBytes` bytes
// and does not end inside a multi-byte sequence.
QEL_EXPORT void CdxCutUtf8(char* text, size_t maxBytes);
