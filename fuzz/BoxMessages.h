#pragma once
// Every message a box sends in a session, written out byte by byte, for the seeds of the
// session fuzzers. Each is laid out from literal pieces at their offsets; the bytes between
// pieces are zero. Calls are numbered from session 0x00c0ffee, as a box would assign it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

struct BoxMessage {
  std::string name;
  std::string bytes;
};

// LoginRsp: accepted (session 0x00c0ffee), refused with result 5, refused with a text.
std::string loginAccepted();
std::string loginRefused();
std::string loginRefusedWithText();
// SetupCallRsp for [00c0ffee:1]: accepted (media on 127.0.0.1, ports 5004 and 5006) and
// refused with result 5.
std::string setupAccepted();
std::string setupRefused();
// ModifyCallRqst for [00c0ffee:1]: full screen on (width and height all ones) and off (0).
std::string modifyFullscreenOn();
std::string modifyFullscreenOff();
// HangupCallRqst and IFrameRqst for [00c0ffee:callNo].
std::string hangup(std::uint8_t callNo);
std::string iframeRequest(std::uint8_t callNo);
// A code no handler takes (0x15004), without body.
std::string unknownCode();

// Each of the above once.
std::vector<BoxMessage> everyBoxMessage();

// Sessions as a box plays them: one write each, as the bytes arrive.
std::vector<BoxMessage> boxConversations();

}  // namespace fuzzing
