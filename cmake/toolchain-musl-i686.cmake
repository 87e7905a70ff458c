# SPDX-License-Identifier: MIT
# 32-bit x86, i686, a static program with musl, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tessivar_zig_target x86-linux-musl)
set(tessivar_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
