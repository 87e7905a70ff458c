# SPDX-License-Identifier: MIT
# IBM Z: 64-bit and big-endian, run under qemu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(tessivar_compiler_prefix s390x-linux-gnu)
set(tessivar_multiarch s390x-linux-gnu)
set(tessivar_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
