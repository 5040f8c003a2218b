#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, testing, fuzzing, packaging and
# the benchmark need. Run as root (or through sudo) on a Debian machine.
#   build and tests:          cmake g++ make libstb-dev libgtest-dev zlib1g-dev freedoom zdbsp
#   sanitizers and fuzzing:   clang libclang-rt-14-dev
#   Windows build under wine: g++-mingw-w64-x86-64-posix wine64
#   packages and man page:    dpkg-dev lintian groff-base mandoc man-db unzip
#   bench/run.sh:             gzip lz4 pigz zstd time
set -e
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
fi
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    cmake g++ make libstb-dev libgtest-dev zlib1g-dev freedoom zdbsp \
    clang libclang-rt-14-dev \
    g++-mingw-w64-x86-64-posix wine64 \
    dpkg-dev lintian groff-base mandoc man-db unzip \
    gzip lz4 pigz zstd time >/dev/null
