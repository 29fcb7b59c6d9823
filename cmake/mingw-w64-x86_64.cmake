# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
#
# Searches only the MinGW sysroot and the prefixes given in DABWRIGHT_WINDOWS_PREFIX (a folder of
# Windows-built dependencies, see scripts/test-windows.sh); the build machine's own headers and
# libraries must never be seen, since glibc's and Mesa's headers would shadow MinGW's.
# Programs built here run under wine, which CMAKE_CROSSCOMPILING_EMULATOR names for test
# discovery; WINEPREFIX, WINEDEBUG and WINEPATH come from the environment.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DABWRIGHT_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${DABWRIGHT_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DABWRIGHT_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DABWRIGHT_MINGW_TRIPLET}-windres REQUIRED)

set(DABWRIGHT_WINDOWS_PREFIX "" CACHE PATH "Folders of Windows-built dependencies (GoogleTest, header-only packages)")
set(CMAKE_FIND_ROOT_PATH /usr/${DABWRIGHT_MINGW_TRIPLET} ${DABWRIGHT_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Searched as a prefix too (a path inside a root is not re-rooted).
list(APPEND CMAKE_PREFIX_PATH ${DABWRIGHT_WINDOWS_PREFIX})

find_program(DABWRIGHT_WINE NAMES wine)
if(DABWRIGHT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DABWRIGHT_WINE})
endif()
