# Cross build for the routers: 32-bit little-endian MIPS with Debian's mipsel-linux-gnu cross
# compiler and the multiarch mipsel packages (scripts/install-target-deps.sh installs both).
# Target programs run under qemu-mipsel, so ctest and gtest_discover_tests work as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
find_program(CMAKE_AR mipsel-linux-gnu-ar)
find_program(CMAKE_RANLIB mipsel-linux-gnu-ranlib)
find_program(CMAKE_STRIP mipsel-linux-gnu-strip)

# The multiarch headers and libraries live beside the host's in /usr; only the mipsel ones may
# be found, and build tools (pkg-config, the emulator) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -idirafter, not -isystem: ahead of the C++ headers, libc's multiarch headers would break
# their #include_next.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include/mipsel-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include/mipsel-linux-gnu")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L/usr/lib/mipsel-linux-gnu -L/lib/mipsel-linux-gnu")
endforeach()

# pkg-config reads only the mipsel .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/mipsel-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# libmicrohttpd-dev:mipsel cannot be installed beside the machine's own packages (multiarch
# version skew of linux-libc-dev), so the development host is cross-built against a private
# sysroot of unpacked packages (scripts/install-mips-system-deps.sh) whose .pc files name it.
# The linker follows the libraries' own dependencies there too.
set(IPV6_MIPSEL_SYSROOT "" CACHE PATH
    "Unpacked mipsel packages beyond the multiarch ones (libmicrohttpd for the host)")
# try_compile reads this file again, in the same process: without the sysroot it would reset
# the environment above for the rest of the configuration.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IPV6_MIPSEL_SYSROOT)
if(IPV6_MIPSEL_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${IPV6_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT
           " -Wl,-rpath-link,${IPV6_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu")
  endforeach()
endif()

# qemu-mipsel without -L: the cross toolchain's own libc under /usr/mipsel-linux-gnu crashes in every fork()
# child under qemu 7.2, while the multiarch libc6:mipsel (found through /lib/ld.so.1) works.
find_program(IPV6_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV6_QEMU_MIPSEL})
