#pragma once
// What the library's results mean, in the words the user reads, and the exit code each one
// ends the program with. Stable texts: scripts and tests match them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConductorIntf.h"

namespace lumoclient {

// A line for the user and the exit code that goes with it.
struct Verdict {
  int exitCode;
  std::string text;
};

// "10.0.0.7:8088"
std::string boxLabel(const std::string& ip, std::uint16_t port);

// What a library result code names ("the connection failed or closed"); any code.
std::string describeCode(int code);

// The library gives up a connect that gets no answer after this long; it reports a refused
// or closed connection with the same code, but sooner.
constexpr std::chrono::milliseconds kConnectLimit{3000};
constexpr std::chrono::milliseconds kConnectLimitSlack{500};

// What a person reads when the box refuses the login, whichever form the refusal takes.
constexpr char kAccessCodeRefusedText[] =
    "the box refused the access code; check the code shown on the TV and try again";

// A connectServer result other than 0, which took `waited` to come.
Verdict loginFailure(int result, const std::string& boxLabel, std::chrono::milliseconds waited);
// A startMirror result other than 0.
Verdict startFailure(int result);
// The reason of onMirrorEnd while streaming.
Verdict mirrorEnd(int reason);

// The media library's screen capture ended the stream: its MediaCaptureEnd and its words.
Verdict captureEnd(int kind, const char* reason, std::size_t capacity);

// "screen sharing" for mode 1, ...
std::string modeName(int mode);

// "1 second", "10 seconds"
std::string secondsText(int seconds);

// The three numbers packed into ServerInfo::version, ((p1 << 8 | p2) << 16) | p3, as "p1.p2.p3".
std::string versionText(std::uint32_t version);

// A text field from the network, in double quotes, read up to its NUL or its capacity. Bytes
// that could steer a terminal (controls, broken or C1 UTF-8) show as \xNN; quote and
// backslash are escaped.
std::string quotedText(const char* field, std::size_t capacity);

// One discovered box: box "NAME" at IP:PORT, version A.B.C, ident "IDENT"
std::string boxLine(const ServerInfo& box);

}  // namespace lumoclient
