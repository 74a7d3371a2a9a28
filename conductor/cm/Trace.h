#pragma once
// Every trace line of the control library starts with "%s:%d (%s) ": the source file without
// its extension, the line and the qualified function name ("cm::SessionBase::doSend").
// The build gives each source file its LUMO_TRACE_FILE; the function name is cut out of
// __PRETTY_FUNCTION__ at compile time, so a line costs nothing before the level check.
#include <cstddef>

#include "OrvTrace.h"

#ifndef LUMO_TRACE_FILE
#error "LUMO_TRACE_FILE is set by the build for every source file that traces"
#endif

namespace cm {
namespace trace_detail {

template <std::size_t N>
struct FunctionName {
  char text[N] = {};
};

// "int cm::SessionBase::doSend(const char*, size_t)" gives "cm::SessionBase::doSend":
// the text between the last blank outside template brackets and the parameter list.
template <std::size_t N>
constexpr FunctionName<N> qualifiedName(const char (&pretty)[N]) {
  std::size_t open = 0;
  int depth = 0;
  for (std::size_t i = 0; i < N; ++i) {
    char c = pretty[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0) {
      // "operator()" keeps its own brackets.
      if (i + 1 < N && pretty[i + 1] == ')' && i + 2 < N && pretty[i + 2] == '(') continue;
      open = i;
      break;
    }
  }
  std::size_t begin = 0;
  depth = 0;
  for (std::size_t i = open; i > 0; --i) {
    char c = pretty[i - 1];
    if (c == '>') ++depth;
    else if (c == '<') --depth;
    else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
      begin = i;
      break;
    }
  }
  FunctionName<N> name{};
  std::size_t out = 0;
  for (std::size_t i = begin; i < open; ++i) name.text[out++] = pretty[i];
  return name;
}

}  // namespace trace_detail
}  // namespace cm

// CM_TRACE(level, "format", args...) with the function's own qualified name.
#define CM_TRACE(level, format, ...)                                                        \
  do {                                                                                      \
    static constexpr auto cmTraceFunction_ = ::cm::trace_detail::qualifiedName(__PRETTY_FUNCTION__); \
    ::trace((level), "%s:%d (%s) " format, LUMO_TRACE_FILE, __LINE__,                       \
            cmTraceFunction_.text, ##__VA_ARGS__);                                          \
  } while (0)
