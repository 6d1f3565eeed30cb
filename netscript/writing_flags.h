// The writing-flag text of job orders and of the -wf option: letters that
// set bits of four 32-bit words sent with a job.
#pragma once

#include <cstdint>
#include <string>

namespace qelnet_script {

struct WritingFlags {
  uint32_t word[4] = {0, 0, 0, 0};
};

// Parses `text` into `flags` (which it starts from). Characters that are no
// flag letter are ignored. A second recorder-capability flag (b, o, q#) or a
// second write-mode flag (r, t) prints its message and gives false; the bits
// set before it stay.
bool SetWritingFlags(const std::string& text, WritingFlags* flags);

}  // namespace qelnet_script
