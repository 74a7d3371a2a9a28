#pragma once
// Byte vectors spelled out field by field, for the messages the tests send and the answers
// they expect.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace wirebytes {

using Bytes = std::vector<std::uint8_t>;

class Builder {
 public:
  Builder& put(std::initializer_list<int> bytes) {
    for (int b : bytes) data_.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  Builder& be32(std::uint32_t value) {
    return put({static_cast<int>(value >> 24) & 0xFF, static_cast<int>(value >> 16) & 0xFF,
                static_cast<int>(value >> 8) & 0xFF, static_cast<int>(value) & 0xFF});
  }
  Builder& text(const std::string& s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  Builder& zeros(std::size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
  }
  Builder& bytes(const Bytes& more) {
    data_.insert(data_.end(), more.begin(), more.end());
    return *this;
  }
  // A text field of `size` bytes: the text, then zeros.
  Builder& field(const std::string& s, std::size_t size) { return text(s).zeros(size - s.size()); }
  Bytes done() const { return data_; }
  std::size_t size() const { return data_.size(); }

 private:
  Bytes data_;
};

// fixedOne 1, reserved 0, msgCode, fixedThree 3, reservedA..C 0, bodyLength.
inline Builder header(std::uint32_t code, std::uint32_t bodyLength) {
  Builder b;
  b.put({0x00, 0x01})   //  0 fixedOne
      .put({0x00, 0x00})  //  2 reserved
      .be32(code)         //  4 msgCode
      .be32(3)            //  8 fixedThree
      .be32(0)            // 12 reservedA
      .be32(0)            // 16 reservedB
      .be32(0)            // 20 reservedC
      .be32(bodyLength);  // 24 bodyLength
  return b;
}

inline Bytes loginRqst(const std::string& clientType, const std::string& pinCode) {
  return header(0x15001, 384)
      .field(clientType, 256)  // 28 clientType
      .field(pinCode, 128)     // 284 pinCode
      .done();
}

// A media description whose every word differs: type 3, formatA 0xA0..0xA6, addressA
// (1, 10.0.0.1, 1111, 1), formatB (12, 1, 96, 1280, 720, 30, 2000000), addressB
// (1, 10.0.0.2, 2222, 1), opaqueA and opaqueB counting bytes.
inline Bytes sampleMediaDesp() {
  Builder b;
  b.be32(3);                                                  //    0 type
  for (std::uint32_t w = 0; w < 7; ++w) b.be32(0xA0 + w);     //    4 formatA
  b.be32(1).be32(0x0A000001).be32(1111).be32(1);              //   32 addressA
  b.be32(12).be32(1).be32(96).be32(1280).be32(720).be32(30).be32(2000000);  // 48 formatB
  b.be32(1).be32(0x0A000002).be32(2222).be32(1);              //   76 addressB
  for (int i = 0; i < 1032; ++i) b.put({i & 0xFF});           //   92 opaqueA
  for (int i = 0; i < 40; ++i) b.put({0xC0 + i});             // 1124 opaqueB
  return b.done();
}

inline Bytes setupCallRqst(std::uint32_t sessionId, std::uint32_t callNo, const Bytes& mediaDesp) {
  return header(0x15005, 1908)
      .be32(sessionId)
      .be32(callNo)             //    CallBase
      .field("text A", 128)     //  8 textA
      .field("text B", 128)     // 136 textB
      .bytes(mediaDesp)         // 264 _MediaDesp
      .field("lumo-pc", 256)    // 1428 deviceName
      .field("127.0.0.1", 40)
      .field("00-00-00-00-00-00", 52)
      .be32(5)
      .field("0.0.00000", 64)
      .field("0.0.0.0", 64)
      .done();
}

inline Bytes callBaseMessage(std::uint32_t code, std::uint32_t sessionId, std::uint32_t callNo) {
  return header(code, 8).be32(sessionId).be32(callNo).done();
}

}  // namespace wirebytes
