// The discovery client: the broadcast enumeration of the servers of the
// local network and the query of one known server.
#pragma once

#include <cstdint>

namespace netclient {

// Runs the query of the request in `block` (broadcast: the block's seconds;
// otherwise its host and port) and writes server records into its data
// area. 0, -99, -100, -4 or -5.
int32_t NetServerQuery(uint8_t* block, bool broadcast);

}  // namespace netclient
