#pragma once
// Results and reasons of the control library: what its operations return and what its
// callbacks report (onMirrorEnd's reason). 0 is success, failures are negative; a positive
// result or reason is the box's own code. Installed with the library's interface.

namespace cm {

constexpr int kOk = 0;
constexpr int kFailed = -1;             // no session or call, unknown mode, cannot store or send
constexpr int kNullOrMissing = -2;      // null pointer, no connection, no reactor, no implementation
constexpr int kNotStarted = -3;         // the io thread is not started
constexpr int kUnsupported = -5;        // an unsupported call operation
constexpr int kConnectionClosed = -6;   // the TCP connection failed or closed, or the box did not answer
constexpr int kTooShort = -8;           // a record shorter than it must be
constexpr int kLoginRefusedText = -9;   // a login refused with a text
constexpr int kUndecodable = -11;       // a message body that does not decode
constexpr int kUnknownCall = -13;       // a message for a call id the session does not know
constexpr int kBoxHungUp = 2;           // call-end reason: the box hung up

}  // namespace cm
