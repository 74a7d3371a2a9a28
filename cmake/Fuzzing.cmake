# LUMO_FUZZ=ON builds the fuzz programs (fuzz/, target lumo_fuzzers). It needs clang
# (CC=clang-14 CXX=clang++-14): all our code then carries libFuzzer's coverage instrumentation
# and AddressSanitizer with UndefinedBehaviorSanitizer, and any undefined behaviour stops the
# program, so that the fuzzer keeps the input.
option(LUMO_FUZZ "Build the libFuzzer programs (clang only)" OFF)
if(LUMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMO_FUZZ=ON needs clang: configure with CC=clang-14 CXX=clang++-14")
  endif()
  if(LUMO_SANITIZE)
    message(FATAL_ERROR "LUMO_FUZZ=ON brings its own sanitizers: leave LUMO_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
