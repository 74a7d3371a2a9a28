// Where the access code comes from, in which order, and what is refused on the way; and that
// the terminal prompt really does not echo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "AccessCode.h"
#include "platform/Terminal.h"

namespace {

using lumoclient::AccessCode;
using lumoclient::AccessCodeSources;
using lumoclient::obtainAccessCode;

class AccessCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumo-pin-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array
    // and is copied only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  std::string writeFile(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    // Set after writing, because the mode of a newly created file is cut by the umask; the tests
    // need the exact bits. The temporary stream has already closed, so the content is in the file
    // by now.
    chmod(path.c_str(), mode);
    return path;
  }

  // Sources with the given environment and a prompt that answers `typed` (or nobody, when
  // `answers` is false) and notes what it was asked.
  AccessCodeSources sources(std::map<std::string, std::string> environment, bool answers = true,
                            std::string typed = "") {
    AccessCodeSources result;
    // Kept in the fixture because the lookup below returns pointers into these strings. Each call
    // to sources replaces the map, so use one result before asking for the next.
    environment_ = std::move(environment);
    result.environment = [this](const char* name) -> const char* {
      auto found = environment_.find(name);
      // A variable that is not set gives null and one set to nothing gives an empty string; the
      // tests for an empty LUMO_PIN depend on that difference.
      return found == environment_.end() ? nullptr : found->second.c_str();
    };
    // The question is noted even when nobody answers, so prompts_ shows whether the prompt was
    // reached at all. Without an answer the caller's string is left untouched.
    result.askSecret = [this, answers, typed](const std::string& prompt, std::string& answer) {
      prompts_.push_back(prompt);
      if (answers) answer = typed;
      return answers;
    };
    return result;
  }

  std::string folder_;
  std::map<std::string, std::string> environment_;
  std::vector<std::string> prompts_;
};

// The option on the command line is the person's latest word; the environment may be left
// over from an earlier session.
TEST_F(AccessCodeTest, TheFileGivenOnTheCommandLineComesFirstThenTheEnvironmentThenThePrompt) {
  const std::string file = writeFile("pin", "2222\n", 0600);

  // File and variable hold different codes, so the result tells which one was used: 2222 from the
  // file, then 1111 once no file is named, then 3333 from the prompt when neither is there.
  AccessCode code = obtainAccessCode(file, "10.0.0.7:8088", sources({{"LUMO_PIN", "1111"}}));
  EXPECT_TRUE(code.ok);
  EXPECT_EQ(code.code, "2222");
  EXPECT_TRUE(code.warnings.empty());

  code = obtainAccessCode("", "10.0.0.7:8088", sources({{"LUMO_PIN", "1111"}}));
  EXPECT_TRUE(code.ok);
  EXPECT_EQ(code.code, "1111");

  code = obtainAccessCode("", "10.0.0.7:8088", sources({}, true, "3333"));
  EXPECT_TRUE(code.ok);
  EXPECT_EQ(code.code, "3333");
  // The list gathers over all three calls, so a single entry also proves that the first two never
  // asked.
  EXPECT_EQ(prompts_, std::vector<std::string>{"access code for box 10.0.0.7:8088: "});
}

// An empty code can only be a slip (Enter at the prompt, a variable set to nothing): it is
// refused before anything goes to the box, with what to do instead.
TEST_F(AccessCodeTest, AnEmptyCodeIsRefusedWhereverItComesFrom) {
  AccessCode code = obtainAccessCode("", "b", sources({{"LUMO_PIN", ""}}));
  EXPECT_FALSE(code.ok);
  EXPECT_EQ(code.error, "the access code in LUMO_PIN is empty; set it to the code shown on the TV");
  // A variable that is set but empty ends the search; it does not fall through to the prompt.
  EXPECT_TRUE(prompts_.empty());

  // In the last content the first line is nothing but white space and 4711 stands on the second,
  // so the code must be refused and not looked for further down.
  for (const char* content : {"", "\n", "  \t \r\n4711\n"}) {
    SCOPED_TRACE(::testing::PrintToString(content));
    const std::string file = writeFile("empty", content, 0600);
    code = obtainAccessCode(file, "b", sources({}));
    EXPECT_FALSE(code.ok);
    EXPECT_EQ(code.error, "the access code file " + file + " holds no code on its first line");
  }

  code = obtainAccessCode("", "b", sources({}, true, ""));
  EXPECT_FALSE(code.ok);
  EXPECT_EQ(code.error, "no access code was typed; type the code shown on the TV");
}

TEST_F(AccessCodeTest, OnlyTheFirstLineOfTheFileWithoutTheWhiteSpaceAroundIt) {
  // White space goes from both ends only: " 47 11 " becomes "47 11" with the inner blank kept. The
  // line end may be a newline, a carriage return with a newline, or missing.
  const std::map<std::string, std::string> contents = {
      {"4711\n", "4711"},           {"4711", "4711"},        {"4711\r\n", "4711"},
      {"4711\nsecond line\n", "4711"}, {" 47 11 \n", "47 11"}, {"\t4711  \r\n", "4711"},
  };
  for (const auto& [content, expected] : contents) {
    SCOPED_TRACE(::testing::PrintToString(content));
    AccessCode code = obtainAccessCode(writeFile("pin", content, 0600), "b", sources({}));
    EXPECT_TRUE(code.ok) << code.error;
    EXPECT_EQ(code.code, expected);
    EXPECT_TRUE(code.warnings.empty());
  }
}

TEST_F(AccessCodeTest, AFileOthersMayReadIsRefusedAndOneTheGroupMayReadIsWarnedAbout) {
  // Mode 0644 has the read bit for others (0004) set. The refusal must also leave the code empty,
  // so that a caller cannot use it by accident.
  const std::string open = writeFile("open", "1234\n", 0644);
  AccessCode code = obtainAccessCode(open, "b", sources({}));
  EXPECT_FALSE(code.ok);
  EXPECT_EQ(code.code, "");
  EXPECT_EQ(code.error, "the access code file " + open +
                            " can be read by every user (mode 0644); make it private with: chmod "
                            "600 " + open);

  // Mode 0640 lets the group read but not others: the code is accepted and the caller gets a
  // warning to pass on.
  const std::string group = writeFile("group", "1234\n", 0640);
  code = obtainAccessCode(group, "b", sources({}));
  EXPECT_TRUE(code.ok);
  EXPECT_EQ(code.code, "1234");
  EXPECT_EQ(code.warnings, std::vector<std::string>{"the access code file " + group +
                                                    " can be read by its group (mode 0640); chmod "
                                                    "600 " + group + " makes it private"});
}

TEST_F(AccessCodeTest, FilesThatGiveNoCodeAreNamedWithTheReason) {
  const std::string missing = folder_ + "/missing";
  EXPECT_EQ(obtainAccessCode(missing, "b", sources({})).error,
            "cannot read the access code file " + missing + ": No such file or directory");
  EXPECT_EQ(obtainAccessCode(folder_, "b", sources({})).error,
            "the access code file " + folder_ + " is a folder");
  // The literal is split because "\034" would be read as one octal escape. Length 5 takes 1, 2,
  // NUL, 3 and 4 and leaves the newline out, so the NUL lies inside the first line.
  const std::string nul = writeFile("nul", std::string("12\0" "34\n", 5), 0600);
  EXPECT_EQ(obtainAccessCode(nul, "b", sources({})).error,
            "the first line of the access code file " + nul + " holds a NUL character");
  if (geteuid() != 0) {  // root reads anything
    // Mode 0200 lets the owner write but not read, so it is the open that fails, not the check on
    // who else may read.
    const std::string locked = writeFile("locked", "1234\n", 0200);
    EXPECT_EQ(obtainAccessCode(locked, "b", sources({})).error,
              "cannot read the access code file " + locked + ": Permission denied");
  }
  EXPECT_TRUE(prompts_.empty()) << "a named file that fails does not fall back to the prompt";
}

// The login record holds 127 characters and its NUL; a longer code would be cut silently.
TEST_F(AccessCodeTest, CodesLongerThanTheLoginRecordHoldsAreRefused) {
  // 127 and 128 lie on either side of the limit. The same limit is tried for all three sources,
  // each with its own wording, and the newline in the file does not count.
  const std::string longest(127, '7');
  const std::string tooLong(128, '7');
  EXPECT_TRUE(obtainAccessCode("", "b", sources({{"LUMO_PIN", longest}})).ok);
  EXPECT_EQ(obtainAccessCode("", "b", sources({{"LUMO_PIN", tooLong}})).error,
            "the access code in LUMO_PIN is longer than 127 characters");
  const std::string file = writeFile("long", tooLong + "\n", 0600);
  EXPECT_EQ(obtainAccessCode(file, "b", sources({})).error,
            "the access code in " + file + " is longer than 127 characters");
  EXPECT_EQ(obtainAccessCode("", "b", sources({}, true, tooLong)).error,
            "the access code typed is longer than 127 characters");
}

TEST_F(AccessCodeTest, WithoutATerminalTheUserIsToldWhereACodeCanComeFrom) {
  const std::string hint =
      "no access code: set LUMO_PIN, give --pin-file FILE, or run LumoClient on a terminal to "
      "type it";
  EXPECT_EQ(obtainAccessCode("", "b", sources({}, false)).error, hint);
  // Nothing is filled in here, where the line above has a prompt that reports no answer. Both must
  // lead to the same hint.
  AccessCodeSources none;
  EXPECT_EQ(obtainAccessCode("", "b", none).error, hint);
}

// Reads everything the pseudo-terminal's other end has written until `until` shows up.
std::string readUntil(int master, const std::string& until) {
  std::string seen;
  char buffer[256];
  while (seen.find(until) == std::string::npos) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

// The test holds the master end and plays the person and the screen: what it writes is typed, and
// what it reads is what would be shown.
TEST(SecretPrompt, TheTypedCodeIsNotEchoedAndTheEchoComesBack) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other end can be opened only after grantpt and unlockpt. O_NOCTTY keeps either end from
  // becoming the controlling terminal of the test process.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  // Echo has to be on at the start, or the checks below would pass without the prompt having
  // switched anything.
  ASSERT_NE(before.c_lflag & ECHO, 0u);

  std::string line;
  bool read = false;
  // Runs on its own thread because it blocks until a line is typed. Both results are shared with
  // that thread, so they are looked at only after the join.
  std::thread reader([&] { read = platform::readSecretLine(terminal, "code: ", line); });
  // The prompt shows only once the echo is off; type after it.
  std::string shown = readUntil(master, "code: ");
  ASSERT_EQ(write(master, "5150\n", 5), 5);
  reader.join();
  // Reads on to the line end shown after the input, so the search below also covers what appeared
  // after the typing.
  shown += readUntil(master, "\n");

  EXPECT_TRUE(read);
  EXPECT_EQ(line, "5150");
  EXPECT_EQ(shown.find("5150"), std::string::npos) << shown;
  struct termios after;
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  // Compares the whole set of local flags, so any other flag left changed would show as well as
  // the echo.
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  // End of input (Ctrl-D) before anything was typed gives no answer.
  std::thread refuser([&] { read = platform::readSecretLine(terminal, "code: ", line); });
  readUntil(master, "code: ");
  // Taken from the terminal's own settings, as the end-of-input character can be set to another
  // key. On an empty line it makes the read return nothing.
  const char endOfInput = static_cast<char>(before.c_cc[VEOF]);
  ASSERT_EQ(write(master, &endOfInput, 1), 1);
  refuser.join();
  EXPECT_FALSE(read);

  close(terminal);
  close(master);
}

}  // namespace
