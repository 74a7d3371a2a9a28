#include "BoxMessages.h"

#include "Layout.h"

namespace fuzzing {

namespace {

using namespace std::string_literals;

// Header fields 0 to 11: fixedOne 1, reserved 0, then msgCode, then fixedThree 3. Bytes 12 to
// 23 (three reserved words) are zero; bodyLength follows at 24.
const std::string kLoginRspHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x02"s "\x00\x00\x00\x03"s;
const std::string kSetupCallRspHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x06"s "\x00\x00\x00\x03"s;
const std::string kModifyCallRqstHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x09"s "\x00\x00\x00\x03"s;
const std::string kHangupCallRqstHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x0b"s "\x00\x00\x00\x03"s;
const std::string kIFrameRqstHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x0d"s "\x00\x00\x00\x03"s;
const std::string kUnknownHead = "\x00\x01"s "\x00\x00"s "\x00\x01\x50\x04"s "\x00\x00\x00\x03"s;

const std::string kSession = "\x00\xc0\xff\xee"s;
const std::string kCallOne = "\x00\xc0\xff\xee"s "\x00\x00\x00\x01"s;  // CallBase [00c0ffee:1]

}  // namespace

std::string loginAccepted() {
  return layout(28 + 132, {
      {0, kLoginRspHead},
      {24, "\x00\x00\x00\x84"s},  // bodyLength 132
      {28, "\x00\x00\x00\x00"s},  // result 0: accepted
      {32, "\x00\x00\x00\x01"s},  // loginInfo 1
      {36, kSession},             // sessionId; 120 unused bytes follow
  });
}

std::string loginRefused() {
  return layout(28 + 132, {
      {0, kLoginRspHead},
      {24, "\x00\x00\x00\x84"s},  // bodyLength 132
      {28, "\x00\x00\x00\x05"s},  // result 5: refused
  });
}

std::string loginRefusedWithText() {
  return layout(28 + 132, {
      {0, kLoginRspHead},
      {24, "\x00\x00\x00\x84"s},  // bodyLength 132
      {28, "\xff\xff\xff\xf7"s},  // result -9: refused, with a text
      {32, "wrong access code"s}, // reasonText, 128 bytes, zero-filled
  });
}

std::string setupAccepted() {
  return layout(28 + 1176, {
      {0, kSetupCallRspHead},
      {24, "\x00\x00\x04\x98"s},  // bodyLength 1176
      {28, kCallOne},             // CallBase
      {36, "\x00\x00\x00\x00"s},  // result 0: accepted
      {40, "\x00\x00\x00\x03"s},  // _MediaDesp.type 3; formatA (28 bytes) zero
      // addressA: word0 1, ip 127.0.0.1, port 5006, word3 1
      {72, "\x00\x00\x00\x01"s "\x7f\x00\x00\x01"s "\x00\x00\x13\x8e"s "\x00\x00\x00\x01"s},
      // formatB: 12, content type 0, 96, width 1920, height 1080, 30 frames, 5120 kbit/s
      {88, "\x00\x00\x00\x0c"s "\x00\x00\x00\x00"s "\x00\x00\x00\x60"s "\x00\x00\x07\x80"s
           "\x00\x00\x04\x38"s "\x00\x00\x00\x1e"s "\x00\x00\x14\x00"s},
      // addressB: word0 1, ip 127.0.0.1, port 5004, word3 1; the opaque areas stay zero
      {116, "\x00\x00\x00\x01"s "\x7f\x00\x00\x01"s "\x00\x00\x13\x8c"s "\x00\x00\x00\x01"s},
  });
}

std::string setupRefused() {
  return layout(28 + 1176, {
      {0, kSetupCallRspHead},
      {24, "\x00\x00\x04\x98"s},  // bodyLength 1176
      {28, kCallOne},             // CallBase
      {36, "\x00\x00\x00\x05"s},  // result 5: refused; _MediaDesp zero
  });
}

std::string modifyFullscreenOn() {
  return layout(28 + 1172, {
      {0, kModifyCallRqstHead},
      {24, "\x00\x00\x04\x94"s},  // bodyLength 1172
      {28, kCallOne},             // CallBase
      {36, "\x00\x00\x00\x03"s},  // _MediaDesp.type 3
      {96, "\xff\xff\xff\xff"s "\xff\xff\xff\xff"s},  // formatB width and height: full screen
  });
}

std::string modifyFullscreenOff() {
  return layout(28 + 1172, {
      {0, kModifyCallRqstHead},
      {24, "\x00\x00\x04\x94"s},  // bodyLength 1172
      {28, kCallOne},             // CallBase
      {36, "\x00\x00\x00\x03"s},  // _MediaDesp.type 3; width and height 0: not full screen
  });
}

std::string hangup(std::uint8_t callNo) {
  return layout(28 + 8, {
      {0, kHangupCallRqstHead},
      {24, "\x00\x00\x00\x08"s},                      // bodyLength 8
      {28, kSession + "\x00\x00\x00"s + char(callNo)},  // CallBase
  });
}

std::string iframeRequest(std::uint8_t callNo) {
  return layout(28 + 8, {
      {0, kIFrameRqstHead},
      {24, "\x00\x00\x00\x08"s},                      // bodyLength 8
      {28, kSession + "\x00\x00\x00"s + char(callNo)},  // CallBase
  });
}

std::string unknownCode() { return layout(28, {{0, kUnknownHead}}); }  // bodyLength 0

std::vector<BoxMessage> everyBoxMessage() {
  return {{"login-accepted", loginAccepted()},   {"login-refused", loginRefused()},
          {"login-refused-text", loginRefusedWithText()},
          {"setup-accepted", setupAccepted()},   {"setup-refused", setupRefused()},
          {"modify-fullscreen-on", modifyFullscreenOn()},
          {"modify-fullscreen-off", modifyFullscreenOff()},
          {"hangup", hangup(1)},                 {"iframe", iframeRequest(1)},
          {"unknown-code", unknownCode()}};
}

std::vector<BoxMessage> boxConversations() {
  // The session number of a second login, for messages to a call of another session.
  std::string otherSessionIFrame = iframeRequest(1);
  otherSessionIFrame[31] = '\xef';  // CallBase [00c0ffef:1]
  return {
      {"call", loginAccepted() + setupAccepted() + iframeRequest(1) + modifyFullscreenOn() +
                   modifyFullscreenOff() + iframeRequest(1) + hangup(1)},
      {"call-refused", loginAccepted() + setupRefused()},
      {"login-twice-then-stray-iframe", loginAccepted() + loginAccepted() + otherSessionIFrame},
      {"stray-hangup-then-login", hangup(2) + loginAccepted()},
      {"refused-then-accepted", loginRefusedWithText() + loginAccepted() + setupAccepted()},
      {"unknown-between", loginAccepted() + unknownCode() + setupAccepted() + unknownCode() + hangup(1)},
  };
}

}  // namespace fuzzing
