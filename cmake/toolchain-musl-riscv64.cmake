# SPDX-License-Identifier: MIT
# 64-bit RISC-V (RV64GC), a static program with musl, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(tessivar_zig_target riscv64-linux-musl)
set(tessivar_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
