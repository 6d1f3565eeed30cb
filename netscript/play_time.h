// Quick play-time estimates of audio sources in whole seconds, without
// decoding: MP3 from its first frame header, WAV from its header, WMA from
// its size. -1 when the time cannot be found. Sizes are 64-bit so that
// sources of 2 GiB and more get their true time.
#pragma once

#include <cstdint>
#include <string>

namespace qelnet_script {

int64_t Mp3PlayTime(const std::string& path, bool debug = false);
int64_t WavPlayTime(const std::string& path);
int64_t WmaPlayTime(const std::string& path);

}  // namespace qelnet_script
