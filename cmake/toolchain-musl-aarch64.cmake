# SPDX-License-Identifier: MIT
# 64-bit Arm, little-endian, a static program with musl, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tessivar_zig_target aarch64-linux-musl)
set(tessivar_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
