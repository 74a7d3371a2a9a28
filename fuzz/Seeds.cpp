#include "Seeds.h"

#include <cstdint>
#include <initializer_list>

#include "BoxMessages.h"
#include "ChunkPlan.h"
#include "Layout.h"

namespace fuzzing {

namespace {

using namespace std::string_literals;

// Each stream under several cuts: whole, byte by byte, chunks up to 32 and up to 1024 bytes.
std::vector<Seed> streamSeeds(const std::vector<BoxMessage>& streams) {
  static const struct {
    const char* name;
    char plan;
  } plans[] = {{"whole", char(ChunkPlan::kWhole)},
               {"bytewise", char(ChunkPlan::kByteByByte)},
               {"upto32", 0x35},
               {"upto1024", 0x7A}};
  std::vector<Seed> seeds;
  for (const BoxMessage& stream : streams)
    for (const auto& plan : plans) seeds.push_back({stream.name + "-" + plan.name, plan.plan + stream.bytes});
  return seeds;
}

std::vector<BoxMessage> sessionStreams() {
  std::vector<BoxMessage> streams = everyBoxMessage();
  for (BoxMessage& conversation : boxConversations()) streams.push_back(std::move(conversation));
  return streams;
}

std::vector<Seed> framingSeeds() {
  std::vector<BoxMessage> streams = sessionStreams();
  // The longest message the reassembly buffer takes (8192 bytes), and one byte more.
  streams.push_back({"longest", layout(8192, {{0, "\x00\x01\x00\x00\x00\x01\x50\x06\x00\x00\x00\x03"s},
                                              {24, "\x00\x00\x1f\xe4"s}})});  // bodyLength 8164
  streams.push_back({"one-past-longest", layout(8193, {{0, "\x00\x01\x00\x00\x00\x01\x50\x06\x00\x00\x00\x03"s},
                                                       {24, "\x00\x00\x1f\xe5"s}})});  // bodyLength 8165
  // A header that claims 4 GiB less one byte of body.
  streams.push_back({"huge-claim", layout(40, {{0, "\x00\x01\x00\x00\x00\x01\x50\x02\x00\x00\x00\x03"s},
                                               {24, "\xff\xff\xff\xff"s}})});
  return streamSeeds(streams);
}

// Answers to probe pass 7.
std::vector<Seed> discoverySeeds() {
  const std::string magic = "\xab\xcd\xef\x01"s;  // 0x01EFCDAB, little-endian
  const std::string seq = "\x07\x00\x00\x00"s;    // the pass, little-endian
  // p0 8088 (session port), p1 1, p2 2, p3 3 (version 0x01020003), mask 0xffffff00; big-endian
  const std::string tail = "\x1f\x98"s "\x00\x01"s "\x00\x02"s "\x00\x03"s "\xff\xff\xff\x00"s;
  return {
      {"answer", layout(384, {{0, magic}, {8, seq}, {12, "LB-0001"s}, {76, "Meeting room"s}, {372, tail}})},
      {"answer-long-name", layout(384, {{0, magic}, {8, seq}, {12, "LB-0002"s},
                                        {76, "A name of forty characters, cut at 37.."s}, {372, tail}})},
      {"answer-unterminated",
       layout(384, {{0, magic}, {8, seq}, {12, std::string(64, 'i')}, {76, std::string(296, 'n')}, {372, tail}})},
      {"answer-383", layout(383, {{0, magic}, {8, seq}, {12, "LB-0003"s}, {76, "Short"s}})},
      {"answer-385", layout(385, {{0, magic}, {8, seq}, {12, "LB-0004"s}, {76, "Long"s}, {372, tail}})},
      {"answer-old-pass", layout(384, {{0, magic}, {8, "\x06\x00\x00\x00"s}, {12, "LB-0005"s}, {372, tail}})},
  };
}

std::vector<Seed> profileSeeds() {
  const std::string shipped =
      "; Stream profiles\n[General]\nip=192.168.1.100\nport=8088\n\n"
      "[Screensharing]\nframerate=10\npreset=superfast\nrf=16\nmaxbitrate=2048\nwidth=0\nheight=0\n\n"
      "[RealtimeVideo]\nframerate=25\npreset=superfast\nrf=23\nmaxbitrate=5120\nwidth=0\nheight=0\n\n"
      "[Performance]\nframerate=60\npreset=superfast\nrf=23\nmaxbitrate=10240\nwidth=0\nheight=0\n";
  return {
      {"shipped", shipped},
      {"odd-values",
       "[Screensharing]\r\nframerate=-1\r\npreset=Fast\r\nrf=4294967296\r\nmaxbitrate= 70000 \r\nwidth=1e3\r\nheight=\r\n"},
      {"general-profile", "[General]\nframerate=5\npreset=placebo\nrf=0\nmaxbitrate=1\nwidth=16\nheight=16\n"},
      {"duplicate-sections", "[Performance]\nframerate=1\n[Performance]\nframerate=2\npreset=x\nrf=1\nmaxbitrate=1\nwidth=1\nheight=1\n"},
      {"broken", "[Screensharing\nframerate=10\n=\n[]\nkey\n"},
      {"keys-outside-section", "framerate=10\n[RealtimeVideo]\n; comment\nframerate=25\n"},
  };
}

std::vector<Seed> fragmentSeeds() {
  const std::string aud = "\x00\x00\x00\x01\x09\xf0"s;                      // access unit delimiter
  const std::string sps = "\x00\x00\x00\x01\x67\x42\xc0\x1f\xda\x01\x40\x16"s;  // 4-byte start code
  const std::string pps = "\x00\x00\x00\x01\x68\xce\x3c\x80"s;
  const std::string idr = "\x00\x00\x01\x65\x88\x84\x00\x33\xff\xfe\xf6\xf0"s;  // 3-byte start code
  const std::string slice = "\x00\x00\x01\x41\x9a\x02\x00\x00\x03\x00\x01"s;   // emulation prevention
  return {
      // The first byte is the payload type.
      {"idr-picture", "\x60"s + aud + sps + pps + idr},
      {"p-picture", "\x60"s + aud + slice + slice},
      {"start-code-at-end", "\x60"s + idr + "\x00\x00\x01\x65\x88"s},
      {"leading-garbage", "\x60\x12\x34"s + idr},
      {"no-start-code", "\x60\x01\x02\x03\x04\x05\x06\x07"s},
      {"zeros", "\x60"s + std::string(64, '\0')},
  };
}

// Datagrams, each behind its length (16 bits, big-endian).
std::string datagrams(std::initializer_list<std::string> packets) {
  std::string out;
  for (const std::string& packet : packets) {
    out += static_cast<char>(packet.size() >> 8);
    out += static_cast<char>(packet.size() & 0xFF);
    out += packet;
  }
  return out;
}

// RTP header: V=2, payload type 96, the sequence number, timestamp 3000, SSRC 0x12345678.
std::string rtpHeader(bool marker, std::uint8_t sequence, char firstByte = '\x80') {
  return std::string(1, firstByte) + (marker ? "\xe0"s : "\x60"s) + "\x00"s + char(sequence) +
         "\x00\x00\x0b\xb8"s + "\x12\x34\x56\x78"s;
}

std::vector<Seed> rtpSeeds() {
  const std::string sps = "\x67\x42\xc0\x1f\xda\x01\x40\x16"s;
  const std::string pps = "\x68\xce\x3c\x80"s;
  const std::string idr = "\x65\x88\x84\x00\x33\xff\xfe\xf6\xf0"s;
  // FU-A of the IDR slice: indicator F=0 NRI=3 type 28, then S/E and type 5.
  const std::string fuStart = "\x7c\x85"s + "\x88\x84\x00"s;
  const std::string fuMiddle = "\x7c\x05"s + "\x33\xff"s;
  const std::string fuEnd = "\x7c\x45"s + "\xfe\xf6\xf0"s;
  // STAP-A: type 24, then each NAL unit behind its 16-bit size.
  const std::string stap = "\x18"s + "\x00\x08"s + sps + "\x00\x04"s + pps;
  // X=1: one-byte extension (0xBEDE, 3 words): ID 1 with 8 bytes of capture time, 3 bytes pad.
  const std::string withExtension = rtpHeader(false, 1, '\x90') + "\xbe\xde\x00\x03"s + "\x17"s +
                                    "\x00\x00\x00\x01\x02\x03\x04\x05"s + "\x00\x00\x00"s;
  // P=1: three bytes of padding, the last holding their count.
  const std::string padded = rtpHeader(true, 2, '\xa0') + idr + "\x00\x00\x03"s;
  // CC=2: two CSRC words after the SSRC.
  const std::string withCsrc = rtpHeader(true, 1, '\x82') + "\x00\x00\x00\x01\x00\x00\x00\x02"s + idr;
  return {
      {"single-nal-units", datagrams({rtpHeader(false, 1) + sps, rtpHeader(false, 2) + pps, rtpHeader(true, 3) + idr})},
      {"fragmented", datagrams({rtpHeader(false, 1) + fuStart, rtpHeader(false, 2) + fuMiddle, rtpHeader(true, 3) + fuEnd})},
      {"fragment-lost", datagrams({rtpHeader(false, 1) + fuStart, rtpHeader(true, 3) + fuEnd})},
      {"aggregated", datagrams({rtpHeader(false, 1) + stap, rtpHeader(true, 2) + idr})},
      {"extension-and-padding", datagrams({withExtension + fuStart, padded})},
      {"csrc", datagrams({withCsrc})},
      {"late-and-repeated", datagrams({rtpHeader(false, 5) + sps, rtpHeader(false, 4) + pps, rtpHeader(true, 5) + idr})},
  };
}

}  // namespace

std::vector<std::string> seededTargets() {
  return {"session_framing", "client_session", "discovery_answer", "profile_ini", "fragment_scan", "media_stream"};
}

std::vector<Seed> seedsFor(const std::string& target) {
  if (target == "session_framing") return framingSeeds();
  if (target == "client_session") return streamSeeds(sessionStreams());
  if (target == "discovery_answer") return discoverySeeds();
  if (target == "profile_ini") return profileSeeds();
  if (target == "fragment_scan") return fragmentSeeds();
  if (target == "media_stream") return rtpSeeds();
  return {};
}

}  // namespace fuzzing
