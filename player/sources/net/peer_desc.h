// The descriptor by which the player names a remote player: its address,
// reply port and player number identify it; the rest describes it.
#pragma once

#include <cstdint>
#include <string>

namespace qx::player {

struct PeerDesc {
  uint32_t address = 0;  // IPv4 in network byte order (the bytes of a socket address)
  uint16_t port = 0;     // reply port, host order
  uint32_t player = 0;   // the remote player number
  uint16_t kind = 0;
  uint16_t flags = 0;      // status flags of the peer
  std::string name;        // 32 bytes on the wire
  std::string secondName;  // 64 bytes on the wire ("B" from a library server)
  std::string community;   // 64 bytes on the wire
  uint64_t madeTime = 0;
  uint64_t seenTime = 0;
  uint32_t joinNumber = 0;

  // Two descriptors name the same remote player when these three agree.
  bool SamePlayer(const PeerDesc& o) const { return address == o.address && port == o.port && player == o.player; }
};

}  // namespace qx::player
