// The lumobox program: started as a person would, it serves a login over loopback, prints
// plain lines without the access code, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "RawSocket.h"
#include "WireBytes.h"

namespace {

using namespace std::chrono_literals;

// Runs the lumobox executable as a child process and checks it from outside: the lines it prints,
// its exit status and its answers over loopback. Program puts the child's input and output on
// pipes; waitForLine(), finish() and terminate() collect the output in text_ through readMore(),
// so output() holds what they have read so far. Most tests wait for the session service line
// first, because with --port 0 it is the one source of the port to connect to. finish() collects
// the exit status; failing that, the destructor kills the child and reaps it.
class Program {
 public:
  // Runs ./lumobox (tests run in the build's bin folder) with `args`, LUMOBOX_PIN set to
  // `envPin` unless it is empty, and its output on a pipe.
  Program(const std::vector<std::string>& args, const std::string& envPin) {
    int output[2];
    int input[2];
    // O_CLOEXEC closes the original pipe ends when the child calls execv(), while the copies made
    // by dup2() stay open. A child that kept the write end of its own input would never see that
    // input end.
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      dup2(output[1], 2);
      if (envPin.empty()) {
        // Removes a code inherited from the environment of the test run, which would otherwise
        // turn on the code check in tests that expect none.
        unsetenv("LUMOBOX_PIN");
      } else {
        setenv("LUMOBOX_PIN", envPin.c_str(), 1);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("./lumobox"));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      // execv() finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv("./lumobox", argv.data());
      // Reached when execv() fails. _exit() skips the exit handlers and buffered output copied
      // from the test process, and 127 differs from the statuses 0 and 2 that the tests expect.
      _exit(127);
    }
    // While the parent held this write end, reading the output would never reach its end and
    // finish() would run into its timeout.
    close(output[1]);
    close(input[0]);
    out_ = output[0];
    in_ = input[1];
  }
  ~Program() {
    // A reaped process id may already belong to another process, so it must not be signalled
    // again.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }

  // Types a line on the program's standard input.
  bool type(const std::string& line) {
    const std::string text = line + "\n";
    return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Ends its standard input.
  void closeInput() {
    if (in_ >= 0) close(in_);
    // Keeps the destructor from closing the same number again, which might by then stand for
    // another open file.
    in_ = -1;
  }

  // Reads output until a line matches `pattern` (its first group returned) or 5 s pass.
  std::string waitForLine(const std::string& pattern) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // The search starts from the beginning of the output each time, so a line printed before the
      // call is found too. An unfinished last line is left until its newline arrives.
      std::size_t start = 0;
      for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::smatch match;
        const std::string line = text_.substr(start, end - start);
        if (std::regex_search(line, match, wanted)) return match.size() > 1 ? match[1].str() : line;
      }
      // The time left is worked out anew for each read, so the 5 s limit the whole wait however
      // often output arrives. A timeout and the end of the output both return an empty string.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readMore(left)) return {};
    }
  }
  // Sends SIGTERM, reads to the end and returns the exit status (-1 when it does not end).
  int terminate() {
    kill(pid_, SIGTERM);
    return finish();
  }
  // Reads to the end and returns the exit status of a program that ends by itself.
  int finish() {
    // Reading comes before waiting, because a child blocked on a full pipe could not exit. The
    // loop ends when the output does, or after 5 s without any.
    while (readMore(5000ms)) {
    }
    int status = 0;
    // Polls 50 times at 100 ms, about 5 s, so a child that hangs fails the test instead of
    // blocking it.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A child ended by a signal has no exit status and also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(100000);
    }
    return -1;
  }
  const std::string& output() const { return text_; }

 private:
  // Returns false for a timeout, the end of the output and a read error alike; callers cannot tell
  // them apart.
  bool readMore(std::chrono::milliseconds timeout) {
    if (!rawsock::readable(out_, timeout)) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  std::string text_;
};

// Returns the result word of a login answer, or 1 if the exchange itself fails, which matches
// neither 0 nor -9. The word is big-endian after the 28-byte header: FF FF FF F7 becomes
// 0xFFFFFFF7, which is -9 as a signed number.
std::int32_t loginResult(std::uint16_t port, const std::string& code) {
  rawsock::TcpPeer peer(port);
  if (!peer.ok() || !peer.sendAll(wirebytes::loginRqst("pc-client", code))) return 1;
  const rawsock::Bytes answer = peer.readExactly(160);
  if (answer.size() != 160) return 1;
  return static_cast<std::int32_t>((std::uint32_t{answer[28]} << 24) | (std::uint32_t{answer[29]} << 16) |
                                   (std::uint32_t{answer[30]} << 8) | answer[31]);
}

TEST(Lumobox, ChecksTheCodeFromTheCommandLineOrEnvironmentAndNeverPrintsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string envPin;
    std::string right;
    std::string wrong;
  };
  // In the last case the wrong code is the one from the environment, so its refusal shows that
  // LUMOBOX_PIN is really set aside.
  const std::vector<Case> cases = {
      {"--pin", {"--pin", "5791"}, "", "5791", "1975"},
      {"LUMOBOX_PIN", {}, "8246", "8246", "6428"},
      {"--pin wins over LUMOBOX_PIN", {"--pin", "3141"}, "2718", "3141", "2718"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--port", "0", "--discovery-port", "0", "--name", "Demo Box"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program box(args, c.envPin);
    const std::string port = box.waitForLine(R"(session service on 127\.0\.0\.1:(\d+))");
    ASSERT_FALSE(port.empty()) << box.output();
    EXPECT_FALSE(box.waitForLine("an access code is required").empty());
    const auto sessionPort = static_cast<std::uint16_t>(std::stoi(port));
    EXPECT_EQ(loginResult(sessionPort, c.right), 0);
    EXPECT_EQ(loginResult(sessionPort, c.wrong), -9);
    EXPECT_FALSE(box.waitForLine("login refused").empty());
    EXPECT_EQ(box.terminate(), 0);
    EXPECT_NE(box.output().find("login accepted: session 7"), std::string::npos) << box.output();
    EXPECT_NE(box.output().find("stopping"), std::string::npos);
    // Checked after terminate() has read the remaining output, so lines printed during shutdown
    // are covered too.
    EXPECT_EQ(box.output().find(c.right), std::string::npos) << box.output();
    EXPECT_EQ(box.output().find(c.wrong), std::string::npos) << box.output();
  }
}

TEST(Lumobox, WithoutACodeAcceptsAnyLogin) {
  Program box({"--port", "0", "--discovery-port", "0"}, "");
  const std::string port = box.waitForLine(R"(session service on 127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << box.output();
  EXPECT_FALSE(box.waitForLine("any access code is accepted").empty());
  EXPECT_EQ(loginResult(static_cast<std::uint16_t>(std::stoi(port)), "whatever"), 0);
  EXPECT_EQ(box.terminate(), 0);
}

TEST(Lumobox, RefusesBadArguments) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port"}, {"--bogus", "1"}, {"--media-ports", "5004"},
           {"--media-ports", "5004,5004"}, {"--forward", "0"}, {"--sdp", "x.sdp"}, {"--report-seconds", "0"}}) {
    Program box(args, "");
    // finish() sends no signal: the program has to refuse the arguments and end by itself. A box
    // that started anyway would give -1.
    EXPECT_EQ(box.finish(), 2) << box.output();
    EXPECT_NE(box.output().find("usage"), std::string::npos) << box.output();
  }
}

TEST(Lumobox, HelpHasOneLinePerOptionAndListsTheCommands) {
  Program help({"--help"}, "");
  EXPECT_EQ(help.finish(), 0);
  const std::string& text = help.output();
  for (const char* option : {"--pin", "--port", "--address", "--discovery-port", "--name", "--ident",
                             "--media-ports", "--record", "--forward", "--sdp", "--report-seconds", "--version",
                             "--help"}) {
    SCOPED_TRACE(option);
    // Matches a line indented by two spaces: the option, a placeholder in capitals if there is
    // one, then a description in lower case, such as "--port PORT  the port".
    const std::regex line(std::string("\n  ") + option + "[ A-Z,]* +[a-z]");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
  }
  for (const char* command : {"hangup", "fullscreen on|off", "keyframe", "quit"})
    EXPECT_NE(text.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

TEST(Lumobox, VersionNamesTheProgramAndTheLibrariesItLoaded) {
  Program version({"--version"}, "");
  EXPECT_EQ(version.finish(), 0);
  EXPECT_TRUE(std::regex_search(version.output(), std::regex(R"(^lumobox \d+\.\d+)"))) << version.output();
  EXPECT_TRUE(std::regex_search(version.output(), std::regex(R"(\nlibavcodec \d+\.\d+\.\d+)"))) << version.output();
}

// A person at the box's terminal: each command reaches the client as its message, with the
// call the client set up; an unknown one is explained; quit ends the box as a signal would.
TEST(Lumobox, CommandsOnStandardInputReachTheClient) {
  Program box({"--port", "0", "--discovery-port", "0"}, "");
  const std::string port = box.waitForLine(R"(session service on 127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << box.output();
  // Typed before any client has connected, so there is no call for the request to name.
  ASSERT_TRUE(box.type("keyframe"));
  EXPECT_FALSE(box.waitForLine("IFrameRqst not sent: no call yet").empty()) << box.output();

  rawsock::TcpPeer client(static_cast<std::uint16_t>(std::stoi(port)));
  ASSERT_TRUE(client.sendAll(wirebytes::loginRqst("pc-client", "1")));
  ASSERT_EQ(client.readExactly(160).size(), 160u);
  ASSERT_TRUE(client.sendAll(wirebytes::setupCallRqst(7, 1, wirebytes::sampleMediaDesp())));
  ASSERT_EQ(client.readExactly(1204).size(), 1204u);

  ASSERT_TRUE(box.type("keyframe"));
  EXPECT_EQ(client.readExactly(36), wirebytes::callBaseMessage(0x1500D, 7, 1));  // IFrameRqst [7:1]
  struct Case {
    const char* command;
    std::uint32_t width;  // formatB word 3, at 28 + 8 + 60
  };
  for (const Case& c : {Case{"fullscreen on", 0xFFFFFFFFu}, Case{"fullscreen off", 0u}}) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(box.type(c.command));
    const rawsock::Bytes modify = client.readExactly(1200);
    ASSERT_EQ(modify.size(), 1200u);
    // The second word is the message code 0x15009, so these eight bytes identify the modify
    // request before its width is read.
    EXPECT_EQ(rawsock::Bytes(modify.begin(), modify.begin() + 8), (rawsock::Bytes{0, 1, 0, 0, 0, 1, 0x50, 0x09}));
    const std::uint32_t width = (std::uint32_t{modify[96]} << 24) | (std::uint32_t{modify[97]} << 16) |
                                (std::uint32_t{modify[98]} << 8) | modify[99];
    EXPECT_EQ(width, c.width);
  }
  ASSERT_TRUE(box.type("hangup"));
  EXPECT_EQ(client.readExactly(36), wirebytes::callBaseMessage(0x1500B, 7, 1));  // HangupCallRqst [7:1]
  ASSERT_TRUE(box.type("dance"));
  EXPECT_FALSE(box.waitForLine("unknown command \"dance\"").empty()) << box.output();
  ASSERT_TRUE(box.type("quit"));
  // finish() and not terminate(): the quit command alone has to end the program.
  EXPECT_EQ(box.finish(), 0);
  EXPECT_NE(box.output().find("stopping (quit)"), std::string::npos) << box.output();
  EXPECT_NE(box.output().find("media summary: nothing arrived on port"), std::string::npos) << box.output();
}

// Started with its input closed (in the background, from a script), the box keeps running.
TEST(Lumobox, TheEndOfStandardInputDoesNotStopTheBox) {
  Program box({"--port", "0", "--discovery-port", "0"}, "");
  const std::string port = box.waitForLine(R"(session service on 127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << box.output();
  box.closeInput();
  // A login answered after the input was closed shows that the box is still serving; SIGTERM then
  // ends it with status 0.
  EXPECT_EQ(loginResult(static_cast<std::uint16_t>(std::stoi(port)), "whatever"), 0);
  EXPECT_EQ(box.terminate(), 0);
}

}  // namespace
