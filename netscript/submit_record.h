// The submit data record: the description of a whole job that follows an
// accepted submit request, with the places of the label and source contents
// that are streamed after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job_order.h"

namespace qelnet_script {

class JobOrderData {
 public:
  // Builds the record from the job order; 0, or the parse code of a text
  // or count that does not fit the record's one-byte fields (104, 112, 113,
  // 119, 120, 121, 122), or 309.
  int InitInstance(JobOrderOptions* order, uint32_t clientTag);

  const std::vector<uint8_t>& Record() const { return record_; }
  // Per source: true when the server reads the file itself from its path.
  const std::vector<bool>& Links() const { return links_; }

 private:
  std::vector<uint8_t> record_;
  std::vector<bool> links_;
};

// True for an absolute path on a local disk file system of this machine
// (not a network file system).
bool IsFixedDrivePath(const std::string& path);

}  // namespace qelnet_script
