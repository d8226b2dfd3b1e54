# Cross toolchain for the Windows x86-64 build with Debian's mingw-w64.
# The posix thread model is used so that std::thread and GoogleTest build;
# every executable links statically, so no mingw DLL is needed at run time.
# Tests run under Wine through the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORTAVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORTAVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORTAVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PORTAVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PORTAVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(PORTAVEL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(PORTAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PORTAVEL_WINE})
endif()
