// The table of carried files as the build reads it: the shipped table gives its seventeen
// rows in order, and a malformed row stops the configuration with a message naming it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LauncherRun.h"

using namespace launcher_testing;
using ::testing::HasSubstr;

namespace {

// Runs the build's table reader on `table` in CMake's script mode; stdout and stderr, with
// CMake's line folding undone.
Finished readTable(LauncherRun& run, const std::string& table) {
  // The table's path goes into the script unquoted, so it must not contain spaces. CMake resolves
  // the inner reference first: with id 101, the name is read from row_101_name.
  writeFile(run.root() + "/read.cmake",
            "include(" LAUNCHER_CMAKE ")\n"
            "lumo_read_carried_table(" + table + ")\n"
            "foreach(id IN LISTS row_ids)\n"
            "  message(\"row ${id} ${row_${id}_name} ${row_${id}_kind} ${row_${id}_from}\")\n"
            "endforeach()\n");
  Finished cmake = run.run(CMAKE_PROGRAM, {"PATH=/usr/bin:/bin"}, {"-P", run.root() + "/read.cmake"});
  std::string folded;
  // CMake's message() writes to stderr and may break and indent long text. Each run of spaces and
  // newlines becomes one space and leading ones are dropped, so "not four\n  columns" matches "not
  // four columns".
  for (const char ch : cmake.err) {
    if (ch != ' ' && ch != '\n') folded += ch;
    else if (!folded.empty() && folded.back() != ' ') folded += ' ';
  }
  cmake.err = folded;
  return cmake;
}

TEST(CarriedTableTest, TheShippedTableHasEveryIdentifierInTheOrderOfWriting) {
  LauncherRun run;
  const Finished read = readTable(run, CARRIED_TABLE);
  ASSERT_EQ(read.status, 0) << read.err;
  std::string ids;
  // From "row 101 LumoClient" this takes the three characters after "row ", so it relies on
  // three-digit ids. Joining them into one string lets a single comparison catch a missing,
  // repeated or misplaced row.
  for (std::size_t at = 0; (at = read.err.find("row ", at)) != std::string::npos; at += 4) {
    ids += read.err.substr(at + 4, 3) + " ";
  }
  EXPECT_EQ(ids, "101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 ");
  EXPECT_THAT(read.err, HasSubstr("row 101 LumoClient program target:LumoClient"));
  EXPECT_THAT(read.err, HasSubstr("row 106 libConductor.so library target:Conductor"));
  EXPECT_THAT(read.err, HasSubstr("row 117 libHwEncode.so library target:HwEncode"));
}

TEST(CarriedTableTest, AMalformedRowStopsTheBuildNamingIt) {
  struct Case {
    const char* what;
    const char* row;
    const char* message;
  };
  // Each row follows a valid row 101, so 102 is in order and only the fault under test remains,
  // while 100 fails for being lower than its predecessor.
  const Case cases[] = {
      {"a missing column", "102 name.so library", "not four columns: 102 name.so library"},
      {"an extra column", "102 name.so library - extra", "not four columns"},
      {"an id out of order", "100 name.so library -", "ids must be numbers in rising order"},
      {"an id that is no number", "10x name.so library -", "ids must be numbers in rising order"},
      {"a name that climbs out", "102 ../name.so library -", "not a name or folder/name: ../name.so"},
      {"two sub-folders", "102 a/b/name.so library -", "not a name or folder/name"},
      {"an absolute name", "102 /name.so library -", "not a name or folder/name"},
      {"a hidden name, like a temporary one", "102 .name.so library -", "not a name or folder/name"},
      {"an unknown kind", "102 name.so plugin -", "kind is program, library or data"},
      {"an unknown source", "102 name.so library file:/x", "unknown source file:/x"},
      {"a row without a name that carries", "102 - - target:Conductor", "row 102 has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scratch folder for each case keeps its table and script apart from those of the
    // others.
    LauncherRun run;
    const std::string table = run.root() + "/table.txt";
    writeFile(table, std::string("# a table\n101 LumoClient program target:LumoClient\n") + c.row + "\n");
    const Finished read = readTable(run, table);
    EXPECT_NE(read.status, 0);
    EXPECT_THAT(read.err, HasSubstr(c.message));
  }
  LauncherRun run;
  // Comments and blank lines do not count as rows, so this table is refused as empty. The expected
  // message says carried-files.txt although the file passed in is empty.txt.
  writeFile(run.root() + "/empty.txt", "# only a comment\n\n");
  const Finished empty = readTable(run, run.root() + "/empty.txt");
  EXPECT_NE(empty.status, 0);
  EXPECT_THAT(empty.err, HasSubstr("carried-files.txt: no rows"));
}

}  // namespace
