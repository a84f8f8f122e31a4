# Cross build for routers whose firmware uses musl: Debian's mipsel-linux-gnu cross compiler
# with Debian's musl for mipsel (musl:mipsel, musl-dev:mipsel) through mipsel-linux-musl-gcc-driver.txt.
# cJSON and GoogleTest for musl come from a prefix of their own (IPV6_MUSL_PREFIX; made by
# scripts/install-musl-deps.sh from Debian's sources). Target programs run under qemu-mipsel,
# with musl's loader /lib/ld-musl-mipsel.so.1 from musl:mipsel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(IPV6_MUSL ON)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
find_program(CMAKE_AR mipsel-linux-gnu-ar)
find_program(CMAKE_RANLIB mipsel-linux-gnu-ranlib)
find_program(CMAKE_STRIP mipsel-linux-gnu-strip)

# The GCC driver file swaps glibc for musl (and always takes the static libgcc); the header gives
# libstdc++'s glibc-configured headers the few glibc names they use. Debian's libstdc++.so for
# mipsel is built against glibc, so a C++ program takes the static libstdc++.
set(CMAKE_C_FLAGS_INIT "-specs=${CMAKE_CURRENT_LIST_DIR}/mipsel-linux-musl-gcc-driver.txt")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${CMAKE_CURRENT_LIST_DIR}/mipsel-linux-musl-gcc-driver.txt -include ${CMAKE_CURRENT_LIST_DIR}/mipsel-linux-musl-libstdc++.h")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libstdc++")
endforeach()

set(IPV6_MUSL_PREFIX "" CACHE PATH
    "cJSON and GoogleTest built for musl (scripts/install-musl-deps.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IPV6_MUSL_PREFIX)
if(IPV6_MUSL_PREFIX AND NOT EXISTS "${IPV6_MUSL_PREFIX}/lib/pkgconfig/libcjson.pc")
  message(FATAL_ERROR "${IPV6_MUSL_PREFIX} holds no cJSON for musl "
                      "(./scripts/install-target-deps.sh builds it there)")
endif()

# Searches see only musl's folder and the prefix, never this machine's or glibc's multiarch
# folders (whose cJSON and GoogleTest are built against glibc); build tools (pkg-config, the
# emulator) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/lib/mipsel-linux-musl ${IPV6_MUSL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the .pc files of musl's folder (Debian ships none) and the prefix.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/mipsel-linux-musl/pkgconfig)
if(IPV6_MUSL_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${IPV6_MUSL_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

find_program(IPV6_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV6_QEMU_MIPSEL})
