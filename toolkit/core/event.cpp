// Stored form of the event record and the text form of a log line.
#include "core/event.h"

#include <cstring>
#include <string>

#include "core/log.h"
#include "core/log_line.h"
#include "core/utf8.h"
#include "win32/byte_order.h"

namespace {

bool IsTrailByte(char c) { return cdx::Utf8IsContinuation(static_cast<unsigned char>(c)); }

}  // namespace

void SCdxEvent::ToBytes(BYTE out[kCdxEventSize]) const {
  std::memset(out, 0, kCdxEventSize);
  win32::PutLe32(out + kCdxEventIdOffset, dwMessageId);
  const WORD time[8] = {stTime.wYear, stTime.wMonth,  stTime.wDayOfWeek, stTime.wDay,
                        stTime.wHour, stTime.wMinute, stTime.wSecond,    stTime.wMilliseconds};
  for (int i = 0; i < 8; ++i) win32::PutLe16(out + kCdxEventTimeOffset + 2 * i, time[i]);
  win32::PutLe32(out + kCdxEventTypeOffset, dwType);
  win32::PutLe32(out + kCdxEventLevelOffset, dwLevel);
  std::memcpy(out + kCdxEventSourceOffset, szSource, kCdxEventSourceSize);
  std::memcpy(out + kCdxEventTextOffset, szText, kCdxEventTextSize);
}

SCdxEvent SCdxEvent::FromBytes(const BYTE in[kCdxEventSize]) {
  SCdxEvent event{};
  event.dwMessageId = win32::GetLe32(in + kCdxEventIdOffset);
  WORD time[8];
  for (int i = 0; i < 8; ++i) time[i] = win32::GetLe16(in + kCdxEventTimeOffset + 2 * i);
  event.stTime = SYSTEMTIME{time[0], time[1], time[2], time[3], time[4], time[5], time[6], time[7]};
  event.dwType = win32::GetLe32(in + kCdxEventTypeOffset);
  event.dwLevel = win32::GetLe32(in + kCdxEventLevelOffset);
  std::memcpy(event.szSource, in + kCdxEventSourceOffset, kCdxEventSourceSize);
  std::memcpy(event.szText, in + kCdxEventTextOffset, kCdxEventTextSize);
  event.szSource[kCdxEventSourceSize - 1] = '\0';
  event.szText[kCdxEventTextSize - 1] = '\0';
  return event;
}

char CdxEventLetter(DWORD type) {
  switch (type) {
    case CdxEventInformation: return 'I';
    case CdxEventWarning: return 'W';
    case CdxEventSuccess: return 'S';
    default: return 'E';
  }
}

DWORD CdxEventCaptionId(DWORD type) {
  return type <= CdxEventSuccess ? kCdxMsgEventCaption + type : kCdxMsgEventCaption + CdxEventError;
}

void CdxCutUtf8(char* text, size_t maxBytes) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  if (len <= maxBytes) return;
  // No sequence is split.
  text[cdx::Utf8CutPoint(text, maxBytes)] = '\0';
}

namespace cdx {

std::string WrapLogLine(const std::string& line, DWORD width) {
  static const char kCrLf[] = "\r\n";
  // Widths of 31 or less leave no room on continuation lines; such a width
  // is treated as no wrapping rather than looping forever.
  if (width == 0xFFFFFFFFu || width <= kLogIndent) return line + kCrLf;
  std::string out;
  size_t pos = 0;
  const size_t len = line.size();
  bool first = true;
  for (;;) {
    const size_t limit = first ? width : width - kLogIndent;
    if (len - pos <= limit) {
      out.append(line, pos, std::string::npos);
      out += kCrLf;
      break;
    }
    // Last word start within the limit: scanning back from the first
    // character beyond it, a non-blank whose predecessor is a blank.
    size_t brk = pos + limit;
    while (brk > pos && !(line[brk] != ' ' && line[brk - 1] == ' ')) --brk;
    if (brk == pos) {
      // No word start: cut hard at the limit, but not inside a UTF-8 sequence.
      brk = pos + limit;
      while (brk > pos + 1 && IsTrailByte(line[brk])) --brk;
    }
    out.append(line, pos, brk - pos);
    out += kCrLf;
    pos = brk;
    first = false;
    if (pos < len) out.append(kLogIndent, ' ');
  }
  return out;
}

}  // namespace cdx
