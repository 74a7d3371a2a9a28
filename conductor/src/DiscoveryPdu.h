#pragma once
// The discovery datagrams. Unlike the session protocol they mix byte orders.
//
// Probe, PC to box port 8089, 80 bytes:
//   0  u32 LE  magic 0xFCFDFEFF (FF FE FD FC)
//   4  u32     0
//   8  u32 LE  probeSeq of the current pass
//   12 u32     0
//   16 char[64] 0
//
// Answer, box to PC, exactly 384 bytes:
//   0   u32 LE  magic 0x01EFCDAB (AB CD EF 01)
//   4   u32     not read
//   8   u32 LE  the probe's sequence number, echoed
//   12  char[64] ident, NUL-terminated
//   76  text    name, NUL-terminated; at most 37 characters are kept
//   372 u16 BE  p0: the session port
//   374 u16 BE  p1   version = ((p1 << 8 | p2) << 16) | p3
//   376 u16 BE  p2
//   378 u16 BE  p3
//   380 u32 BE  mask
#include <cstddef>
#include <cstdint>

#include "ConductorIntf.h"

namespace discovery {

constexpr std::uint16_t kBoxPort = 8089;
constexpr std::uint16_t kFirstLocalPort = 8090;
constexpr std::size_t kProbeSize = 80;
constexpr std::size_t kAnswerSize = 384;
constexpr std::uint32_t kProbeMagic = 0xFCFDFEFF;
constexpr std::uint32_t kAnswerMagic = 0x01EFCDAB;
constexpr std::size_t kIdentOffset = 12;
constexpr std::size_t kNameOffset = 76;
constexpr std::size_t kNameKept = 37;
constexpr std::size_t kPortOffset = 372;
constexpr std::size_t kMaskOffset = 380;

void encodeProbe(std::uint8_t (&probe)[kProbeSize], std::uint32_t probeSeq);

// Fills `server` (all but `ip`) from an answer to pass `probeSeq`. False for a datagram of
// another size, another magic or another pass.
bool decodeAnswer(const std::uint8_t* answer, std::size_t length, std::uint32_t probeSeq,
                  ServerInfo& server);

}  // namespace discovery
