// The Orvcast codec against byte vectors written out by hand from the record layouts, so a
// mistake shared by encoder and decoder cannot hide behind a round trip.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <ace/Log_Msg.h>

#include "OrvcastPdu.h"
#include "ResultCodes.h"
#include "TraceCapture.h"

namespace {

using testing_support::TraceCapture;

// Expected wire bytes, spelled out field by field.
class Bytes {
 public:
  // Takes ints so one braced list can hold hex octets or character literals without a narrowing
  // error; each value is cut to its low 8 bits. Like the other appenders it returns the object, so
  // calls chain in wire order.
  Bytes& put(std::initializer_list<int> bytes) {
    for (int b : bytes) data_.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  // Stops at the NUL and does not append it. A fixed-width text field is therefore text() followed
  // by zeros(width - length), as "pc-client" with its 9 characters takes zeros(256 - 9).
  Bytes& text(const char* s) {
    for (; *s != '\0'; ++s) data_.push_back(static_cast<std::uint8_t>(*s));
    return *this;
  }
  Bytes& zeros(std::size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
  }
  // Copies memory as it lies, with no byte swapping, so it suits only byte arrays and records
  // already in wire form. The source must not lie inside this object's own vector, because the
  // insert may move that storage.
  Bytes& raw(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + count);
    return *this;
  }
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::size_t size() const { return data_.size(); }

 private:
  // Append order is wire order, so the size at any point is also the offset of the next field. The
  // tests use that to check their own hand-written layouts.
  std::vector<std::uint8_t> data_;
};

// Copies into unsigned bytes, since plain char may be signed and 0xEE would then compare and print
// as a negative number.
std::vector<std::uint8_t> bytesOf(const char* p, std::size_t count) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(u, u + count);
}

// Routes ACE's log of this thread into a string while it lives.
class AceLogCapture {
 public:
  // ACE_LOG_MSG is a per-thread object, so the capture must be created and destroyed on the thread
  // that logs. The old flags and stream are read before anything is changed, because the
  // destructor puts them back.
  AceLogCapture() {
    ACE_Log_Msg* log = ACE_LOG_MSG;
    savedFlags_ = log->flags();
    savedStream_ = log->msg_ostream();
    // The false tells ACE not to delete the stream: stream_ is a member of this object and not a
    // heap allocation.
    log->msg_ostream(&stream_, false);
    // With the verbose flags off ACE adds no timestamp or process prefix, which lets tests compare
    // the captured text exactly. Clearing STDERR keeps the same lines off the console.
    log->clr_flags(ACE_Log_Msg::STDERR | ACE_Log_Msg::VERBOSE | ACE_Log_Msg::VERBOSE_LITE);
    log->set_flags(ACE_Log_Msg::OSTREAM);
  }
  ~AceLogCapture() {
    ACE_Log_Msg* log = ACE_LOG_MSG;
    // set_flags only turns bits on, so OSTREAM has to be cleared first; otherwise it would stay
    // set even if it was off before the capture. The body runs before stream_ is destroyed, so ACE
    // never keeps a pointer to a dead stream.
    log->clr_flags(ACE_Log_Msg::OSTREAM);
    log->set_flags(savedFlags_);
    log->msg_ostream(savedStream_, false);
  }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  unsigned long savedFlags_ = 0;
  ACE_OSTREAM_TYPE* savedStream_ = nullptr;
};

// A _MediaDesp whose every field has a distinct value, and its wire form.
cm::_MediaDesp sampleMediaDesp() {
  // Zeroed first so that the whole struct can be compared with memcmp in the decode tests.
  cm::_MediaDesp desp{};
  desp.type = 3;
  // Each word carries its index in the low byte and 0x0A in the high byte, so both a wrong word
  // order and a wrong byte order change the expected result.
  for (int i = 0; i < 7; ++i) desp.formatA.words[i] = 0x0A000000u + static_cast<std::uint32_t>(i);
  desp.addressA = {1, 0x7F000001, 5004, 1};
  desp.formatB = {{12, 1, 96, 1920, 1080, 30, 0x003D0900}};
  desp.addressB = {1, 0xC0A80114, 5006, 1};
  // The product is cut to 8 bits: index 36 gives 252 and index 37 gives 259, stored as 3. As 7 is
  // odd, the pattern repeats only after 256 bytes, so a block copied from a slightly wrong offset
  // does not match.
  for (std::size_t i = 0; i < sizeof desp.opaqueA; ++i) desp.opaqueA[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < sizeof desp.opaqueB; ++i) desp.opaqueB[i] = static_cast<std::uint8_t>(0xB0 + i);
  return desp;
}

// The offsets add up as 4 + 28 + 16 + 28 + 16 = 92 for the converted words, then 1032 bytes of
// opaqueA up to 1124 and 40 of opaqueB up to 1164. Numbers are written out by hand; only the two
// opaque blocks come from the struct, because the codec must pass them through unchanged.
Bytes sampleMediaDespWire() {
  const cm::_MediaDesp desp = sampleMediaDesp();
  Bytes b;
  b.put({0x00, 0x00, 0x00, 0x03});  //   0 type 3
  b.put({0x0A, 0x00, 0x00, 0x00})   //   4 formatA word 0
      .put({0x0A, 0x00, 0x00, 0x01})  //   8 formatA word 1
      .put({0x0A, 0x00, 0x00, 0x02})  //  12 formatA word 2
      .put({0x0A, 0x00, 0x00, 0x03})  //  16 formatA word 3
      .put({0x0A, 0x00, 0x00, 0x04})  //  20 formatA word 4
      .put({0x0A, 0x00, 0x00, 0x05})  //  24 formatA word 5
      .put({0x0A, 0x00, 0x00, 0x06});  // 28 formatA word 6
  b.put({0x00, 0x00, 0x00, 0x01})   //  32 addressA word 0
      .put({0x7F, 0x00, 0x00, 0x01})  //  36 addressA ip 127.0.0.1
      .put({0x00, 0x00, 0x13, 0x8C})  //  40 addressA port 5004
      .put({0x00, 0x00, 0x00, 0x01});  // 44 addressA word 3
  b.put({0x00, 0x00, 0x00, 0x0C})   //  48 formatB word 0: 12
      .put({0x00, 0x00, 0x00, 0x01})  //  52 formatB word 1: content type
      .put({0x00, 0x00, 0x00, 0x60})  //  56 formatB word 2: 96
      .put({0x00, 0x00, 0x07, 0x80})  //  60 formatB width 1920
      .put({0x00, 0x00, 0x04, 0x38})  //  64 formatB height 1080
      .put({0x00, 0x00, 0x00, 0x1E})  //  68 formatB frame rate 30
      .put({0x00, 0x3D, 0x09, 0x00});  // 72 formatB max bit rate 4000000
  b.put({0x00, 0x00, 0x00, 0x01})   //  76 addressB word 0
      .put({0xC0, 0xA8, 0x01, 0x14})  //  80 addressB ip 192.168.1.20
      .put({0x00, 0x00, 0x13, 0x8E})  //  84 addressB port 5006
      .put({0x00, 0x00, 0x00, 0x01});  // 88 addressB word 3
  b.raw(desp.opaqueA, sizeof desp.opaqueA);  //   92 opaqueA as it is
  b.raw(desp.opaqueB, sizeof desp.opaqueB);  // 1124 opaqueB as it is
  return b;
}

// ---------------------------------------------------------------------------------- header

TEST(PduHeader, WriteLaysOutTheEightFieldsBigEndian) {
  char wire[cm::kPduHeaderSize];
  // The fill makes a field the writer skips show up as 0xEE. On a zeroed buffer a reserved field
  // that was never written would look correct.
  std::memset(wire, 0xEE, sizeof wire);
  // The body length 1908 is 0x0774, which the last word must hold as 00 00 07 74.
  cm::writePduHeader(wire, cm::kSetupCallRqst, 1908);
  Bytes expected;
  expected.put({0x00, 0x01})              //  0 fixedOne 1
      .put({0x00, 0x00})                  //  2 reserved
      .put({0x00, 0x01, 0x50, 0x05})      //  4 msgCode 0x15005
      .put({0x00, 0x00, 0x00, 0x03})      //  8 fixedThree 3
      .put({0x00, 0x00, 0x00, 0x00})      // 12 reservedA
      .put({0x00, 0x00, 0x00, 0x00})      // 16 reservedB
      .put({0x00, 0x00, 0x00, 0x00})      // 20 reservedC
      .put({0x00, 0x00, 0x07, 0x74});     // 24 bodyLength 1908
  EXPECT_EQ(bytesOf(wire, sizeof wire), expected.data());
}

TEST(PduHeader, DecodeReadsEveryFieldAndNeedsAll28Bytes) {
  // The first two fields hold values the writer would not produce, yet the decode must return kOk:
  // it reports them and leaves judging them to the caller. The length has its top bit set, so it
  // also shows that the field is read as unsigned and not limited here.
  const Bytes wire = Bytes()
                         .put({0x12, 0x34})              // fixedOne (not checked)
                         .put({0x56, 0x78})              // reserved
                         .put({0x00, 0x01, 0x50, 0x0D})  // msgCode 0x1500D
                         .put({0x00, 0x00, 0x00, 0x03})  // fixedThree
                         .put({0x01, 0x02, 0x03, 0x04})  // reservedA
                         .put({0x05, 0x06, 0x07, 0x08})  // reservedB
                         .put({0x09, 0x0A, 0x0B, 0x0C})  // reservedC
                         .put({0x80, 0x00, 0x01, 0x02});  // bodyLength 0x80000102
  const char* source = reinterpret_cast<const char*>(wire.data().data());
  cm::PduHeader header{};
  // One byte short of the header is refused, which together with the next call pins the limit at
  // exactly 28.
  EXPECT_EQ(cm::decodePduHeader(source, 27, &header), cm::kTooShort);
  ASSERT_EQ(cm::decodePduHeader(source, 28, &header), cm::kOk);
  EXPECT_EQ(header.fixedOne, 0x1234);
  EXPECT_EQ(header.reserved, 0x5678);
  EXPECT_EQ(header.msgCode, cm::kIFrameRqst);
  EXPECT_EQ(header.fixedThree, 3u);
  EXPECT_EQ(header.reservedA, 0x01020304u);
  EXPECT_EQ(header.reservedB, 0x05060708u);
  EXPECT_EQ(header.reservedC, 0x090A0B0Cu);
  EXPECT_EQ(header.bodyLength, 0x80000102u);
}

// ---------------------------------------------------------------------------------- login

// The whole request as the session builds it: header in place, then the body.
std::vector<std::uint8_t> buildLoginRqst(const std::string& clientType, const std::string& pinCode) {
  char message[cm::kPduHeaderSize + cm::kLoginRqstBodySize];
  std::memset(message, 0xEE, sizeof message);
  cm::writePduHeader(message, cm::kLoginRqst, cm::kLoginRqstBodySize);
  // Left uninitialised on purpose of the check: fillTextField writes the full width of both
  // fields, 256 + 128 = 384 bytes, so no stray stack byte may reach the result.
  cm::LoginRqstBody body;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile in
  // a function that returns a vector.
  EXPECT_TRUE(cm::fillTextField(body.clientType, clientType));
  EXPECT_TRUE(cm::fillTextField(body.pinCode, pinCode));
  // The encoder takes no capacity, so the caller must provide the full 384 bytes behind the 28 of
  // the header.
  EXPECT_EQ(cm::encodeLoginRqst(message + cm::kPduHeaderSize, &body), cm::kOk);
  return bytesOf(message, sizeof message);
}

// The length field counts the body alone: 0x0180 is 384, while the whole message is 28 + 384 = 412
// bytes.
Bytes loginRqstHeader() {
  return Bytes()
      .put({0x00, 0x01})              //  0 fixedOne 1
      .put({0x00, 0x00})              //  2 reserved
      .put({0x00, 0x01, 0x50, 0x01})  //  4 msgCode 0x15001
      .put({0x00, 0x00, 0x00, 0x03})  //  8 fixedThree 3
      .put({0x00, 0x00, 0x00, 0x00})  // 12 reservedA
      .put({0x00, 0x00, 0x00, 0x00})  // 16 reservedB
      .put({0x00, 0x00, 0x00, 0x00})  // 20 reservedC
      .put({0x00, 0x00, 0x01, 0x80});  // 24 bodyLength 384
}

TEST(LoginRqst, PcClientWithFourDigitsIs412BytesOfHeaderTextAndZeros) {
  Bytes expected = loginRqstHeader();
  expected.put({'p', 'c', '-', 'c', 'l', 'i', 'e', 'n', 't'})  // 28 clientType "pc-client"
      .zeros(256 - 9)                                         //    NUL and zero fill to 256
      .put({'1', '2', '3', '4'})                              // 284 pinCode "1234"
      .zeros(128 - 4);                                        //     NUL and zero fill to 128
  // Checks the hand-written vector itself, so a miscounted zeros() is reported here and not as a
  // codec failure.
  ASSERT_EQ(expected.size(), 412u);
  EXPECT_EQ(buildLoginRqst("pc-client", "1234"), expected.data());
}

TEST(LoginRqst, EmptyAccessCodeLeavesTheLast128BytesZero) {
  Bytes expected = loginRqstHeader();
  // An empty text is still accepted by fillTextField and still takes its full 128 bytes; the
  // record never shrinks with its content.
  expected.text("pc-client").zeros(256 - 9)  // clientType
      .zeros(128);                           // pinCode empty
  EXPECT_EQ(buildLoginRqst("pc-client", ""), expected.data());
}

TEST(LoginRsp, AcceptedConvertsLoginInfoAndSessionId) {
  // The body has one fixed size, 4 bytes of result and 128 more, whatever the result is. Here the
  // rest is 4 + 4 + 4 + 116 = 128.
  const Bytes wire = Bytes()
                         .put({0x00, 0x00, 0x00, 0x00})  // 0 result 0
                         .put({0x11, 0x22, 0x33, 0x44})  // 4 loginInfo
                         .put({0x00, 0x00, 0x00, 0x07})  // 8 sessionId 7
                         .put({0xFF, 0xFF, 0xFF, 0xFF})  // 12 unused ...
                         .zeros(116);
  cm::LoginRspBody body;
  // Filled with a non-zero pattern so that the zero result below can only come from the decoder.
  std::memset(&body, 0xEE, sizeof body);
  ASSERT_EQ(cm::decodeLoginRsp(reinterpret_cast<const char*>(wire.data().data()), 132, &body), cm::kOk);
  EXPECT_EQ(body.result, 0);
  EXPECT_EQ(body.accepted.loginInfo, 0x11223344u);
  EXPECT_EQ(body.accepted.sessionId, 7u);
}

TEST(LoginRsp, RefusedWithMinusNineCarriesThe128ByteText) {
  // The 14 characters replace the first 14 of the 128, so the length stays 128 and the remainder
  // is 'x'. As the string holds no inner NUL, text() below appends all 128 bytes.
  std::string reason(128, 'x');
  reason.replace(0, 14, "wrong pin code");  // 128 bytes, no terminator: all of it is kept
  const Bytes wire = Bytes()
                         .put({0xFF, 0xFF, 0xFF, 0xF7})  // 0 result -9
                         .text(reason.c_str());         // 4 reasonText, 128 bytes
  ASSERT_EQ(wire.size(), 132u);
  cm::LoginRspBody body;
  std::memset(&body, 0, sizeof body);
  ASSERT_EQ(cm::decodeLoginRsp(reinterpret_cast<const char*>(wire.data().data()), 132, &body), cm::kOk);
  EXPECT_EQ(body.result, cm::kLoginRefusedText);
  // The length is passed explicitly because reasonText need not hold a terminator; reading it as a
  // C string could run past the field.
  EXPECT_EQ(std::string(body.reasonText, 128), reason);
  // The numbers are not converted: they are the text's first bytes as they came.
  std::uint32_t firstWord;
  // Copying the letters into a word gives them in host byte order, which is how the unconverted
  // loginInfo must read, so the comparison holds on little-endian and big-endian machines alike.
  std::memcpy(&firstWord, "wron", 4);
  EXPECT_EQ(body.accepted.loginInfo, firstWord);
}

// Only the result -9 selects the text form. Another negative result, here -5, still has its two
// words converted, so the sign alone does not tell which form the body has.
TEST(LoginRsp, RefusedWithACodeConvertsTheNumbersLikeAnAcceptance) {
  const Bytes wire = Bytes()
                         .put({0xFF, 0xFF, 0xFF, 0xFB})  // 0 result -5
                         .put({0x00, 0x00, 0x00, 0x02})  // 4 loginInfo 2
                         .put({0x00, 0x00, 0x00, 0x00})  // 8 sessionId 0
                         .zeros(120);
  cm::LoginRspBody body{};
  ASSERT_EQ(cm::decodeLoginRsp(reinterpret_cast<const char*>(wire.data().data()), 132, &body), cm::kOk);
  EXPECT_EQ(body.result, -5);
  EXPECT_EQ(body.accepted.loginInfo, 2u);
}

// ---------------------------------------------------------------------------------- call base

TEST(CallBase, EncodeWritesBothWordsAndTracesTheCallId) {
  // Both captures have to exist before the encoder runs, since the call id goes to two places: the
  // trace and the ACE log.
  TraceCapture capture;
  AceLogCapture aceLog;
  char wire[8];
  const cm::CallBase id{7, 1};
  ASSERT_EQ(cm::encodeCallBase(wire, &id), cm::kOk);
  const Bytes expected = Bytes()
                             .put({0x00, 0x00, 0x00, 0x07})   // 0 sessionId 7
                             .put({0x00, 0x00, 0x00, 0x01});  // 4 callNo 1
  EXPECT_EQ(bytesOf(wire, 8), expected.data());

  const auto lines = capture.matching("encode call:", 5);
  ASSERT_EQ(lines.size(), 1u);
  // The pattern must match the entire line, but \d+ leaves the source line number open so that
  // edits to the codec do not break the test. The session id comes before the call number.
  EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(cm/OrvcastPdu:\d+ \(cm::encodeCallBase\) encode call:\[7:1\])")))
      << lines[0].text;
  EXPECT_EQ(aceLog.text(), "--encode call:[7:1]\n");
}

TEST(CallBase, DecodeReadsBothWordsAndTracesTheCallId) {
  TraceCapture capture;
  AceLogCapture aceLog;
  // 258 is 0x0102, two different non-zero bytes, so a swapped byte order would give another number
  // both in the field and in the traced text.
  const Bytes wire = Bytes()
                         .put({0x00, 0x00, 0x01, 0x02})   // 0 sessionId 258
                         .put({0x00, 0x00, 0x00, 0x09});  // 4 callNo 9
  cm::CallBase id{};
  ASSERT_EQ(cm::decodeCallBase(reinterpret_cast<const char*>(wire.data().data()), 8, &id), cm::kOk);
  EXPECT_EQ(id.sessionId, 258u);
  EXPECT_EQ(id.callNo, 9u);

  const auto lines = capture.matching("decode call:", 5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(cm/OrvcastPdu:\d+ \(cm::decodeCallBase\) decode call:\[258:9\])")))
      << lines[0].text;
  EXPECT_EQ(aceLog.text(), "--decode call:[258:9]\n");
}

// The trace line comes only after the checks have passed: neither a length one byte short nor a
// null buffer may leave a line in either log.
TEST(CallBase, AFailedDecodeTracesNothing) {
  TraceCapture capture;
  AceLogCapture aceLog;
  char wire[8] = {};
  cm::CallBase id{};
  EXPECT_EQ(cm::decodeCallBase(wire, 7, &id), cm::kTooShort);
  EXPECT_EQ(cm::encodeCallBase(nullptr, &id), cm::kNullOrMissing);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(aceLog.text(), "");
}

// ---------------------------------------------------------------------------------- media

TEST(MediaDesp, EncodeLaysOutEveryFieldAtItsOffset) {
  const cm::_MediaDesp desp = sampleMediaDesp();
  // The record takes 1164 bytes; the 8 extra ones act as a guard area that must still hold 0xEE
  // afterwards, although the capacity passed in covers them.
  std::vector<char> wire(1172, '\xEE');
  ASSERT_EQ(cm::encodeMediaDesp(wire.data(), 1172, &desp), cm::kOk);
  EXPECT_EQ(bytesOf(wire.data(), 1164), sampleMediaDespWire().data());
  // Nothing past the record is touched.
  EXPECT_EQ(bytesOf(wire.data() + 1164, 8), std::vector<std::uint8_t>(8, 0xEE));
}

TEST(MediaDesp, DecodeReadsEveryFieldAndFormatBWord3IsTheWidth) {
  const Bytes wire = sampleMediaDespWire();
  const char* source = reinterpret_cast<const char*>(wire.data().data());
  cm::_MediaDesp desp;
  // Starts from zero as sampleMediaDesp does, because the memcmp below looks at every byte of the
  // struct.
  std::memset(&desp, 0, sizeof desp);
  EXPECT_EQ(cm::decodeMediaDesp(source, 1163, &desp), cm::kTooShort);
  ASSERT_EQ(cm::decodeMediaDesp(source, 1164, &desp), cm::kOk);
  const cm::_MediaDesp want = sampleMediaDesp();
  EXPECT_EQ(std::memcmp(&desp, &want, sizeof desp), 0);
  // kFormatWidth has to index the fourth word, wire offset 48 + 12 = 60, and kFormatHeight the one
  // after it.
  EXPECT_EQ(desp.formatB.words[cm::kFormatWidth], 1920u);
  EXPECT_EQ(desp.formatB.words[cm::kFormatHeight], 1080u);
  EXPECT_EQ(desp.addressA.port, 5004u);
  EXPECT_EQ(desp.addressB.port, 5006u);
}

TEST(MediaFormatAndTransportAddr, WordsAreBigEndianInOrder) {
  // Word 3 has four different bytes and shows the order inside a word, the small numbers show the
  // order of the words, and 0xFFFFFFFF shows that the top bit survives.
  const cm::MediaFormat format{{1, 2, 3, 0x01020304, 5, 6, 0xFFFFFFFF}};
  char formatWire[28];
  ASSERT_EQ(cm::encodeMediaFormat(formatWire, 28, &format), cm::kOk);
  const Bytes expectedFormat = Bytes()
                                   .put({0, 0, 0, 1})           //  0 word 0
                                   .put({0, 0, 0, 2})           //  4 word 1
                                   .put({0, 0, 0, 3})           //  8 word 2
                                   .put({1, 2, 3, 4})           // 12 word 3
                                   .put({0, 0, 0, 5})           // 16 word 4
                                   .put({0, 0, 0, 6})           // 20 word 5
                                   .put({0xFF, 0xFF, 0xFF, 0xFF});  // 24 word 6
  EXPECT_EQ(bytesOf(formatWire, 28), expectedFormat.data());

  const cm::TransportAddr address{1, 0x7F000001, 8088, 1};
  char addressWire[16];
  ASSERT_EQ(cm::encodeTransportAddr(addressWire, 16, &address), cm::kOk);
  const Bytes expectedAddress = Bytes()
                                    .put({0, 0, 0, 1})                //  0 word 0
                                    .put({0x7F, 0x00, 0x00, 0x01})    //  4 ip, first octet high
                                    .put({0x00, 0x00, 0x1F, 0x98})    //  8 port 8088
                                    .put({0, 0, 0, 1});               // 12 word 3
  EXPECT_EQ(bytesOf(addressWire, 16), expectedAddress.data());

  // Decoding starts from the encoder's output, which is sound only because those bytes have just
  // been compared with the hand-written ones.
  cm::MediaFormat formatBack{};
  cm::TransportAddr addressBack{};
  ASSERT_EQ(cm::decodeMediaFormat(formatWire, 28, &formatBack), cm::kOk);
  ASSERT_EQ(cm::decodeTransportAddr(addressWire, 16, &addressBack), cm::kOk);
  EXPECT_EQ(std::memcmp(&formatBack, &format, sizeof format), 0);
  EXPECT_EQ(std::memcmp(&addressBack, &address, sizeof address), 0);
}

// Every capacity or length below the record's size, negative and extreme ones included, is
// -8 and writes nothing.
TEST(ShortRecords, EveryTooSmallCapacityOrLengthIsMinus8AndWritesNothing) {
  const cm::_MediaDesp desp = sampleMediaDesp();
  const cm::MediaFormat format{};
  const cm::TransportAddr address{};
  struct Case {
    const char* what;
    int size;
  };
  for (const Case& c : {Case{"MediaFormat", 28}, Case{"TransportAddr", 16}, Case{"MediaDesp", 1164}}) {
    // INT_MIN and INT_MIN + 3 would overflow in a check that first subtracted a 4-byte word from
    // the capacity. The values 91 and 92 lie on either side of the start of opaqueA, so for a
    // MediaDesp all the converted words fit or just fail to, and still nothing may be written.
    for (int capacity : {INT_MIN, INT_MIN + 3, -1, 0, 3, 4, c.size - 1, 91, 92, 1000}) {
      // The list is shared by records of different sizes, so values that would be large enough are
      // skipped: 91, 92 and 1000 apply only to the MediaDesp.
      if (capacity >= c.size) continue;
      SCOPED_TRACE(std::string(c.what) + " capacity " + std::to_string(capacity));
      // Larger than each of the three records, so a write that ignored the capacity would stay
      // inside the vector and be seen by the final comparison.
      std::vector<char> wire(1200, '\xEE');
      int encoded = 0;
      int decoded = 0;
      // The size picks the codec pair, which works because the three sizes differ; a new case
      // needs a size of its own.
      if (c.size == 28) {
        cm::MediaFormat out;
        encoded = cm::encodeMediaFormat(wire.data(), capacity, &format);
        decoded = cm::decodeMediaFormat(wire.data(), capacity, &out);
      } else if (c.size == 16) {
        cm::TransportAddr out;
        encoded = cm::encodeTransportAddr(wire.data(), capacity, &address);
        decoded = cm::decodeTransportAddr(wire.data(), capacity, &out);
      } else {
        cm::_MediaDesp out;
        encoded = cm::encodeMediaDesp(wire.data(), capacity, &desp);
        decoded = cm::decodeMediaDesp(wire.data(), capacity, &out);
      }
      EXPECT_EQ(encoded, cm::kTooShort);
      EXPECT_EQ(decoded, cm::kTooShort);
      EXPECT_EQ(std::vector<char>(1200, '\xEE'), wire);
    }
  }
  char buffer[200] = {};
  cm::PduHeader header;
  cm::LoginRspBody login;
  cm::CallBase id;
  // The output structs stay uninitialised in this part; only the return codes are looked at.
  for (int length : {INT_MIN, -1, 0}) {
    EXPECT_EQ(cm::decodePduHeader(buffer, length, &header), cm::kTooShort);
    EXPECT_EQ(cm::decodeLoginRsp(buffer, length, &login), cm::kTooShort);
    EXPECT_EQ(cm::decodeCallBase(buffer, length, &id), cm::kTooShort);
  }
  EXPECT_EQ(cm::decodePduHeader(buffer, 27, &header), cm::kTooShort);
  EXPECT_EQ(cm::decodeLoginRsp(buffer, 131, &login), cm::kTooShort);  // result alone readable
  EXPECT_EQ(cm::decodeCallBase(buffer, 7, &id), cm::kTooShort);
}

// A null buffer or record is -2, checked before any length.
TEST(NullPointers, EveryFunctionRefusesANullBufferOrRecordWithMinus2) {
  // Bigger than the largest record used here, the 1908 bytes of the setup body, so a call with a
  // null record has a full-sized buffer behind it.
  char buffer[2000] = {};
  cm::PduHeader header;
  cm::LoginRqstBody loginRqst{};
  cm::LoginRspBody loginRsp;
  cm::CallBase id{};
  cm::MediaFormat format{};
  cm::TransportAddr address{};
  cm::_MediaDesp desp{};
  cm::UserEquipmentInfo info{};
  cm::SetupCallBody setup{};
  cm::SetupCallRspBody answer{};
  // Where a null buffer comes with length 0 or -1, both checks would fail, and getting -2 instead
  // of -8 proves the pointer is tested first. The null records are paired with a sufficient
  // length, so nothing but the pointer can be refused.
  const int results[] = {
      cm::decodePduHeader(nullptr, 0, &header),        cm::decodePduHeader(buffer, 28, nullptr),
      cm::encodeLoginRqst(nullptr, &loginRqst),        cm::encodeLoginRqst(buffer, nullptr),
      cm::decodeLoginRsp(nullptr, 0, &loginRsp),       cm::decodeLoginRsp(buffer, 132, nullptr),
      cm::encodeCallBase(nullptr, &id),                cm::encodeCallBase(buffer, nullptr),
      cm::decodeCallBase(nullptr, 0, &id),             cm::decodeCallBase(buffer, 8, nullptr),
      cm::encodeMediaFormat(nullptr, -1, &format),     cm::encodeMediaFormat(buffer, 28, nullptr),
      cm::decodeMediaFormat(nullptr, -1, &format),     cm::decodeMediaFormat(buffer, 28, nullptr),
      cm::encodeTransportAddr(nullptr, -1, &address),  cm::encodeTransportAddr(buffer, 16, nullptr),
      cm::decodeTransportAddr(nullptr, -1, &address),  cm::decodeTransportAddr(buffer, 16, nullptr),
      cm::encodeMediaDesp(nullptr, -1, &desp),         cm::encodeMediaDesp(buffer, 1164, nullptr),
      cm::decodeMediaDesp(nullptr, -1, &desp),         cm::decodeMediaDesp(buffer, 1164, nullptr),
      cm::encodeUserEquipmentInfo(nullptr, &info),     cm::encodeUserEquipmentInfo(buffer, nullptr),
      cm::encodeSetupCall(nullptr, &setup),            cm::encodeSetupCall(buffer, nullptr),
      cm::decodeSetupCallRsp(nullptr, 1176, &answer),  cm::decodeSetupCallRsp(buffer, 1176, nullptr),
  };
  // The printed index counts the calls two to a row: call 5 is the second one of the third row,
  // decodeLoginRsp with a null record.
  for (std::size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
    EXPECT_EQ(results[i], cm::kNullOrMissing) << "call " << i;
}

// ---------------------------------------------------------------------------------- setup

TEST(SetupCallRsp, DecodesCallIdSignedResultAndTheMediaPortsWithoutATraceLine) {
  Bytes wire;
  wire.put({0x00, 0x00, 0x00, 0x07})    // 0 callBase.sessionId 7
      .put({0x00, 0x00, 0x00, 0x02})    // 4 callBase.callNo 2
      .put({0xFF, 0xFF, 0xFF, 0xFB});   // 8 result -5
  Bytes desp = sampleMediaDespWire();   // 12 _MediaDesp, ports 5004 (A) and 5006 (B)
  // The descriptor is already in wire form, so it is appended as raw bytes: 12 + 1164 = 1176.
  wire.raw(desp.data().data(), desp.size());
  ASSERT_EQ(wire.size(), 1176u);
  const char* source = reinterpret_cast<const char*>(wire.data().data());
  // decodeCallBase traces the id when called by itself; the same id inside a setup response must
  // be decoded without that line, which the empty trace at the end confirms.
  TraceCapture trace;
  cm::SetupCallRspBody answer;
  EXPECT_EQ(cm::decodeSetupCallRsp(source, 1175, &answer), cm::kTooShort);
  ASSERT_EQ(cm::decodeSetupCallRsp(source, 1176, &answer), cm::kOk);
  EXPECT_EQ(answer.callBase.sessionId, 7u);
  EXPECT_EQ(answer.callBase.callNo, 2u);
  EXPECT_EQ(answer.result, -5);
  const cm::_MediaDesp want = sampleMediaDesp();
  EXPECT_EQ(std::memcmp(&answer.mediaDesp, &want, sizeof want), 0);
  const cm::MediaPorts ports = cm::mediaPortsOf(answer.mediaDesp);
  EXPECT_EQ(ports.portB, 5006);
  EXPECT_EQ(ports.portA, 5004);
  EXPECT_TRUE(trace.lines().empty());
}

// The upper half is cut off, not clamped: 70537 - 65536 = 5001, and 0xFFFF0000 gives 0. A port of
// 0 therefore does not mean that the word was 0.
TEST(MediaPorts, AreTheLow16BitsOfEachPortWord) {
  cm::_MediaDesp desp{};
  desp.addressB.port = 0x00011389;  // 70537: 5001 in its low bits
  desp.addressA.port = 0xFFFF0000;
  const cm::MediaPorts ports = cm::mediaPortsOf(desp);
  EXPECT_EQ(ports.portB, 5001);
  EXPECT_EQ(ports.portA, 0);
}

// peekBodyLength receives no length, so its caller must already hold the full 28 header bytes. The
// value has its top bit set and must come back as an unsigned number.
TEST(PduHeader, BodyLengthIsReadFromBytes24To27) {
  Bytes header;
  header.put({0x00, 0x01, 0x00, 0x00})  // fixedOne, reserved
      .put({0x00, 0x01, 0x50, 0x06})    // msgCode SetupCallRsp
      .put({0x00, 0x00, 0x00, 0x03})    // fixedThree
      .zeros(12)                        // reservedA to reservedC
      .put({0xFE, 0xDC, 0xBA, 0x98});   // bodyLength
  EXPECT_EQ(cm::peekBodyLength(reinterpret_cast<const char*>(header.data().data())), 0xFEDCBA98u);
}

TEST(SetupCall, BodyIs1908BytesWithEachRecordAtItsOffset) {
  cm::SetupCallBody body;
  // Zeroes the whole body before the fields are set, so no byte of it is indeterminate when it is
  // encoded.
  std::memset(&body, 0, sizeof body);
  body.callBase = {7, 2};
  ASSERT_TRUE(cm::fillTextField(body.callInfo.textA, "text A"));
  ASSERT_TRUE(cm::fillTextField(body.callInfo.textB, "text B"));
  body.mediaDesp = sampleMediaDesp();
  ASSERT_TRUE(cm::fillTextField(body.userEquipmentInfo.deviceName, "lumo-pc"));
  ASSERT_TRUE(cm::fillTextField(body.userEquipmentInfo.ipAddress, "127.0.0.1"));
  ASSERT_TRUE(cm::fillTextField(body.userEquipmentInfo.macAddress, "00-00-00-00-00-00"));
  body.userEquipmentInfo.equipmentKind = 5;
  ASSERT_TRUE(cm::fillTextField(body.userEquipmentInfo.versionText, "0.0.00000"));
  ASSERT_TRUE(cm::fillTextField(body.userEquipmentInfo.extraText, "0.0.0.0"));

  // Four spare bytes follow the body and are compared at the end, since encodeSetupCall takes no
  // capacity that would limit its writes.
  std::vector<char> wire(cm::kSetupCallBodySize + 4, '\xEE');
  {
    // Keeps ACE output of the encoder off the console. The extra block ends the capture right
    // after the call, and the destructor also runs if the ASSERT returns early.
    AceLogCapture quiet;
    ASSERT_EQ(cm::encodeSetupCall(wire.data(), &body), cm::kOk);
  }
  Bytes expected;
  expected.put({0x00, 0x00, 0x00, 0x07})    //    0 sessionId 7
      .put({0x00, 0x00, 0x00, 0x02})        //    4 callNo 2
      .text("text A").zeros(128 - 6)        //    8 textA
      .text("text B").zeros(128 - 6);       //  136 textB
  // The partial sums are checked as the vector grows, 8 + 128 + 128 = 264, then + 1164 = 1428,
  // then + 480 = 1908, so a miscounted width is reported next to the record it belongs to.
  ASSERT_EQ(expected.size(), 264u);
  const Bytes media = sampleMediaDespWire();
  expected.raw(media.data().data(), media.size());  // 264 _MediaDesp
  ASSERT_EQ(expected.size(), 1428u);
  expected.text("lumo-pc").zeros(256 - 7)          // 1428 deviceName
      .text("127.0.0.1").zeros(40 - 9)             // 1684 ipAddress
      .text("00-00-00-00-00-00").zeros(52 - 17)    // 1724 macAddress
      .put({0x00, 0x00, 0x00, 0x05})               // 1776 = 1428 + 348 equipmentKind 5
      .text("0.0.00000").zeros(64 - 9)             // 1780 versionText
      .text("0.0.0.0").zeros(64 - 7);              // 1844 extraText
  ASSERT_EQ(expected.size(), 1908u);
  EXPECT_EQ(bytesOf(wire.data(), 1908), expected.data());
  EXPECT_EQ(bytesOf(wire.data() + 1908, 4), std::vector<std::uint8_t>(4, 0xEE));
}

TEST(UserEquipmentInfo, OnlyEquipmentKindIsConverted) {
  cm::UserEquipmentInfo info;
  // Text bytes that would show any swap.
  for (std::size_t i = 0; i < sizeof info; ++i) reinterpret_cast<std::uint8_t*>(&info)[i] = static_cast<std::uint8_t>(i);
  // Set after the loop, which has just filled every byte of the struct including this field.
  info.equipmentKind = 0x01020304;
  char wire[480];
  ASSERT_EQ(cm::encodeUserEquipmentInfo(wire, &info), cm::kOk);
  for (std::size_t i = 0; i < 480; ++i) {
    // Bytes 348 to 351 hold the one converted word, at 256 + 40 + 52 = 348, and are compared
    // separately below.
    if (i >= 348 && i < 352) continue;
    // The pattern wraps at 256, so offset 300 must hold 44. ASSERT stops at the first difference
    // and avoids hundreds of repeated reports.
    ASSERT_EQ(static_cast<std::uint8_t>(wire[i]), static_cast<std::uint8_t>(i)) << "offset " << i;
  }
  EXPECT_EQ(bytesOf(wire + 348, 4), Bytes().put({0x01, 0x02, 0x03, 0x04}).data());
}

// ---------------------------------------------------------------------------------- text fields

TEST(FillTextField, KeepsTheTerminatingNulOrRefusesAndZeroFills) {
  struct Case {
    std::size_t textLength;
    bool accepted;
  };
  // A 256-byte field holds at most 255 characters because the terminator needs the last byte, so
  // 255 and 256 are the two sides of the limit.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{255, true}, Case{256, false}, Case{300, false}}) {
    SCOPED_TRACE("length " + std::to_string(c.textLength));
    char field[256];
    std::memset(field, 0xAA, sizeof field);
    const std::string text(c.textLength, 'k');
    EXPECT_EQ(cm::fillTextField(field, text), c.accepted);
    // A refused text leaves nothing behind: for length 300 kept is 0 and all 256 bytes must be
    // zero, with no truncated copy. For length 255 exactly one zero byte remains.
    const std::size_t kept = c.accepted ? c.textLength : 0;
    EXPECT_EQ(std::string(field, kept), std::string(kept, 'k'));
    EXPECT_EQ(bytesOf(field + kept, 256 - kept), std::vector<std::uint8_t>(256 - kept, 0));
  }
}

TEST(FillTextField, TextEndsAtAnEmbeddedNulAndTheRestIsZero) {
  char field[8];
  std::memset(field, 0xAA, sizeof field);
  // The explicit 5 is needed to get the embedded NUL into the string; built from the literal alone
  // it would end after "ab". The call still returns true, although "cd" is dropped, and the 8-byte
  // array shows that the width follows the field passed in.
  EXPECT_TRUE(cm::fillTextField(field, std::string("ab\0cd", 5)));
  EXPECT_EQ(bytesOf(field, 8), Bytes().put({'a', 'b'}).zeros(6).data());
}

}  // namespace
