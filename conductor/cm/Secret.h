#pragma once
// Clearing memory that held the access code, so that it does not linger in freed memory or in
// a core file. The compiler may not drop the writes.
#include <cstddef>
#include <string>

namespace cm {

inline void wipeBytes(void* data, std::size_t length) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  while (length-- > 0) *bytes++ = 0;
}

inline void wipeText(std::string& text) {
  if (!text.empty()) wipeBytes(&text[0], text.size());
}

// A copy of the access code that wipes itself when it goes, for a call carried to another
// thread.
class SecretText {
 public:
  explicit SecretText(const std::string& text) : text_(text) {}
  ~SecretText() { wipeText(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace cm
