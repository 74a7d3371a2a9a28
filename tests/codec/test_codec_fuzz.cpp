// Random and short input for every decoder, and too-small capacities for every encoder that
// takes one. Each buffer ends exactly at an inaccessible page, so a read or write of a single
// byte past what the codec was given crashes the test instead of passing unnoticed.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

#include <ace/Log_Msg.h>

#include "OrvcastPdu.h"
#include "ResultCodes.h"

namespace {

// `size` bytes that end where a PROT_NONE page begins.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    dataPages_ = (size + page - 1) / page * page;
    if (dataPages_ == 0) dataPages_ = page;
    mapping_ = mmap(nullptr, dataPages_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) std::abort();
    if (mprotect(static_cast<char*>(mapping_) + dataPages_, page, PROT_NONE) != 0) std::abort();
    mappingSize_ = dataPages_ + page;
  }
  ~GuardedBuffer() { munmap(mapping_, mappingSize_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  char* data() { return static_cast<char*>(mapping_) + dataPages_ - size_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t dataPages_ = 0;
  std::size_t mappingSize_ = 0;
  void* mapping_ = nullptr;
};

std::uint32_t bigEndianAt(const char* p) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

int expected(int length, int needed) { return length < needed ? cm::kTooShort : cm::kOk; }

class CodecFuzz : public ::testing::Test {
 protected:
  // decodeCallBase writes an ACE log line per call; keep thousands of them off the console.
  void SetUp() override {
    savedMask_ = ACE_LOG_MSG->priority_mask(ACE_Log_Msg::PROCESS);
    ACE_LOG_MSG->priority_mask(LM_ERROR, ACE_Log_Msg::PROCESS);
  }
  void TearDown() override { ACE_LOG_MSG->priority_mask(savedMask_, ACE_Log_Msg::PROCESS); }
  unsigned long savedMask_ = 0;
};

// Every length from 0 to past the longest record, random content: each decoder returns 0 or
// -8 by the length alone, reads only what it was given, and reads the words big-endian.
TEST_F(CodecFuzz, DecodersOnRandomBuffersOfEveryLength) {
  std::mt19937 random(20240611);
  for (int length = 0; length <= 1300; ++length) {
    GuardedBuffer buffer(static_cast<std::size_t>(length));
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < length; ++i) buffer.data()[i] = static_cast<char>(random());
      const char* source = buffer.data();
      SCOPED_TRACE("length " + std::to_string(length));

      cm::PduHeader header;
      ASSERT_EQ(cm::decodePduHeader(source, length, &header), expected(length, 28));
      if (length >= 28) {
        ASSERT_EQ(header.bodyLength, bigEndianAt(source + 24));
      }

      cm::LoginRspBody login;
      ASSERT_EQ(cm::decodeLoginRsp(source, length, &login), expected(length, 132));
      if (length >= 132) {
        ASSERT_EQ(static_cast<std::uint32_t>(login.result), bigEndianAt(source));
        if (login.result != cm::kLoginRefusedText) {
          ASSERT_EQ(login.accepted.sessionId, bigEndianAt(source + 8));
        }
      }

      cm::CallBase id;
      ASSERT_EQ(cm::decodeCallBase(source, length, &id), expected(length, 8));
      if (length >= 8) {
        ASSERT_EQ(id.callNo, bigEndianAt(source + 4));
      }

      cm::MediaFormat format;
      ASSERT_EQ(cm::decodeMediaFormat(source, length, &format), expected(length, 28));
      cm::TransportAddr address;
      ASSERT_EQ(cm::decodeTransportAddr(source, length, &address), expected(length, 16));

      cm::_MediaDesp desp;
      ASSERT_EQ(cm::decodeMediaDesp(source, length, &desp), expected(length, 1164));
      if (length >= 1164) {
        ASSERT_EQ(desp.formatB.words[cm::kFormatWidth], bigEndianAt(source + 60));
        ASSERT_EQ(desp.addressB.port, bigEndianAt(source + 84));
        ASSERT_EQ(std::memcmp(desp.opaqueB, source + 1124, 40), 0);
      }
    }
  }
}

// Random lengths, negative and huge ones included, against a valid small buffer: the result
// is -8 whenever the length is below the record, and never a read past the buffer.
TEST_F(CodecFuzz, DecodersOnRandomLengthsNeverReadPastWhatTheyAreGiven) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> anyInt;
  GuardedBuffer buffer(7);  // shorter than every record
  std::memset(buffer.data(), 0x5A, buffer.size());
  for (int round = 0; round < 20000; ++round) {
    int length = anyInt(random);
    if (round % 2 == 0) length = -length;  // as many negative lengths as positive ones
    if (length >= 0) length %= 8;          // the buffer holds 7 bytes; 7 and below are short
    cm::PduHeader header;
    cm::LoginRspBody login;
    cm::CallBase id;
    cm::MediaFormat format;
    cm::TransportAddr address;
    cm::_MediaDesp desp;
    const int results[] = {
        cm::decodePduHeader(buffer.data(), length, &header), cm::decodeLoginRsp(buffer.data(), length, &login),
        cm::decodeCallBase(buffer.data(), length, &id),
        cm::decodeMediaFormat(buffer.data(), length, &format), cm::decodeTransportAddr(buffer.data(), length, &address),
        cm::decodeMediaDesp(buffer.data(), length, &desp)};
    for (int result : results) ASSERT_EQ(result, cm::kTooShort) << "length " << length;
  }
}

// Encoders that take a capacity write only when the whole record fits.
TEST_F(CodecFuzz, EncodersWriteNothingPastTheirCapacity) {
  std::mt19937 random(99);
  cm::_MediaDesp desp;
  for (std::size_t i = 0; i < sizeof desp; ++i) reinterpret_cast<std::uint8_t*>(&desp)[i] = static_cast<std::uint8_t>(random());
  for (int capacity = 0; capacity <= 1200; ++capacity) {
    GuardedBuffer buffer(static_cast<std::size_t>(capacity));
    std::memset(buffer.data(), 0xEE, buffer.size());
    ASSERT_EQ(cm::encodeMediaFormat(buffer.data(), capacity, &desp.formatA), expected(capacity, 28));
    ASSERT_EQ(cm::encodeTransportAddr(buffer.data(), capacity, &desp.addressA), expected(capacity, 16));
    std::memset(buffer.data(), 0xEE, buffer.size());
    const int rt = cm::encodeMediaDesp(buffer.data(), capacity, &desp);
    ASSERT_EQ(rt, expected(capacity, 1164)) << "capacity " << capacity;
    if (rt != cm::kOk) {
      for (int i = 0; i < capacity; ++i) ASSERT_EQ(buffer.data()[i], '\xEE') << "capacity " << capacity;
    }
  }
}

}  // namespace
