# Cross-compiling for Windows x86-64 with MinGW-w64 on Debian. The -posix compilers are named
# explicitly: the default alternative (win32 threads) lacks std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMO_MINGW_HOST}-windres)
set(CMAKE_AR ${LUMO_MINGW_HOST}-ar)
set(CMAKE_RANLIB ${LUMO_MINGW_HOST}-ranlib)
set(CMAKE_FIND_ROOT_PATH /usr/${LUMO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs, and the test discovery that runs them at build time, run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine.sh)
