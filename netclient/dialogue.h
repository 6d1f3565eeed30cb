// The job dialogue client: the exchanges with a server's service port, the
// conversion of the reply records, and the CUE sheet scan of uploads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block.h"

namespace netclient {

// The files of a CUE set: the sheet, its BINARY file and its CD-TEXT file.
struct CueSet {
  std::string binary, cdText;
  uint32_t binarySize = 0, cdTextSize = 0;
};

// Scans a CUE sheet for its BINARY and CD-TEXT files (looked up as written,
// else by their last component in the sheet's folder, without regard to
// case). False when the sheet is unusable.
bool CueSheetScan(const std::string& sheet, CueSet* set);

// Converts wire records into the library's records.
void JobFromWire(const uint8_t* wire, uint8_t* record);
void WriterFromWire(const uint8_t* wire, uint8_t* record);
void UserHostFromWire(const uint8_t* wire, uint8_t* record);
void UserHostToWire(const uint8_t* record, uint8_t* wire);
void LogFromWire(const uint8_t* wire, uint8_t* record);
void SetupFromWire(const uint8_t* wire, uint8_t* record);
void SetupToWire(const uint8_t* record, uint8_t* wire);
void ServerInfoFromWire(const uint8_t* wire, uint8_t* record);

// Gathers list and setup replies that arrive in pieces.
class ReplyRecords {
 public:
  // `command`: the request type; `out`/`size`: where the records go.
  ReplyRecords(int32_t command, uint8_t* out, size_t size) : command_(command), out_(out), size_(size) {}
  void Add(const uint8_t* bytes, size_t n);
  int32_t needed() const { return needed_; }
  int32_t count() const { return count_; }

 private:
  int32_t command_;
  uint8_t* out_;
  size_t size_;
  std::vector<uint8_t> accumulator_;
  int32_t needed_ = 0, count_ = 0;
};

// The wire and record sizes of a list request; false for other requests.
bool ListSizes(int32_t command, size_t* wire, size_t* record);

}  // namespace netclient
