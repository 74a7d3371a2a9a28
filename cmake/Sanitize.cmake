# LUMO_SANITIZE: build everything with runtime checkers.
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (a finding ends the program)
#   thread   ThreadSanitizer
# Use a build folder of its own, e.g.
#   cmake -S . -B build-asan -DLUMO_SANITIZE=address && cmake --build build-asan
set(LUMO_SANITIZE "" CACHE STRING "Runtime checkers: empty, address (with undefined) or thread")
set_property(CACHE LUMO_SANITIZE PROPERTY STRINGS "" address thread)

if(LUMO_SANITIZE STREQUAL "address")
  set(lumo_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(LUMO_SANITIZE STREQUAL "thread")
  set(lumo_sanitize_flags -fsanitize=thread)
elseif(NOT LUMO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMO_SANITIZE is address, thread or empty, not '${LUMO_SANITIZE}'")
endif()

if(lumo_sanitize_flags)
  # For programs built outside this tree against its libraries (the installed-package test's
  # consumers): the checker's runtime has to be the first library a program loads, so a program
  # that uses instrumented libraries is built with the same checkers.
  string(JOIN " " LUMO_SANITIZE_FLAGS ${lumo_sanitize_flags} -fno-omit-frame-pointer)
  add_compile_options(${lumo_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${lumo_sanitize_flags})
  # The checkers' defaults, built into every target made from here on (programs started by
  # scripts get them too).
  add_library(lumo_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitize/SanitizerOptions.c)
  link_libraries($<BUILD_INTERFACE:lumo_sanitizer_options>)
  # Tests run with the checkers' reports made fatal and readable.
  # new_delete_type_mismatch=0: log4cxx 1.0 (Debian 12) deletes its rolling appender's
  # FixedWindowRollingPolicy (96 bytes) as an 88-byte base, inside the library, whenever a
  # rolling appender goes; ASan offers no narrower suppression for this report.
  set(LUMO_SANITIZE_ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()

# Gives a test added with add_test the sanitizer build's environment.
function(lumo_test_environment test)
  if(LUMO_SANITIZE_ENVIRONMENT)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${LUMO_SANITIZE_ENVIRONMENT}")
  endif()
endfunction()
