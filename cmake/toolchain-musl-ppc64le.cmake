# SPDX-License-Identifier: MIT
# 64-bit POWER, little-endian (POWER8), a static program with musl, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(tessivar_zig_target powerpc64le-linux-musl)
set(tessivar_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
