// Small text and address helpers of the scripting client.
#pragma once

#include <cstdint>
#include <string>

namespace qelnet_script {

// True when the text, without leading and trailing white space, is one or
// more decimal digits; a carriage return ends the test.
bool IsNumeric(const std::string& text);

// True when the IPv4 address (network order) belongs to this machine: a
// loopback address, an address of the host name, or one of an interface.
bool IsLocalServerAddress(uint32_t address);

}  // namespace qelnet_script
