#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the two packages into dist/:
#   dist/vorlan_VERSION_amd64.deb   the Debian package (CPack DEB), built with
#                                   Debian's hardening flags and checked with
#                                   lintian when it is installed;
#   dist/vorlan-VERSION-win64.zip   vorlan.exe cross-built with mingw-w64
#                                   (CPack ZIP), with README.txt, LICENSE.txt
#                                   and the sample map.
# The builds go to build-pkg/ and build-pkg-win/, apart from the build/ and
# build-win/ folders of the tests.
#
# Both builds treat warnings as errors, as every build of the test scripts
# does: a release that warns is not made.
#
# Environment: JOBS (parallel build jobs, default the number of CPUs), CI (set:
# lintian missing is an error).
set -e
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
VERSION=$(sed -n 's/^project(vorlan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB=dist/vorlan_${VERSION}_amd64.deb
ZIP=dist/vorlan-${VERSION}-win64.zip

mkdir -p dist
rm -f "$DEB" "$ZIP"

echo "== $DEB"
# The flags Debian builds its packages with (all of its hardening: stack
# protector, fortified functions, PIE, full RELRO); CMake reads no CPPFLAGS
# of its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DVORLAN_TESTS=OFF -DVORLAN_DEBIAN=ON \
    -DVORLAN_WERROR=ON -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build build-pkg -j "$JOBS"
(cd build-pkg && cpack -G DEB -B "$PWD/../dist/cpack-deb" >/dev/null)
mv dist/cpack-deb/"${DEB#dist/}" "$DEB"
rm -rf dist/cpack-deb

echo "== $ZIP"
cmake -S . -B build-pkg-win --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVORLAN_TESTS=OFF -DVORLAN_WERROR=ON >/dev/null
cmake --build build-pkg-win -j "$JOBS"
(cd build-pkg-win && cpack -G ZIP -B "$PWD/../dist/cpack-zip" >/dev/null)
mv dist/cpack-zip/"${ZIP#dist/}" "$ZIP"
rm -rf dist/cpack-zip

if command -v lintian >/dev/null 2>&1; then
    echo "== lintian $DEB"
    # Errors and warnings fail the build; the informational tags are shown.
    lintian --display-info --pedantic "$DEB" 2>&1 |
        grep -v '^running with root privileges' || true
    lintian --fail-on error,warning "$DEB" >/dev/null 2>&1 || {
        echo "package: lintian reports errors or warnings on $DEB" >&2
        exit 1
    }
elif [ -n "$CI" ]; then
    echo "package: lintian is missing" >&2
    exit 1
else
    echo "package: lintian is missing; $DEB was not checked"
fi

ls -l "$DEB" "$ZIP"
