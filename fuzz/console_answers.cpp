// Harness: what the console shows of a server's answers: list records as
// they arrive on the wire (jobs, writers), converted by the client library
// into its records and read into the console's rows and icons, the row's
// job number read back, and the writers' last-error word decoded. The first
// byte picks the list; the rest is a run of wire records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "block.h"
#include "console_util.h"
#include "dialogue.h"

namespace {

std::string Text(int id) { return "text " + std::to_string(id); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 3;
  const uint8_t* wire = data + 1;
  const size_t left = size - 1;
  const console::Separators sep;
  if (kind == 0) {
    for (size_t at = 0; at + netclient::kJobWire <= left; at += netclient::kJobWire) {
      std::vector<uint8_t> record(netclient::kJobRecord);
      netclient::JobFromWire(wire + at, record.data());
      const console::JobView job = console::ReadJob(record.data());
      const std::vector<std::string> texts = console::JobRowTexts(job, Text, sep);
      if (texts.size() != 13) std::abort();
      console::JobIcon(job);
      bool inTransfer = false;
      console::JobNumberOfRow(texts[0], &inTransfer);
      for (int column = 0; column < 13; ++column) console::CompareRowTexts(texts[0], texts[12], column, true, false);
    }
  } else if (kind == 1) {
    for (size_t at = 0; at + netclient::kWriterWire <= left; at += netclient::kWriterWire) {
      std::vector<uint8_t> record(netclient::kWriterRecord);
      netclient::WriterFromWire(wire + at, record.data());
      const console::WriterView writer = console::ReadWriter(record.data());
      if (console::WriterRowTexts(writer, Text).size() < 7) std::abort();
    }
  } else {
    for (size_t at = 0; at + 4 <= left; at += 4) {
      const console::WriterStatus status = console::DecodeLastError(console::I32(wire, at));
      console::WriterStatusString(status.code);
    }
  }
  return 0;
}
