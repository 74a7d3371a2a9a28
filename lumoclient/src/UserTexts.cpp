/*
 * Turns numeric results into a line of text and an exit code, and data from the box into text fit
 * for a terminal. The failure functions test the special cases first and fall back on
 * describeCode, with the number appended so that an unfamiliar code can still be traced.
 * ConductorWorker branches on the exit codes of some of these verdicts to decide whether to try
 * again, so changing one changes reconnecting as well as the program's result.
 */
#include "UserTexts.h"

#include <cstdio>

#include "ExitCodes.h"
#include "MediaPortIntf.h"
#include "ResultCodes.h"

namespace lumoclient {

std::string boxLabel(const std::string& ip, std::uint16_t port) {
  return ip + ":" + std::to_string(port);
}

std::string describeCode(int code) {
  switch (code) {
    case cm::kOk: return "success";
    case cm::kFailed: return "no session or call with the box";
    case cm::kNullOrMissing: return "no connection to the box";
    case cm::kNotStarted: return "the library's io thread is not running";
    case cm::kUnsupported: return "an operation the call does not support";
    case cm::kConnectionClosed: return "the connection failed or closed";
    case cm::kTooShort: return "the box sent a record shorter than it must be";
    case cm::kLoginRefusedText: return "the box refused the login";
    case cm::kUndecodable: return "the box sent a message that does not decode";
    case cm::kUnknownCall: return "the box sent a message for a call it does not have";
    default: return code > 0 ? "the box's refusal code" : "an unknown failure";
  }
}

Verdict loginFailure(int result, const std::string& box, std::chrono::milliseconds waited) {
  if (result == cm::kConnectionClosed) {
    // The same code covers silence and refusal, so the time decides: from 2500 ms on (3000 less
    // 500 of slack) it counts as no answer, and a failure after 40 ms as a refused or closed
    // connection.
    if (waited >= kConnectLimit - kConnectLimitSlack) {
      return {kExitConnectFailed, "box " + box + " did not answer within 3 seconds"};
    }
    return {kExitConnectFailed, "box " + box + " refused or closed the connection"};
  }
  // Both forms of refusal mean the same to a person: the code did not match the box's.
  if (result > 0 || result == cm::kLoginRefusedText) {
    return {kExitAccessRefused, std::string(kAccessCodeRefusedText) + " (code " +
                                    std::to_string(result) + ")"};
  }
  if (result == cm::kFailed) {
    return {kExitConnectFailed, "logged in to box " + box + ", but no call could be prepared (" +
                                    std::to_string(result) + ")"};
  }
  return {kExitConnectFailed, "the login to box " + box + " failed: " + describeCode(result) +
                                  " (" + std::to_string(result) + ")"};
}

Verdict startFailure(int result) {
  if (result > 0) {
    return {kExitCallRefused, "the box refused the call (code " + std::to_string(result) + ")"};
  }
  if (result == cm::kConnectionClosed) {
    return {kExitConnectionLost, "the connection to the box was lost"};
  }
  return {kExitConnectionLost, "the call could not be started: " + describeCode(result) + " (" +
                                   std::to_string(result) + ")"};
}

Verdict mirrorEnd(int reason) {
  // Zero is a reason from the box too, unlike in startFailure, where only positive codes are.
  // ConductorWorker reconnects after a lost connection but not after this verdict.
  if (reason >= 0) {
    return {kExitBoxEnded, "the box ended the call (reason " + std::to_string(reason) + ")"};
  }
  if (reason == cm::kConnectionClosed) {
    return {kExitConnectionLost, "the connection to the box was lost"};
  }
  return {kExitConnectionLost,
          "the call ended: " + describeCode(reason) + " (" + std::to_string(reason) + ")"};
}

Verdict captureEnd(int kind, const char* reason, std::size_t capacity) {
  // The words come from the desktop's services in part (a D-Bus error text): shown safely.
  const std::string why = reason != nullptr && reason[0] != '\0' ? ": " + quotedText(reason, capacity) : "";
  switch (kind) {
    case kCaptureEndRefused: return {kExitCaptureRefused, "the screen cast was refused or cancelled" + why};
    case kCaptureEndNoPortal:
      return {kExitNoScreenCast, "this desktop offers no screen cast (no screen-cast portal)" + why};
    default: return {kExitSharingStopped, "screen sharing was stopped" + why};
  }
}

std::string modeName(int mode) {
  switch (mode) {
    case 1: return "screen sharing";
    case 2: return "real-time video";
    case 3: return "performance";
    default: return "mode " + std::to_string(mode);
  }
}

std::string secondsText(int seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string versionText(std::uint32_t version) {
  // The top 8 bits, the next 8 and the low 16 are the three numbers: 0x0102000A gives 1.2.10.
  return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFFu) + "." +
         std::to_string(version & 0xFFFFu);
}

namespace {

// The length of the well-formed UTF-8 sequence at `text` that stands for a printable
// character (not C1, not a surrogate, not overlong), or 0.
std::size_t printableSequence(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  std::uint32_t point = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would exceed 0x10FFFF, so
  // they are no lead bytes here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u;
  } else {
    return 0;
  }
  if (length > left) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (text[i] & 0x3Fu);
  }
  // Indexed by length. The bytes E0 80 AF decode to 0x2F, below the 0x800 that three bytes must
  // reach, and are refused as an overlong slash.
  static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF) return 0;
  // C1 controls are well-formed UTF-8, but a terminal may obey them: C2 85 decodes to 0x85 and is
  // refused.
  if (point < 0xA0 || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string quotedText(const char* field, std::size_t capacity) {
  // The bound is tested before the byte is read, so a field that fills its capacity without a NUL
  // is not read past its end.
  std::size_t length = 0;
  while (length < capacity && field[length] != '\0') ++length;
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  std::string quoted = "\"";
  for (std::size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      quoted += static_cast<char>(c);
      ++i;
    } else if (std::size_t sequence = c >= 0x80 ? printableSequence(bytes + i, length - i) : 0) {
      quoted.append(field + i, sequence);
      i += sequence;
    } else {
      // Room for four characters, such as \x1B, and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      quoted += escape;
      // Only one byte is consumed, so the scan resumes at the next one: the pair C2 85 shows as
      // \xC2\x85, and a good character after a stray byte is still kept.
      ++i;
    }
  }
  return quoted + "\"";
}

std::string boxLine(const ServerInfo& box) {
  // The ip field may lack a NUL, so its length is bounded by the array before a string is made of
  // it.
  std::size_t ipLength = 0;
  while (ipLength < sizeof box.ip && box.ip[ipLength] != '\0') ++ipLength;
  return "box " + quotedText(box.name, sizeof box.name) + " at " +
         boxLabel(std::string(box.ip, ipLength), box.port) + ", version " +
         versionText(box.version) + ", ident " + quotedText(box.ident, sizeof box.ident);
}

}  // namespace lumoclient
