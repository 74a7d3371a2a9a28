// The build step that takes the carried files into a program: a file it cannot take stops
// the build, and no half-made source is left for a later build to pick up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LauncherRun.h"

using namespace launcher_testing;
using ::testing::HasSubstr;

namespace {

TEST(ResourceBuildTest, AFileThatCannotBeCarriedStopsTheBuild) {
  struct Case {
    const char* what;
    std::string list;  // "@" stands for the scratch folder
    const char* message;
  };
  const Case cases[] = {
      {"a missing file", "101\t@/built/LumoClient\n103\t@/built/not-built.so\n",
       "resource 103: the file is missing: @/built/not-built.so"},
      {"a folder instead of a file", "101\t@/built\n", "resource 101: the file is missing"},
      {"a quote in the path", "101\t@/built/odd\"name\n", "a quote or backslash in the path"},
      {"a relative path", "101\tbuilt/LumoClient\n", "not an absolute path"},
      {"a number given twice", "101\t@/built/LumoClient\n101\t@/built/LumoClient\n",
       "given once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherRun run;
    auto placed = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, run.root());
      return text;
    };
    std::filesystem::create_directories(run.root() + "/built");
    writeFile(run.root() + "/built/LumoClient", "client");
    writeFile(run.root() + "/built/odd\"name", "odd");
    writeFile(run.root() + "/list.txt", placed(c.list));
    const std::string output = run.root() + "/resources.cpp";

    const Finished cmake = run.run(CMAKE_PROGRAM, {"PATH=/usr/bin:/bin"},
                                   {"-DLIST=" + run.root() + "/list.txt", "-DOUTPUT=" + output,
                                    "-P", RESOURCE_SCRIPT});
    EXPECT_TRUE(cmake.exited);
    EXPECT_NE(cmake.status, 0);
    // CMake folds long messages over several lines.
    std::string message;
    for (const char ch : cmake.err) {
      const bool blank = ch == ' ' || ch == '\n';
      if (!blank) message += ch;
      else if (!message.empty() && message.back() != ' ') message += ' ';
    }
    EXPECT_THAT(message, HasSubstr(placed(c.message)));
    EXPECT_FALSE(exists(output));
    EXPECT_FALSE(exists(output + ".part"));
  }
}

}  // namespace
