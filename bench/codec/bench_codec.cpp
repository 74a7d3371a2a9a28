// Encode and decode of each Orvcast message, against a plain copy of the same number of bytes.
// The codec is byte swaps and copies; the one cost beyond them is the call-id trace and ACE
// log line of encodeCallBase/decodeCallBase. "filtered" runs with the trace logger at INFO and
// ACE's LM_DEBUG masked, as a deployment that does not ask for detail; "traced" lets both
// through (trace to a rolling file, ACE's log to a discarding stream) to show what they cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <unistd.h>
#include <vector>

#include <ace/Log_Msg.h>

#include "OrvTrace.h"
#include "OrvcastPdu.h"

namespace {

// The values are also the benchmark arguments: registered with ArgName("traced"), they appear in
// the results as traced:0 and traced:1, and useTracing takes them back as a plain int.
enum Tracing { kFiltered = 0, kTraced = 1 };

// Both overrides report success: xsputn claims all n characters and overflow hands back the
// character it got. The stream therefore stays in a good state. If it went bad, later insertions
// would be skipped and the traced figures would come out too low.
class DiscardBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The folder is made once per process, and later calls return the same path, so both tracing modes
// write to one trace.log. mkdtemp fills in the XXXXXX in place, which is why the pattern is a
// writable array. If it fails, the files go straight into /tmp.
std::string scratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/lumo-bench-codec-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

// The stream closes when the function returns, so the file is flushed and complete before
// useTracing hands its path to the logger.
void writeProperties(const std::string& path, const char* threshold, const std::string& logFile) {
  std::ofstream props(path);
  props << "log4j.logger.lumo_cm=" << threshold << ",lumo_cm\n"
        << "log4j.additivity.lumo_cm=false\n"
        << "log4j.appender.lumo_cm=org.apache.log4j.RollingFileAppender\n"
        << "log4j.appender.lumo_cm.File=" << logFile << "\n"
        << "log4j.appender.lumo_cm.Append=true\n"
        << "log4j.appender.lumo_cm.MaxFileSize=5MB\n"
        << "log4j.appender.lumo_cm.MaxBackupIndex=1\n"
        << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
        << "log4j.appender.lumo_cm.layout.ConversionPattern=%d [%-5p] %m%n\n";
}

// Tracing is process-wide state that outlives a benchmark, so each encoder and decoder benchmark
// calls this before its loop. The library may run a benchmark function several times while it
// settles on an iteration count. Comparing with the current mode keeps those repeats from setting
// up the logger again, and the initial -1 matches neither mode, so the first call does configure.
void useTracing(int mode) {
  static int current = -1;
  if (mode == current) return;
  current = mode;
  const std::string folder = scratchFolder();
  const std::string props = folder + (mode == kTraced ? "/debug.properties" : "/info.properties");
  writeProperties(props, mode == kTraced ? "DEBUG" : "INFO", folder + "/trace.log");
  logModuleInitByConfigFile(props.c_str(), "lumo_cm");

  // Static, because ACE keeps the stream's address after this function returns. The false passed
  // to msg_ostream leaves ownership here, so ACE does not delete it.
  static DiscardBuffer discardBuffer;
  static std::ostream discard(&discardBuffer);
  ACE_Log_Msg* log = ACE_LOG_MSG;
  log->msg_ostream(&discard, false);
  // With STDERR cleared and OSTREAM set, a debug line is still formatted and written, but to the
  // discarding stream, so the terminal's speed stays out of the traced figures.
  log->clr_flags(ACE_Log_Msg::STDERR);
  log->set_flags(ACE_Log_Msg::OSTREAM);
  // LM_DEBUG is the only difference between the two modes' masks.
  const unsigned long above = LM_INFO | LM_NOTICE | LM_WARNING | LM_ERROR | LM_CRITICAL | LM_ALERT | LM_EMERGENCY;
  log->priority_mask(mode == kTraced ? (above | LM_DEBUG) : above, ACE_Log_Msg::PROCESS);
}

// Fields are filled with recognisable non-zero values, and opaqueA with a counting pattern that
// starts again at 0 after 255.
cm::_MediaDesp sampleMediaDesp() {
  cm::_MediaDesp desp{};
  desp.type = 3;
  desp.addressA = {1, 0x7F000001, 5004, 1};
  desp.formatB = {{12, 1, 96, 1920, 1080, 30, 4000000}};
  desp.addressB = {1, 0x7F000001, 5006, 1};
  for (std::size_t i = 0; i < sizeof desp.opaqueA; ++i) desp.opaqueA[i] = static_cast<std::uint8_t>(i);
  return desp;
}

// One iteration handles one message, so items per second are messages per second. `bytes` is the
// whole message, header included, which makes the byte rates comparable with BM_Copy at the same
// size. Call it after the loop, when the iteration count is final.
void finish(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ------------------------------------------------------------------------------ the copy

void BM_Copy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<char> source(bytes, 'x');
  std::vector<char> destination(bytes);
  for (auto _ : state) {
    // The copied bytes are not read by anything. DoNotOptimize lets the pointer escape and
    // ClobberMemory makes the writes count as observed; without them the compiler could drop the
    // memcpy.
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  finish(state, bytes);
}
// The whole sizes of LoginRqst, LoginRsp, SetupCallRqst, SetupCallRsp, Connect/ModifyCallRqst,
// Hangup/IFrameRqst.
BENCHMARK(BM_Copy)->Arg(412)->Arg(160)->Arg(1936)->Arg(1204)->Arg(1200)->Arg(36);

// ------------------------------------------------------------------------------ encoders

void BM_EncodeLoginRqst(benchmark::State& state) {
  // A login message carries no call id, so there is no traced variant. The mode is still set,
  // because an earlier benchmark may have left debug tracing on.
  useTracing(kFiltered);
  cm::LoginRqstBody body;
  cm::fillTextField(body.clientType, "pc-client");
  cm::fillTextField(body.pinCode, "1234");
  char message[412];
  for (auto _ : state) {
    cm::writePduHeader(message, cm::kLoginRqst, cm::kLoginRqstBodySize);
    benchmark::DoNotOptimize(cm::encodeLoginRqst(message + cm::kPduHeaderSize, &body));
    benchmark::ClobberMemory();
  }
  finish(state, sizeof message);
}
BENCHMARK(BM_EncodeLoginRqst);

void BM_EncodeSetupCallRqst(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  cm::SetupCallBody body{};
  // The same call id, 7 and 1, is used by the other encoders here, so the trace lines they cause
  // are alike.
  body.callBase = {7, 1};
  body.mediaDesp = sampleMediaDesp();
  cm::fillTextField(body.userEquipmentInfo.deviceName, "lumo-pc");
  body.userEquipmentInfo.equipmentKind = 5;
  char message[1936];
  for (auto _ : state) {
    cm::writePduHeader(message, cm::kSetupCallRqst, cm::kSetupCallBodySize);
    benchmark::DoNotOptimize(cm::encodeSetupCall(message + cm::kPduHeaderSize, &body));
    benchmark::ClobberMemory();
  }
  finish(state, sizeof message);
}
BENCHMARK(BM_EncodeSetupCallRqst)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

// ConnectCallRqst and ModifyCallRqst share their layout.
void BM_EncodeModifyCallRqst(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  const cm::CallBase id{7, 1};
  const cm::_MediaDesp desp = sampleMediaDesp();
  char message[1200];
  for (auto _ : state) {
    cm::writePduHeader(message, cm::kModifyCallRqst, cm::kCallMediaBodySize);
    cm::encodeCallBase(message + cm::kPduHeaderSize, &id);
    // The call id takes the first 8 bytes of the body, so the media description starts at offset 8
    // and its room shrinks by the same 8. The sizes agree: 36 bytes for header and call id, plus
    // 1164 of media description, make 1200.
    benchmark::DoNotOptimize(cm::encodeMediaDesp(message + cm::kPduHeaderSize + 8, cm::kCallMediaBodySize - 8, &desp));
    benchmark::ClobberMemory();
  }
  finish(state, sizeof message);
}
BENCHMARK(BM_EncodeModifyCallRqst)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

// HangupCallRqst and IFrameRqst share their layout.
void BM_EncodeHangupCallRqst(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  const cm::CallBase id{7, 1};
  char message[36];
  // Only a header and a call id are encoded, so the gap between traced:0 and traced:1 is here the
  // closest to the bare cost of the trace and log lines.
  for (auto _ : state) {
    cm::writePduHeader(message, cm::kHangupCallRqst, cm::kCallBaseBodySize);
    benchmark::DoNotOptimize(cm::encodeCallBase(message + cm::kPduHeaderSize, &id));
    benchmark::ClobberMemory();
  }
  finish(state, sizeof message);
}
BENCHMARK(BM_EncodeHangupCallRqst)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

// ------------------------------------------------------------------------------ decoders

std::vector<char> wireOf(std::uint32_t code, std::size_t bodyLength) {
  // The vector starts zeroed, so a caller sets only the body bytes it cares about and the
  // remaining fields decode as zero.
  std::vector<char> message(cm::kPduHeaderSize + bodyLength);
  cm::writePduHeader(message.data(), code, static_cast<std::uint32_t>(bodyLength));
  return message;
}

void BM_DecodeLoginRsp(benchmark::State& state) {
  useTracing(kFiltered);
  std::vector<char> message = wireOf(cm::kLoginRsp, cm::kLoginRspBodyMin);
  // Numbers travel with the high byte first, so offset 11 is the low byte of the word at body
  // offsets 8 to 11.
  message[cm::kPduHeaderSize + 11] = 7;  // sessionId 7
  cm::PduHeader header;
  cm::LoginRspBody body;
  for (auto _ : state) {
    cm::decodePduHeader(message.data(), static_cast<int>(message.size()), &header);
    // The length comes from the header just decoded rather than from a constant, so the two steps
    // depend on each other as in a real read.
    benchmark::DoNotOptimize(cm::decodeLoginRsp(message.data() + cm::kPduHeaderSize,
                                                 static_cast<int>(header.bodyLength), &body));
    benchmark::ClobberMemory();
  }
  finish(state, message.size());
}
BENCHMARK(BM_DecodeLoginRsp);

// As the client session reads it: call id, result, then the media description.
void BM_DecodeSetupCallRsp(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  std::vector<char> message = wireOf(cm::kSetupCallRsp, cm::kSetupCallRspBodyMin);
  const cm::CallBase id{7, 1};
  cm::encodeCallBase(message.data() + cm::kPduHeaderSize, &id);
  const cm::_MediaDesp sample = sampleMediaDesp();
  // Offset 12 is 8 bytes of call id plus 4 of result. The result stays zero from wireOf.
  cm::encodeMediaDesp(message.data() + cm::kPduHeaderSize + 12, 1164, &sample);
  cm::PduHeader header;
  cm::CallBase decodedId;
  cm::_MediaDesp desp;
  for (auto _ : state) {
    cm::decodePduHeader(message.data(), static_cast<int>(message.size()), &header);
    const char* body = message.data() + cm::kPduHeaderSize;
    const int length = static_cast<int>(header.bodyLength);
    cm::decodeCallBase(body, length, &decodedId);
    std::int32_t result;
    // memcpy reads the word without assuming that the body is aligned for a 32-bit load; the swap
    // below turns it into host order on a little-endian machine.
    std::memcpy(&result, body + 8, 4);
    benchmark::DoNotOptimize(result = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(result))));
    benchmark::DoNotOptimize(cm::decodeMediaDesp(body + 12, length - 12, &desp));
    benchmark::ClobberMemory();
  }
  finish(state, message.size());
}
BENCHMARK(BM_DecodeSetupCallRsp)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

void BM_DecodeModifyCallRqst(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  std::vector<char> message = wireOf(cm::kModifyCallRqst, cm::kCallMediaBodySize);
  const cm::_MediaDesp sample = sampleMediaDesp();
  // Only the media description is filled in; the 8 call-id bytes before it stay zero.
  cm::encodeMediaDesp(message.data() + cm::kPduHeaderSize + 8, 1164, &sample);
  cm::PduHeader header;
  cm::CallBase id;
  cm::_MediaDesp desp;
  for (auto _ : state) {
    cm::decodePduHeader(message.data(), static_cast<int>(message.size()), &header);
    const char* body = message.data() + cm::kPduHeaderSize;
    const int length = static_cast<int>(header.bodyLength);
    cm::decodeCallBase(body, length, &id);
    benchmark::DoNotOptimize(cm::decodeMediaDesp(body + 8, length - 8, &desp));
    benchmark::ClobberMemory();
  }
  finish(state, message.size());
}
BENCHMARK(BM_DecodeModifyCallRqst)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

void BM_DecodeHangupCallRqst(benchmark::State& state) {
  useTracing(static_cast<int>(state.range(0)));
  std::vector<char> message = wireOf(cm::kHangupCallRqst, cm::kCallBaseBodySize);
  // Offsets 3 and 7 are the low bytes of two 32-bit words, which gives the call id 7, 1 that the
  // encoders use.
  message[cm::kPduHeaderSize + 3] = 7;
  message[cm::kPduHeaderSize + 7] = 1;
  cm::PduHeader header;
  cm::CallBase id;
  for (auto _ : state) {
    cm::decodePduHeader(message.data(), static_cast<int>(message.size()), &header);
    benchmark::DoNotOptimize(
        cm::decodeCallBase(message.data() + cm::kPduHeaderSize, static_cast<int>(header.bodyLength), &id));
    benchmark::ClobberMemory();
  }
  finish(state, message.size());
}
BENCHMARK(BM_DecodeHangupCallRqst)->ArgName("traced")->Arg(kFiltered)->Arg(kTraced);

}  // namespace

BENCHMARK_MAIN();
