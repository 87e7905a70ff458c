# SPDX-License-Identifier: MIT
# 32-bit Arm, ARMv7 with hard float, a static program with musl, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(tessivar_zig_target arm-linux-musleabihf)
set(tessivar_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
