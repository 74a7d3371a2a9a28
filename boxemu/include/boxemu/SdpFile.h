#pragma once
// The SDP text that describes the forwarded stream to a player on this machine:
//   ffplay -protocol_whitelist file,udp,rtp -i FILE.sdp
#include <cstdint>
#include <string>

namespace boxemu {

// H.264 over RTP, payload type 96, 90 kHz, packetization mode 1, arriving at
// 127.0.0.1:`port`. Parameter sets travel in the stream before every key frame, so none are
// given here.
std::string forwardSdp(std::uint16_t port);

// Writes `text` to `path`; 0 or a negative errno.
int writeTextFile(const std::string& path, const std::string& text);

}  // namespace boxemu
