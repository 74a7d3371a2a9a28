/*
 * Turns values into the bytes of the box's messages and back. Each body builder returns a
 * zero-filled body of fixed size with its fields written at fixed offsets, and message() puts a
 * header with the code and body length in front. Message fields are big-endian, while the
 * discovery probe and answer also hold little-endian words, so the two kinds of helper must not be
 * swapped. Apart from readProbe and textField, the readers check no length.
 */
#include "boxemu/BoxWire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace boxemu {
namespace wire {

std::string messageName(std::uint32_t code) {
  switch (code) {
    case kLoginRqst: return "LoginRqst";
    case kLoginRsp: return "LoginRsp";
    case kSetupCallRqst: return "SetupCallRqst";
    case kSetupCallRsp: return "SetupCallRsp";
    case kConnectCallRqst: return "ConnectCallRqst";
    case kModifyCallRqst: return "ModifyCallRqst";
    case kHangupCallRqst: return "HangupCallRqst";
    case kIFrameRqst: return "IFrameRqst";
    default: {
      char text[16];
      // An unlisted code is shown in hex: 26 gives "0x1A". The longest text, 2 + 8 characters and
      // a NUL, fits the 16 bytes.
      std::snprintf(text, sizeof text, "0x%X", code);
      return text;
    }
  }
}

void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  // A buffer that is too short grows, with zeros in any gap; growth may move the data, so earlier
  // pointers into it no longer hold.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  bytes[offset + 0] = static_cast<std::uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset + 0] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

namespace {

// Unlike put32 this never grows the buffer: offset + 4 bytes must already be there. 0x01020304 is
// stored as 04 03 02 01.
void putLittle32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  bytes[offset + 0] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
  bytes[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t getLittle32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

// Copies at most size - 1 characters so the field keeps its NUL; the rest stays zero.
void putText(Bytes& bytes, std::size_t offset, std::size_t size, const std::string& text) {
  // size must be at least 1, since 0 - 1 wraps to a huge limit. The NUL is not written here: it
  // comes from the caller's zero-filled buffer.
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(bytes.data() + offset, text.data(), length);
}

// The request's media description, or zeros when it sent none.
Bytes mediaDespOrZeros(const Bytes& mediaDesp) {
  // The result has kMediaDespSize bytes whatever came in (a longer input is cut, a shorter one
  // padded), so callers can copy that many without a check.
  Bytes desp(kMediaDespSize, 0);
  // An empty vector's data() may be null, and memcpy from null is undefined even for 0 bytes.
  if (!mediaDesp.empty()) std::memcpy(desp.data(), mediaDesp.data(), std::min(mediaDesp.size(), kMediaDespSize));
  return desp;
}

void putCallId(Bytes& body, const CallId& call) {
  put32(body, 0, call.sessionId);
  put32(body, 4, call.callNo);
}

}  // namespace

std::uint32_t get32(const std::uint8_t* bytes) {
  // Widened to unsigned before the shift: a plain byte promotes to int, where 0x80 << 24 would
  // reach the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::uint16_t get16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::string textField(const std::uint8_t* field, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(field);
  // strnlen stops at size, so a field filled to its last byte without a NUL is still read within
  // its bounds.
  return std::string(text, strnlen(text, size));
}

Bytes message(std::uint32_t code, const Bytes& body) {
  // Sized once: the body is copied into place, no growth.
  Bytes bytes(kHeaderSize + body.size(), 0);
  put16(bytes, 0, 1);  // fixedOne
  put32(bytes, kMsgCodeOffset, code);
  put32(bytes, 8, 3);  // fixedThree
  // Counts the body alone, without the header; an empty body gives 0.
  put32(bytes, kBodyLengthOffset, static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), bytes.begin() + kHeaderSize);
  return bytes;
}

Bytes loginRspBody(std::int32_t result, std::uint32_t loginInfo, std::uint32_t sessionId) {
  Bytes body(kLoginRspBodySize, 0);
  // A negative result travels as its two's complement: -1 becomes FF FF FF FF.
  put32(body, kLoginRspResultOffset, static_cast<std::uint32_t>(result));
  put32(body, kLoginRspLoginInfoOffset, loginInfo);
  put32(body, kLoginRspSessionIdOffset, sessionId);
  return body;
}

Bytes loginRspTextBody(const std::string& text) {
  Bytes body(kLoginRspBodySize, 0);
  put32(body, kLoginRspResultOffset, static_cast<std::uint32_t>(kLoginRefusedWithText));
  // A text of kLoginRspTextSize bytes or more fills the field and leaves no NUL, so a reader has
  // to stop at the field's size.
  std::memcpy(body.data() + kLoginRspTextOffset, text.data(), std::min(text.size(), kLoginRspTextSize));
  return body;
}

Bytes setupCallRspBody(const CallId& call, std::int32_t result, const Bytes& mediaDesp, std::uint32_t mediaIp,
                       std::uint16_t portA, std::uint16_t portB) {
  Bytes body(kSetupCallRspBodySize, 0);
  putCallId(body, call);
  put32(body, kSetupRspResultOffset, static_cast<std::uint32_t>(result));
  const Bytes desp = mediaDespOrZeros(mediaDesp);
  // Must come before the loop below, which overwrites the two address slots inside this
  // description; in the other order the caller's bytes would replace mediaIp and the ports.
  std::memcpy(body.data() + kSetupRspMediaDespOffset, desp.data(), kMediaDespSize);
  for (const auto& [address, port] : {std::pair<std::size_t, std::uint16_t>{kAddressAOffset, portA},
                                      std::pair<std::size_t, std::uint16_t>{kAddressBOffset, portB}}) {
    const std::size_t at = kSetupRspMediaDespOffset + address;
    put32(body, at + 0, 1);
    put32(body, at + kAddressIpWord, mediaIp);
    // The port takes a whole 32-bit word here: 8080 is stored as 00 00 1F 90.
    put32(body, at + kAddressPortWord, port);
    put32(body, at + 12, 1);
  }
  return body;
}

Bytes modifyCallBody(const CallId& call, const Bytes& mediaDesp, std::uint32_t type, std::uint32_t width,
                     std::uint32_t height) {
  Bytes body(kCallMediaBodySize, 0);
  putCallId(body, call);
  const Bytes desp = mediaDespOrZeros(mediaDesp);
  std::memcpy(body.data() + kCallMediaDespOffset, desp.data(), kMediaDespSize);
  // Type and size are written over the copied description, so the arguments win over what
  // mediaDesp held at these offsets.
  put32(body, kCallMediaDespOffset + kMediaTypeOffset, type);
  put32(body, kCallMediaDespOffset + kWidthOffset, width);
  put32(body, kCallMediaDespOffset + kHeightOffset, height);
  return body;
}

Bytes callBaseBody(const CallId& call) {
  Bytes body(kCallBaseSize, 0);
  putCallId(body, call);
  return body;
}

// Reverses putCallId; body must hold at least 8 readable bytes.
CallId readCallId(const std::uint8_t* body) { return CallId{get32(body), get32(body + 4)}; }

bool readProbe(const std::uint8_t* datagram, std::size_t length, std::uint32_t& seq) {
  // The length is tested before the magic is read, so a short datagram is never read past its end.
  // On false, seq keeps its old value.
  if (datagram == nullptr || length != kProbeSize || getLittle32(datagram) != kProbeMagic) return false;
  seq = getLittle32(datagram + kProbeSeqOffset);
  return true;
}

Bytes discoveryAnswer(const BoxIdentity& identity, std::uint32_t seq, std::size_t length) {
  Bytes answer(kAnswerSize, 0);
  putLittle32(answer, 0, kAnswerMagic);
  putLittle32(answer, kAnswerSeqOffset, seq);
  putText(answer, kIdentOffset, kIdentSize, identity.ident);
  putText(answer, kNameOffset, kNameSize, identity.name);
  put16(answer, kPortOffset, identity.sessionPort);
  // Port, version and mask are big-endian, although the magic and sequence number above are
  // little-endian.
  for (int i = 0; i < 3; ++i) put16(answer, kVersionOffset + 2 * static_cast<std::size_t>(i), identity.version[i]);
  put32(answer, kMaskOffset, identity.mask);
  // Done last because the fields need the full kAnswerSize: a smaller length then cuts the tail
  // off, a larger one adds zeros.
  answer.resize(length, 0);
  return answer;
}

}  // namespace wire
}  // namespace boxemu
