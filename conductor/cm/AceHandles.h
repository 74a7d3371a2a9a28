#pragma once
// ACE's handles as the rest of the code sees them: an ACE_HANDLE is a descriptor number on
// Linux and a pointer-sized HANDLE on Windows, and a thread's result is a pointer on one and
// a number on the other.
#include <cstdint>
#include <type_traits>

#include <ace/os_include/os_stddef.h>

#include "platform/Net.h"

namespace cm {

inline std::intptr_t handleValue(int handle) { return handle; }
inline std::intptr_t handleValue(void* handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The socket behind a stream's handle, for the platform layer's calls.
template <typename Handle>
platform::SocketHandle socketOf(Handle handle) {
  return static_cast<platform::SocketHandle>(handleValue(handle));
}

// The number a trace line shows for a handle ("fd:%d").
template <typename Handle>
int handleNumber(Handle handle) {
  return static_cast<int>(handleValue(handle));
}

// A thread function's int result in the type ACE wants back.
template <typename ThreadResult>
ThreadResult asThreadResult(int result) {
  if constexpr (std::is_pointer_v<ThreadResult>)
    return reinterpret_cast<ThreadResult>(static_cast<std::intptr_t>(result));
  else
    return static_cast<ThreadResult>(result);
}

}  // namespace cm
