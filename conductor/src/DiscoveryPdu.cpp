/*
 * Builds the probe datagram and turns a matching answer into a ServerInfo, reading and writing
 * byte by byte so that host byte order and alignment do not matter.
 */
#include "DiscoveryPdu.h"

#include <cstring>

namespace discovery {
namespace {

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return bigEndian16(p) << 16 | bigEndian16(p + 2);
}
void putLittleEndian32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void encodeProbe(std::uint8_t (&probe)[kProbeSize], std::uint32_t probeSeq) {
  std::memset(probe, 0, sizeof probe);
  putLittleEndian32(probe, kProbeMagic);
  putLittleEndian32(probe + 8, probeSeq);
}

bool decodeAnswer(const std::uint8_t* answer, std::size_t length, std::uint32_t probeSeq,
                  ServerInfo& server) {
  // The exact length is checked first, so the fixed offsets below stay inside the datagram, and
  // server is untouched on any false return.
  if (answer == nullptr || length != kAnswerSize) return false;
  if (littleEndian32(answer) != kAnswerMagic || littleEndian32(answer + 8) != probeSeq) return false;
  std::memset(&server, 0, sizeof server);
  const char* ident = reinterpret_cast<const char*>(answer + kIdentOffset);
  // At most one byte less than the field is copied, so the memset above leaves the terminator even
  // when the text has none.
  std::memcpy(server.ident, ident, strnlen(ident, sizeof server.ident - 1));
  const char* name = reinterpret_cast<const char*>(answer + kNameOffset);
  std::memcpy(server.name, name, strnlen(name, kNameKept));
  server.port = static_cast<std::uint16_t>(bigEndian16(answer + kPortOffset));
  std::uint32_t p1 = bigEndian16(answer + kPortOffset + 2);
  std::uint32_t p2 = bigEndian16(answer + kPortOffset + 4);
  std::uint32_t p3 = bigEndian16(answer + kPortOffset + 6);
  // With p1 2, p2 3 and p3 4 this gives 0x02030004.
  server.version = ((p1 << 8 | p2) << 16) | p3;
  server.mask = bigEndian32(answer + kMaskOffset);
  return true;
}

}  // namespace discovery
