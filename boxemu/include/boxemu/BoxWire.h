#pragma once
// The box's own reading of the wire: the Orvcast messages it receives and sends and the
// discovery datagrams, written with explicit offsets and byte order. It deliberately shares no
// code with the client's codec, so a test of the client against the emulator checks the
// client's layouts against a second, independent reading of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boxemu {

using Bytes = std::vector<std::uint8_t>;

// A call id as the box sees it: the session number it assigned and the client's call number.
struct CallId {
  std::uint32_t sessionId = 0;
  std::uint32_t callNo = 0;
};
inline bool operator==(const CallId& a, const CallId& b) {
  return a.sessionId == b.sessionId && a.callNo == b.callNo;
}

namespace wire {

// Message codes.
constexpr std::uint32_t kLoginRqst = 0x15001;
constexpr std::uint32_t kLoginRsp = 0x15002;
constexpr std::uint32_t kSetupCallRqst = 0x15005;
constexpr std::uint32_t kSetupCallRsp = 0x15006;
constexpr std::uint32_t kConnectCallRqst = 0x15007;
constexpr std::uint32_t kModifyCallRqst = 0x15009;
constexpr std::uint32_t kHangupCallRqst = 0x1500B;
constexpr std::uint32_t kIFrameRqst = 0x1500D;
// "LoginRqst", "0x15004" for a code without a name.
std::string messageName(std::uint32_t code);

//  0        2        4         8            12          16          20          24           28
//  | 00 01  | 00 00  | msgCode | 00 00 00 03 | reservedA | reservedB | reservedC | bodyLength |
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kMsgCodeOffset = 4;
constexpr std::size_t kBodyLengthOffset = 24;

// LoginRqst body, 384 bytes: clientType char[256] at 0, pinCode char[128] at 256.
constexpr std::size_t kLoginRqstBodySize = 384;
constexpr std::size_t kClientTypeOffset = 0;
constexpr std::size_t kClientTypeSize = 256;
constexpr std::size_t kPinCodeOffset = 256;
constexpr std::size_t kPinCodeSize = 128;

// LoginRsp body, 132 bytes: result i32 at 0; loginInfo u32 at 4 and sessionId u32 at 8, or
// (result -9) a 128-byte text at 4.
constexpr std::size_t kLoginRspBodySize = 132;
constexpr std::size_t kLoginRspResultOffset = 0;
constexpr std::size_t kLoginRspLoginInfoOffset = 4;
constexpr std::size_t kLoginRspSessionIdOffset = 8;
constexpr std::size_t kLoginRspTextOffset = 4;
constexpr std::size_t kLoginRspTextSize = 128;
constexpr std::int32_t kLoginRefusedWithText = -9;

// _MediaDesp, 1164 bytes, offsets from its start:
//  0      4          32          48          76          92              1124         1164
//  | type | formatA  | addressA  | formatB   | addressB  | opaqueA(1032) | opaqueB(40) |
// Each address is four words: word0, ip (first octet high), port, word3.
constexpr std::size_t kMediaDespSize = 1164;
constexpr std::size_t kMediaTypeOffset = 0;
constexpr std::size_t kAddressAOffset = 32;
constexpr std::size_t kFormatBOffset = 48;
constexpr std::size_t kAddressBOffset = 76;
constexpr std::size_t kAddressIpWord = 4;    // inside an address
constexpr std::size_t kAddressPortWord = 8;  // inside an address
constexpr std::size_t kWidthOffset = kFormatBOffset + 12;   // formatB word 3
constexpr std::size_t kHeightOffset = kFormatBOffset + 16;  // formatB word 4
constexpr std::size_t kFrameRateOffset = kFormatBOffset + 20;
constexpr std::size_t kBitRateOffset = kFormatBOffset + 24;

// SetupCallRqst body, 1908 bytes: CallBase 0, _CallInfo 8, _MediaDesp 264, UserEquipmentInfo
// 1428 (deviceName char[256] at its start).
constexpr std::size_t kSetupCallRqstBodySize = 1908;
constexpr std::size_t kSetupMediaDespOffset = 264;
constexpr std::size_t kSetupEquipmentOffset = 1428;
constexpr std::size_t kDeviceNameSize = 256;

// SetupCallRsp body, 1176 bytes: CallBase 0, result i32 at 8, _MediaDesp at 12.
constexpr std::size_t kSetupCallRspBodySize = 1176;
constexpr std::size_t kSetupRspResultOffset = 8;
constexpr std::size_t kSetupRspMediaDespOffset = 12;

// ConnectCallRqst and ModifyCallRqst bodies, 1172 bytes: CallBase 0, _MediaDesp 8.
// HangupCallRqst and IFrameRqst bodies, 8 bytes: CallBase.
constexpr std::size_t kCallMediaBodySize = 1172;
constexpr std::size_t kCallMediaDespOffset = 8;
constexpr std::size_t kCallBaseSize = 8;

// Big-endian words at a byte offset; `put` grows `bytes` when it is too short.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value);
std::uint32_t get32(const std::uint8_t* bytes);
std::uint16_t get16(const std::uint8_t* bytes);
// The NUL-terminated text of a fixed field of `size` bytes (all of it when unterminated).
std::string textField(const std::uint8_t* field, std::size_t size);

// The 28-byte header (fixedOne 1, fixedThree 3, the reserved words 0) followed by `body`.
Bytes message(std::uint32_t code, const Bytes& body);

// LoginRsp bodies.
Bytes loginRspBody(std::int32_t result, std::uint32_t loginInfo, std::uint32_t sessionId);
// result -9 and the text: zero-filled, cut at 128 bytes (a text of 128 bytes has no NUL).
Bytes loginRspTextBody(const std::string& text);

// SetupCallRsp body: the call id, the result and `mediaDesp` (1164 wire bytes; zeros when
// empty) with addressA and addressB set to words 1, `mediaIp`, the port and 1.
Bytes setupCallRspBody(const CallId& call, std::int32_t result, const Bytes& mediaDesp, std::uint32_t mediaIp,
                       std::uint16_t portA, std::uint16_t portB);

// ModifyCallRqst body: the call id and `mediaDesp` (1164 wire bytes; zeros when empty) with
// type, width and height replaced.
Bytes modifyCallBody(const CallId& call, const Bytes& mediaDesp, std::uint32_t type, std::uint32_t width,
                     std::uint32_t height);
// HangupCallRqst and IFrameRqst body.
Bytes callBaseBody(const CallId& call);

CallId readCallId(const std::uint8_t* body);

// ---------------------------------------------------------------------------------- discovery

// Probe, 80 bytes: magic 0xFCFDFEFF little-endian at 0, 0 at 4, the sequence number
// little-endian at 8, zeros to the end.
constexpr std::size_t kProbeSize = 80;
constexpr std::uint32_t kProbeMagic = 0xFCFDFEFF;
constexpr std::size_t kProbeSeqOffset = 8;

// Answer, 384 bytes:
//   0 u32 LE magic 0x01EFCDAB   8 u32 LE seq   12 char[64] ident   76 name text (to 371)
//   372 u16 BE session port   374/376/378 u16 BE p1 p2 p3   380 u32 BE mask
constexpr std::size_t kAnswerSize = 384;
constexpr std::uint32_t kAnswerMagic = 0x01EFCDAB;
constexpr std::size_t kAnswerSeqOffset = 8;
constexpr std::size_t kIdentOffset = 12;
constexpr std::size_t kIdentSize = 64;
constexpr std::size_t kNameOffset = 76;
constexpr std::size_t kNameSize = 372 - 76;
constexpr std::size_t kPortOffset = 372;
constexpr std::size_t kVersionOffset = 374;
constexpr std::size_t kMaskOffset = 380;

// What a box tells about itself in its answer.
struct BoxIdentity {
  std::string ident;
  std::string name;
  std::uint16_t sessionPort = 0;
  std::uint16_t version[3] = {0, 0, 0};  // p1, p2, p3
  std::uint32_t mask = 0;
};

// The sequence number of a valid probe (80 bytes with the probe magic); false otherwise.
bool readProbe(const std::uint8_t* datagram, std::size_t length, std::uint32_t& seq);

// The answer laid out in 384 bytes, then cut or zero-padded to `length`. Texts too long for
// their field are cut so the field keeps its NUL.
Bytes discoveryAnswer(const BoxIdentity& identity, std::uint32_t seq, std::size_t length = kAnswerSize);

}  // namespace wire
}  // namespace boxemu
