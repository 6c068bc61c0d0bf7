# Cross-building dazivari.exe with Debian's mingw-w64 (the POSIX thread
# model, g++-mingw-w64-x86-64-posix); the tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything linked in: an exe linked only -static-libstdc++ -static-libgcc
# still wants libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Debian puts the 64-bit loader beside wine's other programs, not on PATH;
# the tests start it through tests/windows/wine.sh, which keeps its layout.
find_program(DAZIVARI_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(DAZIVARI_WINE64)
    cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE dazivari_cmake_dir)
    cmake_path(GET dazivari_cmake_dir PARENT_PATH dazivari_source_dir)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${dazivari_source_dir}/tests/windows/wine.sh)
endif()
