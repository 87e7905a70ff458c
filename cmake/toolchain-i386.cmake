# SPDX-License-Identifier: MIT
# 32-bit x86. An x86-64 kernel runs it natively, so no emulator is needed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tessivar_compiler_prefix i686-linux-gnu)
set(tessivar_multiarch i386-linux-gnu)
set(tessivar_qemu "")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
