# SPDX-License-Identifier: MIT
# 64-bit Arm, little-endian, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tessivar_compiler_prefix aarch64-linux-gnu)
set(tessivar_multiarch aarch64-linux-gnu)
set(tessivar_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
