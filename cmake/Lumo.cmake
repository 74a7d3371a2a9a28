# Our own code builds without warnings.
function(lumo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # With the sanitizers' instrumentation GCC 12 sees maybe-uninitialized values inside
  # Boost.PropertyTree's inlined code; that one warning stays a warning there.
  if(LUMO_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# Gives every source of a target the name its trace lines carry: the path below
# BASE without the extension ("src/Conductor", "cm/SessionBase").
function(lumo_trace_names target base)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH rel ${base} ${abs})
    string(REGEX REPLACE "\\.[^./]*$" "" rel ${rel})
    set_property(SOURCE ${abs} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_DEFINITIONS "LUMO_TRACE_FILE=\"${rel}\"")
  endforeach()
endfunction()

# A shared library that exports exactly the symbols listed in MAP (a linker version script):
# hidden visibility alone still lets template code of the standard library through.
function(lumo_export_only target map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  # clang puts the sanitizers' runtime into programs only: a library leaves those symbols open.
  if(NOT LUMO_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# lumo_test(NAME source... [LIBS lib...]): one gtest program, its tests registered with ctest.
function(lumo_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE lumo_testing ${T_LIBS})
  lumo_warnings(${name})
  lumo_trace_names(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  if(LUMO_SANITIZE_ENVIRONMENT)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${LUMO_SANITIZE_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# lumo_benchmark(NAME source... [LIBS lib...]): a Google Benchmark program in build/bench/.
function(lumo_benchmark name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE lumo_benching ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  lumo_warnings(${name})
  lumo_trace_names(${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
