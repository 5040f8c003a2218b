#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, testing and fuzzing need.
# Run as root (or through sudo) on a Debian machine.
set -e
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
fi
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    cmake g++ make libgtest-dev freedoom \
    clang libclang-rt-14-dev \
    g++-mingw-w64-x86-64 wine64 \
    hyperfine lz4 time >/dev/null
