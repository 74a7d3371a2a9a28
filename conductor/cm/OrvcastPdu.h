#pragma once
// The Orvcast wire format: a 28-byte header and a body per message code. On the wire every
// integer is big-endian and every text field fixed-size, NUL-terminated and zero-filled; in
// memory each record is a plain structure with the wire's fields in the wire's order, integers
// in host order. There is no padding: each record is the sum of its fields.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cm {

// Message codes.
constexpr std::uint32_t kLoginRqst = 0x15001;
constexpr std::uint32_t kLoginRsp = 0x15002;
constexpr std::uint32_t kSetupCallRqst = 0x15005;
constexpr std::uint32_t kSetupCallRsp = 0x15006;
constexpr std::uint32_t kConnectCallRqst = 0x15007;
constexpr std::uint32_t kModifyCallRqst = 0x15009;
constexpr std::uint32_t kHangupCallRqst = 0x1500B;
constexpr std::uint32_t kIFrameRqst = 0x1500D;

constexpr int kPduHeaderSize = 28;

//  0       2       4               8               12
//  +-------+-------+---------------+---------------+---------------+
//  |fixedOne|reserved|   msgCode   |  fixedThree   |   reservedA   |
//  +-------+-------+---------------+---------------+---------------+
//  16              20              24              28
//  |   reservedB   |   reservedC   |  bodyLength   |
struct PduHeader {
  std::uint16_t fixedOne;    // 1
  std::uint16_t reserved;    // 0
  std::uint32_t msgCode;
  std::uint32_t fixedThree;  // 3
  std::uint32_t reservedA;
  std::uint32_t reservedB;
  std::uint32_t reservedC;
  std::uint32_t bodyLength;  // bytes after the header
};
static_assert(sizeof(PduHeader) == 28, "PduHeader");
static_assert(offsetof(PduHeader, msgCode) == 4 && offsetof(PduHeader, bodyLength) == 24, "PduHeader");

// The call id at the head of every call message, ordered by sessionId, then callNo.
struct CallBase {
  std::uint32_t sessionId;
  std::uint32_t callNo;
};
static_assert(sizeof(CallBase) == 8, "CallBase");
inline bool operator<(const CallBase& a, const CallBase& b) {
  return a.sessionId != b.sessionId ? a.sessionId < b.sessionId : a.callNo < b.callNo;
}
inline bool operator==(const CallBase& a, const CallBase& b) {
  return a.sessionId == b.sessionId && a.callNo == b.callNo;
}

//  0                          256              384
//  | clientType (256)         | pinCode (128)  |
struct LoginRqstBody {
  char clientType[256];
  char pinCode[128];
};
static_assert(sizeof(LoginRqstBody) == 384 && offsetof(LoginRqstBody, pinCode) == 256, "LoginRqstBody");

//  0        4           8           12            132
//  | result | loginInfo | sessionId | unused (120) |      result != -9
//  | result | reasonText (128)                    |      result == -9
struct LoginRspBody {
  std::int32_t result;
  union {
    struct {
      std::uint32_t loginInfo;
      std::uint32_t sessionId;
      std::uint8_t unused[120];
    } accepted;
    char reasonText[128];
  };
};
static_assert(sizeof(LoginRspBody) == 132 && offsetof(LoginRspBody, reasonText) == 4, "LoginRspBody");

struct _CallInfo {
  char textA[128];
  char textB[128];
};
static_assert(sizeof(_CallInfo) == 256 && offsetof(_CallInfo, textB) == 128, "_CallInfo");

// Seven words, each converted on its own. In formatB: 0 and 2 set on connect (12, 96), 1 a
// stream setting (the content type), 3 width, 4 height, 5 frame rate, 6 maximum bit rate.
struct MediaFormat {
  std::uint32_t words[7];
};
static_assert(sizeof(MediaFormat) == 28, "MediaFormat");
constexpr int kFormatWidth = 3;
constexpr int kFormatHeight = 4;

// Four words; word 1 an IPv4 address with the first octet in the high byte, word 2 a port.
struct TransportAddr {
  std::uint32_t word0;
  std::uint32_t ip;
  std::uint32_t port;
  std::uint32_t word3;
};
static_assert(sizeof(TransportAddr) == 16 && offsetof(TransportAddr, port) == 8, "TransportAddr");

//  0      4          32          48          76          92             1124         1164
//  | type | formatA  | addressA  | formatB   | addressB  | opaqueA(1032) | opaqueB(40) |
struct _MediaDesp {
  std::uint32_t type;
  MediaFormat formatA;
  TransportAddr addressA;
  MediaFormat formatB;
  TransportAddr addressB;
  std::uint8_t opaqueA[1032];
  std::uint8_t opaqueB[40];
};
static_assert(sizeof(_MediaDesp) == 1164, "_MediaDesp");
static_assert(offsetof(_MediaDesp, formatA) == 4 && offsetof(_MediaDesp, addressA) == 32 &&
                  offsetof(_MediaDesp, formatB) == 48 && offsetof(_MediaDesp, addressB) == 76 &&
                  offsetof(_MediaDesp, opaqueA) == 92 && offsetof(_MediaDesp, opaqueB) == 1124,
              "_MediaDesp offsets");

//  0              256          296           348             352            416          480
//  | deviceName   | ipAddress  | macAddress  | equipmentKind | versionText  | extraText  |
struct UserEquipmentInfo {
  char deviceName[256];
  char ipAddress[40];
  char macAddress[52];
  std::uint32_t equipmentKind;
  char versionText[64];
  char extraText[64];
};
static_assert(sizeof(UserEquipmentInfo) == 480, "UserEquipmentInfo");
static_assert(offsetof(UserEquipmentInfo, ipAddress) == 256 &&
                  offsetof(UserEquipmentInfo, macAddress) == 296 &&
                  offsetof(UserEquipmentInfo, equipmentKind) == 348 &&
                  offsetof(UserEquipmentInfo, versionText) == 352 &&
                  offsetof(UserEquipmentInfo, extraText) == 416,
              "UserEquipmentInfo offsets");

//  0          8           264           1428                 1908
//  | CallBase | _CallInfo | _MediaDesp  | UserEquipmentInfo  |
struct SetupCallBody {
  CallBase callBase;
  _CallInfo callInfo;
  _MediaDesp mediaDesp;
  UserEquipmentInfo userEquipmentInfo;
};
static_assert(sizeof(SetupCallBody) == 1908 && offsetof(SetupCallBody, callInfo) == 8 &&
                  offsetof(SetupCallBody, mediaDesp) == 264 &&
                  offsetof(SetupCallBody, userEquipmentInfo) == 1428,
              "SetupCallBody");

//  0          8        12            1176
//  | CallBase | result | _MediaDesp  |
struct SetupCallRspBody {
  CallBase callBase;
  std::int32_t result;
  _MediaDesp mediaDesp;
};
static_assert(sizeof(SetupCallRspBody) == 1176 && offsetof(SetupCallRspBody, mediaDesp) == 12,
              "SetupCallRspBody");

// Body sizes as sent, and the shortest bodies accepted on receipt.
constexpr int kLoginRqstBodySize = 384;
constexpr int kLoginRspBodyMin = 132;
constexpr int kSetupCallBodySize = 1908;
constexpr int kSetupCallRspBodyMin = 1176;
constexpr int kCallMediaBodySize = 8 + 1164;  // ConnectCallRqst and ModifyCallRqst
constexpr int kCallBaseBodySize = 8;          // HangupCallRqst and IFrameRqst

// Codec. Results: 0, -2 for a null buffer or record, -8 for fewer bytes than the record
// needs; the first failure is returned unchanged. Nothing allocates or throws.
int decodePduHeader(const char* source, int length, PduHeader* header);
int encodeLoginRqst(char* destination, const LoginRqstBody* body);
int decodeLoginRsp(const char* source, int length, LoginRspBody* body);
int encodeCallBase(char* destination, const CallBase* callBase);
int decodeCallBase(const char* source, int length, CallBase* callBase);
int encodeMediaFormat(char* destination, int capacity, const MediaFormat* format);
int decodeMediaFormat(const char* source, int length, MediaFormat* format);
int encodeTransportAddr(char* destination, int capacity, const TransportAddr* address);
int decodeTransportAddr(const char* source, int length, TransportAddr* address);
int encodeMediaDesp(char* destination, int capacity, const _MediaDesp* mediaDesp);
int decodeMediaDesp(const char* source, int length, _MediaDesp* mediaDesp);
int encodeUserEquipmentInfo(char* destination, const UserEquipmentInfo* info);
int encodeSetupCall(char* destination, const SetupCallBody* body);
// The whole SetupCallRsp body; the call id is read without the trace line decodeCallBase
// writes (the session has read and traced it already to find the call).
int decodeSetupCallRsp(const char* source, int length, SetupCallRspBody* body);

// The header's bodyLength (bytes 24 to 27), straight from the wire. The caller has the 28
// header bytes; the framing reads it before it has a whole message to decode.
std::uint32_t peekBodyLength(const char* header);

// The stream's destination ports a box's _MediaDesp names: the low 16 bits of the port words
// of addressB and addressA.
struct MediaPorts {
  std::uint16_t portB;
  std::uint16_t portA;
};
MediaPorts mediaPortsOf(const _MediaDesp& mediaDesp);

// Writes the eight header fields in network order at `destination` (28 bytes): fixedOne 1,
// fixedThree 3, the code and the body length, the rest 0.
void writePduHeader(char* destination, std::uint32_t msgCode, std::uint32_t bodyLength);

// Fills a fixed text field from `text` and zero-fills the rest. Refuses (false, field all
// zero) text that would not leave room for the terminating NUL.
bool fillTextField(char* field, std::size_t fieldSize, const std::string& text);
template <std::size_t N>
bool fillTextField(char (&field)[N], const std::string& text) {
  return fillTextField(field, N, text);
}

}  // namespace cm
