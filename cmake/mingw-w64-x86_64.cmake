# Cross-builds the Windows launcher with mingw-w64 and runs its tests under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need its threads.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, quietly, without the Mono and Gecko
# installers that a new prefix would otherwise try to download, and in a
# prefix of the build folder's own (the tests' fixture makes it afresh).
# OSSARIA_WINE_ENVIRONMENT is every Wine setting, in one place: the
# emulator below sets it, CTest hands it to the Windows tests, and their
# Python helpers (tests/support/wine.py) pass it on.
find_program(OSSARIA_WINE wine)
if(OSSARIA_WINE)
  set(OSSARIA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(OSSARIA_WINE_ENVIRONMENT
      WINEPREFIX=${OSSARIA_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${OSSARIA_WINE_ENVIRONMENT} ${OSSARIA_WINE})
endif()
