// The control library's dynamic symbol table holds createConductor, in its C++ form, and
// nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> definedSymbols(const std::string& library) {
  std::set<std::string> names;
  std::FILE* nm = popen(("nm -D --defined-only " + library).c_str(), "r");
  if (nm == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    auto last = text.find_last_of(' ');
    std::string name = text.substr(last + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.insert(name);
  }
  pclose(nm);
  return names;
}

TEST(ConductorExports, OnlyTheMangledFactory) {
  EXPECT_EQ(definedSymbols(CONDUCTOR_LIBRARY), (std::set<std::string>{"_Z15createConductorP15ConductorNotify"}));
}

}  // namespace
