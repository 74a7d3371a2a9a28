/*
 * Converts the protocol's records between host structs and big-endian wire bytes, field by field.
 * The encode and decode functions refuse null pointers before touching data, and those given a
 * length or capacity check that next; the result is kOk or the first error met. Large records are
 * built from small ones: encodeSetupCall uses the call id, media and equipment encoders, and the
 * media codec in turn uses the format and address codecs. Many wire offsets come from offsetof, so
 * the struct layouts must stay identical to the wire layouts. The functions keep no state between
 * calls.
 */
#include "OrvcastPdu.h"

#include <cstring>

#include <ace/Log_Msg.h>

#include "ResultCodes.h"
#include "Trace.h"

namespace cm {
namespace {

// These struct sizes serve as wire sizes, which holds only while the structs have no padding: 8,
// 28 and 16 bytes, and 4 + 28 + 16 + 28 + 16 + 1032 + 40 = 1164 for the media record.
constexpr int kCallBaseSize = static_cast<int>(sizeof(CallBase));
constexpr int kMediaFormatSize = static_cast<int>(sizeof(MediaFormat));
constexpr int kTransportAddrSize = static_cast<int>(sizeof(TransportAddr));
constexpr int kMediaDespSize = static_cast<int>(sizeof(_MediaDesp));
constexpr int kLoginRspResultSize = 4;
// The text takes the place of the two numbers and the unused bytes, 4 + 4 + 120, so both forms of
// the answer are 132 bytes long.
constexpr int kLoginRspTextSize = 128;
// What follows the CallBase inside a SetupCallBody: the rest of the body.
constexpr int kSetupCallMediaDespCapacity = kSetupCallBodySize - static_cast<int>(offsetof(SetupCallBody, mediaDesp));
// 1908 - 264 = 1644: room for the 1164-byte media record plus the 480 bytes of equipment info
// behind it. Inserting or resizing a field of the setup body breaks the build here instead of
// shifting the wire layout unnoticed.
static_assert(kSetupCallMediaDespCapacity == 1644, "SetupCallBody media capacity");

// Byte order is done by hand with memcpy so unaligned wire offsets are fine and the compiler
// turns each helper into one load or store and a bswap.
inline void put16(char* at, std::uint16_t value) {
  // The swap puts the high byte first: the value 1 goes out as 00 01.
  const std::uint16_t wire = __builtin_bswap16(value);
  std::memcpy(at, &wire, sizeof wire);
}

inline void put32(char* at, std::uint32_t value) {
  // 0x01020304 is stored as the bytes 01 02 03 04. No room check is made here, so the caller must
  // have ensured four writable bytes.
  const std::uint32_t wire = __builtin_bswap32(value);
  std::memcpy(at, &wire, sizeof wire);
}

inline std::uint16_t get16(const char* at) {
  std::uint16_t wire;
  std::memcpy(&wire, at, sizeof wire);
  return __builtin_bswap16(wire);
}

// The inverse of put32, with the same demand on the caller: four readable bytes. It returns the
// raw unsigned word, and signed fields are cast afterwards: FF FF FF F7 is read as 0xFFFFFFF7 and
// becomes -9.
inline std::uint32_t get32(const char* at) {
  std::uint32_t wire;
  std::memcpy(&wire, at, sizeof wire);
  return __builtin_bswap32(wire);
}

// GCC expands a fixed-size copy of a few hundred bytes or more into `rep movs`, which costs
// several times the C library's vector copy for such blocks at odd offsets; hiding the size
// from the optimiser makes it call the library.
inline void copyBlock(void* to, const void* from, std::size_t size) {
  // The empty asm adds no instruction. It tells the compiler that size may have changed, so the
  // copy below no longer counts as fixed-size.
  asm("" : "+r"(size));
  std::memcpy(to, from, size);
}

// ACE_DEBUG fetches the last error and records the call site before the logger looks at its
// mask; on the per-message path that is most of the codec's cost when LM_DEBUG is off.
inline bool aceDebugEnabled() { return ACE_Log_Msg::instance()->log_priority_enabled(LM_DEBUG) != 0; }

// On a big-endian host the unconditional swaps would put every number on the wire backwards, so
// such a build is stopped.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte helpers assume a little-endian host");

}  // namespace

//  0       2       4               8               12              16              20              24
//  +-------+-------+---------------+---------------+---------------+---------------+---------------+---------------+
//  |fixedOne|reserved|  msgCode    |  fixedThree   |   reservedA   |   reservedB   |   reservedC   |  bodyLength   |
int decodePduHeader(const char* source, int length, PduHeader* header) {
  if (source == nullptr || header == nullptr) return kNullOrMissing;
  // The last field ends at 24 + 4 = 28. Only the size is checked: the fixed words and bodyLength
  // are handed over as received, and judging them is left to the caller.
  if (length < kPduHeaderSize) return kTooShort;
  header->fixedOne = get16(source + 0);
  header->reserved = get16(source + 2);
  header->msgCode = get32(source + 4);
  header->fixedThree = get32(source + 8);
  header->reservedA = get32(source + 12);
  header->reservedB = get32(source + 16);
  header->reservedC = get32(source + 20);
  header->bodyLength = get32(source + 24);
  return kOk;
}

// Neither the pointer nor the room is checked, so destination must have 28 writable bytes.
// bodyLength counts the body alone: a login request passes 384, not 412.
void writePduHeader(char* destination, std::uint32_t msgCode, std::uint32_t bodyLength) {
  put16(destination + 0, 1);
  put16(destination + 2, 0);
  put32(destination + 4, msgCode);
  put32(destination + 8, 3);
  put32(destination + 12, 0);
  put32(destination + 16, 0);
  put32(destination + 20, 0);
  put32(destination + 24, bodyLength);
}

//  0                          256              384
//  | clientType (256)         | pinCode (128)  |
int encodeLoginRqst(char* destination, const LoginRqstBody* body) {
  if (destination == nullptr || body == nullptr) return kNullOrMissing;
  // Both fields are copied whole, including the bytes behind the text, so the body must have been
  // filled with zero padding or stray memory would be sent. The destination needs 384 bytes.
  copyBlock(destination + offsetof(LoginRqstBody, clientType), body->clientType, sizeof body->clientType);
  std::memcpy(destination + offsetof(LoginRqstBody, pinCode), body->pinCode, sizeof body->pinCode);
  return kOk;
}

//  0        4           8           12            132
//  | result | loginInfo | sessionId | unused (120) |      result != -9
//  | result | reasonText (128)                    |      result == -9
int decodeLoginRsp(const char* source, int length, LoginRspBody* body) {
  if (source == nullptr || body == nullptr) return kNullOrMissing;
  if (length < kLoginRspBodyMin) return kTooShort;
  body->result = static_cast<std::int32_t>(get32(source));
  // The result decides how the rest is read, so it has to be decoded first. Only one of the two
  // forms is filled in.
  if (body->result == kLoginRefusedText) {
    // The 128 bytes are copied as they are and no terminator is added, so a reader has to limit
    // itself to the field's size.
    std::memcpy(body->reasonText, source + kLoginRspResultSize, kLoginRspTextSize);
  } else {
    // On the wire loginInfo comes before sessionId, the reverse of the order in which onLogin
    // takes them.
    body->accepted.loginInfo = get32(source + 4);
    body->accepted.sessionId = get32(source + 8);
    // The 120 unused bytes are neither read nor written.
  }
  return kOk;
}

//  0           4
//  | sessionId | callNo |
int encodeCallBase(char* destination, const CallBase* callBase) {
  if (destination == nullptr || callBase == nullptr) return kNullOrMissing;
  put32(destination + 0, callBase->sessionId);
  put32(destination + 4, callBase->callNo);
  // The signed copies serve the %d formats only; the wire carries the unsigned values. 4294967295
  // is traced as -1.
  const int sessionId = static_cast<int>(callBase->sessionId);
  const int callNo = static_cast<int>(callBase->callNo);
  CM_TRACE(5, "encode call:[%d:%d]", sessionId, callNo);
  if (aceDebugEnabled()) ACE_DEBUG((LM_DEBUG, ACE_TEXT("--encode call:[%d:%d]\n"), sessionId, callNo));
  return kOk;
}

int decodeCallBase(const char* source, int length, CallBase* callBase) {
  if (source == nullptr || callBase == nullptr) return kNullOrMissing;
  // More than 8 bytes is fine, which lets a caller pass a whole message body and read just the id
  // at its front.
  if (length < kCallBaseSize) return kTooShort;
  callBase->sessionId = get32(source + 0);
  callBase->callNo = get32(source + 4);
  const int sessionId = static_cast<int>(callBase->sessionId);
  const int callNo = static_cast<int>(callBase->callNo);
  CM_TRACE(5, "decode call:[%d:%d]", sessionId, callNo);
  if (aceDebugEnabled()) ACE_DEBUG((LM_DEBUG, ACE_TEXT("--decode call:[%d:%d]\n"), sessionId, callNo));
  return kOk;
}

// Seven words, 0 at offset 0 to 6 at offset 24.
int encodeMediaFormat(char* destination, int capacity, const MediaFormat* format) {
  if (destination == nullptr || format == nullptr) return kNullOrMissing;
  // Checked before the first word is written, so a refused record leaves the destination
  // untouched. Seven words need 28 bytes; 27 is refused.
  if (capacity < kMediaFormatSize) return kTooShort;
  for (int word = 0; word < 7; ++word) put32(destination + 4 * word, format->words[word]);
  return kOk;
}

int decodeMediaFormat(const char* source, int length, MediaFormat* format) {
  if (source == nullptr || format == nullptr) return kNullOrMissing;
  if (length < kMediaFormatSize) return kTooShort;
  for (int word = 0; word < 7; ++word) format->words[word] = get32(source + 4 * word);
  return kOk;
}

//  0       4    8      12
//  | word0 | ip | port | word3 |
int encodeTransportAddr(char* destination, int capacity, const TransportAddr* address) {
  if (destination == nullptr || address == nullptr) return kNullOrMissing;
  // All four words, the port included, take 4 bytes each, so the record needs 16. The port is not
  // narrowed to 16 bits here.
  if (capacity < kTransportAddrSize) return kTooShort;
  put32(destination + 0, address->word0);
  put32(destination + 4, address->ip);
  put32(destination + 8, address->port);
  put32(destination + 12, address->word3);
  return kOk;
}

int decodeTransportAddr(const char* source, int length, TransportAddr* address) {
  if (source == nullptr || address == nullptr) return kNullOrMissing;
  if (length < kTransportAddrSize) return kTooShort;
  address->word0 = get32(source + 0);
  address->ip = get32(source + 4);
  address->port = get32(source + 8);
  address->word3 = get32(source + 12);
  return kOk;
}

//  0      4          32          48          76          92             1124         1164
//  | type | formatA  | addressA  | formatB   | addressB  | opaqueA(1032) | opaqueB(40) |
int encodeMediaDesp(char* destination, int capacity, const _MediaDesp* mediaDesp) {
  if (destination == nullptr || mediaDesp == nullptr) return kNullOrMissing;
  // The nested checks alone would let a capacity between 92 and 1163 through to the opaque
  // copies, which write up to offset 1164: the whole record must fit before anything is
  // written. This also keeps capacity - 76 and the others from wrapping.
  if (capacity < kMediaDespSize) return kTooShort;
  put32(destination + offsetof(_MediaDesp, type), mediaDesp->type);
  // Each nested encoder is told what remains from its own offset. From a setup call's 1644 bytes,
  // formatA sees 1644 - 4 = 1640 and addressB 1644 - 76 = 1568. After the check of the whole
  // record these inner checks cannot fail for lack of room.
  int rt = encodeMediaFormat(destination + offsetof(_MediaDesp, formatA),
                             capacity - static_cast<int>(offsetof(_MediaDesp, formatA)), &mediaDesp->formatA);
  if (rt != kOk) return rt;
  rt = encodeTransportAddr(destination + offsetof(_MediaDesp, addressA),
                           capacity - static_cast<int>(offsetof(_MediaDesp, addressA)), &mediaDesp->addressA);
  if (rt != kOk) return rt;
  rt = encodeMediaFormat(destination + offsetof(_MediaDesp, formatB),
                         capacity - static_cast<int>(offsetof(_MediaDesp, formatB)), &mediaDesp->formatB);
  if (rt != kOk) return rt;
  rt = encodeTransportAddr(destination + offsetof(_MediaDesp, addressB),
                           capacity - static_cast<int>(offsetof(_MediaDesp, addressB)), &mediaDesp->addressB);
  if (rt != kOk) return rt;
  // The opaque blocks are plain bytes to this codec and are copied without any swap, so numbers
  // inside them keep the order in which the owner of the struct stored them.
  copyBlock(destination + offsetof(_MediaDesp, opaqueA), mediaDesp->opaqueA, sizeof mediaDesp->opaqueA);
  std::memcpy(destination + offsetof(_MediaDesp, opaqueB), mediaDesp->opaqueB, sizeof mediaDesp->opaqueB);
  return kOk;
}

int decodeMediaDesp(const char* source, int length, _MediaDesp* mediaDesp) {
  if (source == nullptr || mediaDesp == nullptr) return kNullOrMissing;
  // A longer source is accepted and the surplus ignored. With fewer than 1164 bytes the output is
  // left as it was, so a caller must not read it after a failure.
  if (length < kMediaDespSize) return kTooShort;
  mediaDesp->type = get32(source + offsetof(_MediaDesp, type));
  int rt = decodeMediaFormat(source + offsetof(_MediaDesp, formatA),
                             length - static_cast<int>(offsetof(_MediaDesp, formatA)), &mediaDesp->formatA);
  if (rt != kOk) return rt;
  rt = decodeTransportAddr(source + offsetof(_MediaDesp, addressA),
                           length - static_cast<int>(offsetof(_MediaDesp, addressA)), &mediaDesp->addressA);
  if (rt != kOk) return rt;
  rt = decodeMediaFormat(source + offsetof(_MediaDesp, formatB),
                         length - static_cast<int>(offsetof(_MediaDesp, formatB)), &mediaDesp->formatB);
  if (rt != kOk) return rt;
  rt = decodeTransportAddr(source + offsetof(_MediaDesp, addressB),
                           length - static_cast<int>(offsetof(_MediaDesp, addressB)), &mediaDesp->addressB);
  if (rt != kOk) return rt;
  copyBlock(mediaDesp->opaqueA, source + offsetof(_MediaDesp, opaqueA), sizeof mediaDesp->opaqueA);
  // The last copy ends at 1124 + 40 = 1164, exactly the length demanded above.
  std::memcpy(mediaDesp->opaqueB, source + offsetof(_MediaDesp, opaqueB), sizeof mediaDesp->opaqueB);
  return kOk;
}

//  0              256          296           348             352            416          480
//  | deviceName   | ipAddress  | macAddress  | equipmentKind | versionText  | extraText  |
int encodeUserEquipmentInfo(char* destination, const UserEquipmentInfo* info) {
  if (destination == nullptr || info == nullptr) return kNullOrMissing;
  // The three leading text fields are contiguous on both sides: one copy.
  static_assert(offsetof(UserEquipmentInfo, equipmentKind) == 256 + 40 + 52, "UserEquipmentInfo texts");
  // The copy starts at deviceName but runs 348 bytes, up to equipmentKind, and so takes in
  // ipAddress and macAddress. The assertion keeps that span tied to the three field sizes.
  copyBlock(destination, info->deviceName, offsetof(UserEquipmentInfo, equipmentKind));
  // The only number in this record, hence the only field that is swapped.
  put32(destination + offsetof(UserEquipmentInfo, equipmentKind), info->equipmentKind);
  std::memcpy(destination + offsetof(UserEquipmentInfo, versionText), info->versionText, sizeof info->versionText);
  std::memcpy(destination + offsetof(UserEquipmentInfo, extraText), info->extraText, sizeof info->extraText);
  return kOk;
}

//  0          8           264           1428                 1908
//  | CallBase | _CallInfo | _MediaDesp  | UserEquipmentInfo  |
int encodeSetupCall(char* destination, const SetupCallBody* body) {
  if (destination == nullptr || body == nullptr) return kNullOrMissing;
  // The destination must hold 1908 bytes, as no capacity is passed in. The parts are written front
  // to back, and an error on the way leaves the earlier ones written, so a buffer must not be sent
  // after a failure.
  int rt = encodeCallBase(destination + offsetof(SetupCallBody, callBase), &body->callBase);
  if (rt != kOk) return rt;
  std::memcpy(destination + offsetof(SetupCallBody, callInfo) + offsetof(_CallInfo, textA), body->callInfo.textA,
              sizeof body->callInfo.textA);
  std::memcpy(destination + offsetof(SetupCallBody, callInfo) + offsetof(_CallInfo, textB), body->callInfo.textB,
              sizeof body->callInfo.textB);
  // The capacity reaches to the end of the whole body, so the media encoder's check passes here
  // with 480 bytes to spare.
  rt = encodeMediaDesp(destination + offsetof(SetupCallBody, mediaDesp), kSetupCallMediaDespCapacity,
                       &body->mediaDesp);
  if (rt != kOk) return rt;
  return encodeUserEquipmentInfo(destination + offsetof(SetupCallBody, userEquipmentInfo),
                                 &body->userEquipmentInfo);
}

bool fillTextField(char* field, std::size_t fieldSize, const std::string& text) {
  if (field == nullptr || fieldSize == 0) return false;
  // The wire text ends at its first NUL, as a C string would: bytes after it must be zero.
  const std::size_t textLength = std::strlen(text.c_str());
  // One byte must stay free for the closing zero: a 128-byte field takes 127 characters and
  // refuses 128. A refused text leaves the field all zero rather than cut short.
  if (textLength >= fieldSize) {
    std::memset(field, 0, fieldSize);
    return false;
  }
  std::memcpy(field, text.data(), textLength);
  // Clearing the rest keeps old memory off the wire, since the encoders send the field whole. For
  // "abc" in a 128-byte field, 125 zeros follow the text.
  std::memset(field + textLength, 0, fieldSize - textLength);
  return true;
}

int decodeSetupCallRsp(const char* source, int length, SetupCallRspBody* body) {
  if (source == nullptr || body == nullptr) return kNullOrMissing;
  if (length < kSetupCallRspBodyMin) return kTooShort;
  body->callBase.sessionId = get32(source + offsetof(SetupCallRspBody, callBase));
  body->callBase.callNo = get32(source + offsetof(SetupCallRspBody, callBase) + 4);
  body->result = static_cast<std::int32_t>(get32(source + offsetof(SetupCallRspBody, result)));
  // The media record is demanded whatever the result says, so a refusal without a full 1164-byte
  // record ends in kTooShort. The call id and result are already stored in body by then.
  return decodeMediaDesp(source + offsetof(SetupCallRspBody, mediaDesp),
                         length - static_cast<int>(offsetof(SetupCallRspBody, mediaDesp)), &body->mediaDesp);
}

// Reads the four bytes at offset 24 without any check, so the caller needs a complete header in
// hand. The value is whatever the sender wrote and has to be limited before it is used as a size.
std::uint32_t peekBodyLength(const char* header) { return get32(header + offsetof(PduHeader, bodyLength)); }

// The port of addressB comes first in the result, then that of addressA; swapping them would
// exchange the two streams' ports. Only the low 16 bits of each word count: 0x00011388 gives
// 0x1388, which is 5000.
MediaPorts mediaPortsOf(const _MediaDesp& mediaDesp) {
  return {static_cast<std::uint16_t>(mediaDesp.addressB.port & 0xFFFF),
          static_cast<std::uint16_t>(mediaDesp.addressA.port & 0xFFFF)};
}

}  // namespace cm
