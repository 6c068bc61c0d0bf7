# Cross-building for 32-bit x86 Linux with Debian's g++-i686-linux-gnu; the
# binary and its tests run natively on an x86-64 kernel with the i386 loader
# and C library (libc6-i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ runtime linked into every program and the preloaded test library:
# libc6-i386 brings the C library alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
# GCC 12 warns of overlapping copies inside libstdc++'s own string code when
# it optimises for 32 bits (its bug 105329), in GoogleTest and our tests alike.
set(CMAKE_CXX_FLAGS_INIT -Wno-restrict)
