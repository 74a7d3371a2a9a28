// The discovery answer reader on arbitrary datagrams, for probe pass 7. An answer it takes
// has the size, magic and pass it must, texts that end inside their fields and at most the
// kept length of the name, and numbers read from their offsets; the sender's address is never
// taken from the datagram.
#include <cstring>

#include "DiscoveryPdu.h"
#include "FuzzCheck.h"

namespace {

constexpr std::uint32_t kPass = 7;

std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ServerInfo server;
  std::memset(&server, 0xA5, sizeof server);
  const bool taken = discovery::decodeAnswer(data, size, kPass, server);
  const bool valid = size == 384 && data[0] == 0xAB && data[1] == 0xCD && data[2] == 0xEF && data[3] == 0x01 &&
                     data[8] == kPass && data[9] == 0 && data[10] == 0 && data[11] == 0;
  FUZZ_CHECK(taken == valid, "an answer is taken by its size, magic and pass alone");
  if (!taken) return 0;
  FUZZ_CHECK(std::memchr(server.ident, 0, sizeof server.ident) != nullptr, "ident ends inside its field");
  FUZZ_CHECK(std::memchr(server.name, 0, sizeof server.name) != nullptr, "name ends inside its field");
  const std::size_t identLength = std::strlen(server.ident);
  FUZZ_CHECK(std::memcmp(server.ident, data + 12, identLength) == 0, "ident is the answer's text");
  FUZZ_CHECK(identLength == 63 || data[12 + identLength] == 0, "ident is the whole text, up to 63 characters");
  const std::size_t nameLength = std::strlen(server.name);
  FUZZ_CHECK(nameLength <= 37, "at most 37 characters of the name are kept");
  FUZZ_CHECK(std::memcmp(server.name, data + 76, nameLength) == 0, "name is the answer's text");
  FUZZ_CHECK(nameLength == 37 || data[76 + nameLength] == 0, "name is the whole text, up to 37 characters");
  for (char c : server.ip) FUZZ_CHECK(c == 0, "the address is not read from the answer");
  FUZZ_CHECK(server.port == bigEndian16(data + 372), "session port at 372");
  FUZZ_CHECK(server.version == (((bigEndian16(data + 374) << 8 | bigEndian16(data + 376)) << 16) |
                                bigEndian16(data + 378)),
             "version from 374, 376, 378");
  FUZZ_CHECK(server.mask == (bigEndian16(data + 380) << 16 | bigEndian16(data + 382)), "mask at 380");
  return 0;
}
