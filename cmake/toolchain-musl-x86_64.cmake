# SPDX-License-Identifier: MIT
# 64-bit x86, a static program with musl, run natively.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tessivar_zig_target x86_64-linux-musl)
set(tessivar_qemu "")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
