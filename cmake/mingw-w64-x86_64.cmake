# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# (scripts/build-windows.sh does this). The programs are linked statically, the C and
# C++ runtimes included, so that fenwo-loader.exe runs alone on a machine that has none
# of them. The posix thread model's compilers are taken where they are installed: they
# have std::thread and std::mutex, which the in-process simulated device uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FENWO_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${FENWO_MINGW_TRIPLET}-gcc-posix ${FENWO_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FENWO_MINGW_TRIPLET}-g++-posix ${FENWO_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FENWO_MINGW_TRIPLET}-windres)

# Headers, libraries and CMake packages of the target only; programs (avr-gcc, git) of
# the machine that builds.
set(CMAKE_FIND_ROOT_PATH /usr/${FENWO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: the build machine's .pc files describe its own Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under wine: ctest, and GoogleTest's discovery of a suite's tests (at test
# time, so that building needs no wine).
find_program(FENWO_WINE NAMES wine wine64)
if(FENWO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${FENWO_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# -O2 rather than CMake's -O3 for Release: GCC 12 at -O3 warns about overlapping copies
# in std::string's operator+ that cannot happen (-Wrestrict), which FENWO_WERROR makes an
# error.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
