// The framed session's receive side on arbitrary bytes cut at arbitrary points. Besides
// what the sanitizers catch, it checks that the messages handed over are the stream's own
// messages, whole and in order: their bytes, put end to end, are the start of the stream, and
// each is as long as its header says.
#include <cstring>
#include <string>
#include <vector>


#include "ChunkPlan.h"
#include "FuzzCheck.h"
#include "QuietTracing.h"
#include "SessionBase.h"

namespace {

class FramedSession : public cm::SessionBase {
 public:
  FramedSession() : SessionBase(nullptr, nullptr) {}

  void onMessage(const char* msg, int len) override {
    FUZZ_CHECK(msg != nullptr && len >= cm::kPduHeaderSize, "a message is at least its header");
    const auto* field = reinterpret_cast<const unsigned char*>(msg) + 24;
    const std::uint64_t declared = (std::uint64_t{field[0]} << 24 | std::uint64_t{field[1]} << 16 |
                                    std::uint64_t{field[2]} << 8 | field[3]) + cm::kPduHeaderSize;
    FUZZ_CHECK(declared == static_cast<std::uint64_t>(len), "a message is as long as its header says");
    received.append(msg, static_cast<std::size_t>(len));
  }
  void onSessionClose(int reason) override { closes.push_back(reason); }

  std::string received;
  std::vector<int> closes;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::quietTracing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ChunkPlan plan(data, size);
  FramedSession session;
  const std::uint8_t* chunk = nullptr;
  std::size_t length = 0;
  std::size_t fed = 0;
  // A closed session gets no more bytes: its connection is gone.
  while (session.closes.empty() && plan.next(chunk, length)) {
    session.onData(reinterpret_cast<const char*>(chunk), static_cast<int>(length));
    fed += length;
  }
  FUZZ_CHECK(session.received.size() <= fed, "no more bytes handed over than received");
  FUZZ_CHECK(session.received.empty() ||
                 std::memcmp(session.received.data(), plan.stream(), session.received.size()) == 0,
             "messages are handed over as they arrived, in order");
  for (int reason : session.closes) FUZZ_CHECK(reason < 0, "a session closes with a failure code");
  if (session.closes.empty()) {
    // What is left over is less than one message, kept for the next chunk.
    const std::size_t rest = fed - session.received.size();
    if (rest >= static_cast<std::size_t>(cm::kPduHeaderSize)) {
      const std::uint8_t* header = plan.stream() + session.received.size();
      const std::uint64_t declared = (std::uint64_t{header[24]} << 24 | std::uint64_t{header[25]} << 16 |
                                      std::uint64_t{header[26]} << 8 | header[27]) + cm::kPduHeaderSize;
      FUZZ_CHECK(declared > rest, "a whole message was held back");
    }
  }
  return 0;
}
