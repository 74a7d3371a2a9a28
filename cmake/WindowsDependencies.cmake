# The Windows build's dependencies: the libraries scripts/windows/build-deps.sh built with
# MinGW-w64 (in LUMO_WINDOWS_DEPS), under the same target names as the Linux build's, so that
# the folders' own CMake files stay the same.
set(LUMO_WINDOWS_DEPS "$ENV{HOME}/.cache/lumo/windows-deps" CACHE PATH "Windows libraries")
if(NOT EXISTS ${LUMO_WINDOWS_DEPS}/ace/.complete)
  message(FATAL_ERROR "no Windows libraries in ${LUMO_WINDOWS_DEPS}: run scripts/windows/build-deps.sh")
endif()

# Linux's header-only libraries (Boost, spdlog, fmt) after MinGW's own headers, never before
# them: -idirafter keeps /usr/include from shadowing the C and C++ runtime's headers.
add_library(lumo_host_headers INTERFACE)
target_compile_options(lumo_host_headers INTERFACE -idirafter /usr/include)

add_library(Boost::headers INTERFACE IMPORTED)
target_link_libraries(Boost::headers INTERFACE lumo_host_headers)

function(lumo_windows_library target dll import)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${dll} IMPORTED_IMPLIB ${import})
  target_include_directories(${target} SYSTEM INTERFACE ${ARGN})
endfunction()

set(deps ${LUMO_WINDOWS_DEPS})
lumo_windows_library(PkgConfig::ACE ${deps}/ace/bin/libACE.dll ${deps}/ace/lib/libACE.dll.a ${deps}/ace/include)
target_compile_definitions(PkgConfig::ACE INTERFACE ACE_HAS_WINSOCK2=1 WIN32_LEAN_AND_MEAN)
target_link_libraries(PkgConfig::ACE INTERFACE ws2_32 mswsock iphlpapi)
file(GLOB x264_dll ${deps}/x264/bin/libx264-*.dll)
lumo_windows_library(PkgConfig::X264 ${x264_dll} ${deps}/x264/lib/libx264.dll.a ${deps}/x264/include)
file(GLOB vpl_dll ${deps}/vpl/bin/libvpl*.dll)
lumo_windows_library(PkgConfig::MFX ${vpl_dll} ${deps}/vpl/lib/libvpl.dll.a ${deps}/vpl/include/vpl)
# The dispatcher's 2.x headers still declare the 1.x session calls the plug-in uses, as deprecated.
target_compile_definitions(PkgConfig::MFX INTERFACE MFX_DEPRECATED_OFF)

add_library(lumo_yuv STATIC IMPORTED GLOBAL)
set_target_properties(lumo_yuv PROPERTIES IMPORTED_LOCATION ${deps}/libyuv/lib/libyuv.a)
target_include_directories(lumo_yuv SYSTEM INTERFACE ${deps}/libyuv/include)

set(GTest_DIR ${deps}/googletest/lib/cmake/GTest)
find_package(GTest REQUIRED CONFIG)

# The DLLs our programs load at run time, copied beside them (Windows looks there first).
set(LUMO_WINDOWS_RUNTIME_DLLS ${deps}/ace/bin/libACE.dll ${x264_dll} ${vpl_dll})
foreach(dll ${LUMO_WINDOWS_RUNTIME_DLLS})
  file(COPY ${dll} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endforeach()
# The compiler's own runtime DLLs, found where MinGW-w64 installs them.
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS ${path})
    file(COPY ${path} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
endforeach()
