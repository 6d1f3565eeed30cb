// A log for tests that keeps the message number and the text of every event
// it is given, in the order they came, and drops the events themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/log.h"

namespace coretest {

class CaptureLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    texts.push_back(event->szText);
    delete event;
  }
  // How many events of the message number `id` were logged.
  size_t Count(DWORD id) const { return std::count(ids.begin(), ids.end(), id); }
  std::vector<DWORD> ids;
  std::vector<std::string> texts;
};

}  // namespace coretest
