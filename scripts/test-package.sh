#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests what a user installs, each against the outputs of the build/vorlan that
# the test suite checks:
#   - cmake --install into a temporary prefix: the files in place, the man
#     page clean under groff and mandoc, and the installed vorlan run on the
#     sample map from another folder;
#   - scripts/package.sh, then the Debian package: its fields and file list
#     (dpkg-deb), and unpacked into a temporary root (dpkg-deb -x) a working
#     binary, man page and bash completion;
#   - the Windows zip: its file list, CR LF text files, a static vorlan.exe,
#     and that exe run under wine in the unzipped folder.
# Every binary runs the eight modes on the sample map (-PC2PSX, -LEAFS on its
# output, -PSX2PC and -PNG on that, -DOOM2FINAL and -FINAL2DOOM, -ENCODE and
# -DECODE), and each output file and each run's printed lines must equal the
# reference ones.
#
# Environment: VORLAN_HOST_BUILD (the build folder of the reference binary,
# default build), CI (set: a missing tool is an error, not a skip).
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
HOST=${VORLAN_HOST_BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
VERSION=$(sed -n 's/^project(vorlan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB=$ROOT/dist/vorlan_${VERSION}_amd64.deb
ZIP=$ROOT/dist/vorlan-${VERSION}-win64.zip

missing() {
    if [ -n "$CI" ]; then
        echo "test-package: $1 is missing" >&2
        exit 1
    fi
    echo "test-package: $1 is missing; skipping the package tests"
    exit 0
}
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian groff mandoc man unzip bash \
    x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null 2>&1 || missing "$tool"
done
WINE=$(command -v wine || command -v wine64 || true)
[ -n "$WINE" ] || missing "wine (wine64)"
WINESERVER=$(command -v wineserver || true)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-package-XXXXXX")
cleanup() {
    if [ -n "$WINESERVER" ] && [ -n "$WINEPREFIX" ]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

# The files of a folder tree, one relative path a line, sorted.
tree() {
    (cd "$1" && find . -mindepth 1 ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

# chain DIR COMMAND...: the eight modes in DIR, which holds square.wad and its
# name files; every run's printed lines go to NAME.out beside NAME.wad (or
# NAME.png).
chain() {
    dir=$1
    shift
    (
        cd "$dir"
        "$@" -PC2PSX square.wad psx.wad </dev/null >psx.out 2>&1 || true
        "$@" -LEAFS psx.wad leafs.wad </dev/null >leafs.out 2>&1 || true
        "$@" -PSX2PC leafs.wad pc.wad </dev/null >pc.out 2>&1 || true
        "$@" -PNG leafs.wad pic.png </dev/null >pic.out 2>&1 || true
        "$@" -DOOM2FINAL psx.wad final.wad </dev/null >final.out 2>&1 || true
        "$@" -FINAL2DOOM final.wad back.wad </dev/null >back.out 2>&1 || true
        "$@" -ENCODE psx.wad enc.wad </dev/null >enc.out 2>&1 || true
        "$@" -DECODE enc.wad dec.wad </dev/null >dec.out 2>&1 || true
    )
}

# same DIR WHAT: the outputs in DIR equal the reference ones, printed lines
# with CR LF ends (those of the Windows build) read as LF.
same() {
    bad=""
    for file in psx.wad leafs.wad pc.wad pic.png final.wad back.wad enc.wad dec.wad; do
        name=${file%.*}
        if ! cmp -s "$WORK/ref/$file" "$1/$file"; then
            bad="$bad $file"
        fi
        if ! tr -d '\r' <"$1/$name.out" | cmp -s "$WORK/ref/$name.out" -; then
            bad="$bad $name.out"
        fi
    done
    if [ -z "$bad" ]; then
        pass "$2: the eight modes on the sample map give the reference bytes"
    else
        fail "$2: differs from the reference in$bad"
        for name in psx leafs pc pic final back enc dec; do
            echo "---- $1/$name.out" >&2
            cat "$1/$name.out" >&2 || true
        done
    fi
}

# sample DIR FROM: a fresh folder DIR with the sample map and its name files
# as found in FROM.
sample() {
    mkdir -p "$1"
    cp "$2/square.wad" "$2/TEXTURES.txt" "$2/FLATS.txt" "$1/"
}

# manpage FILE WHAT: the page renders without a warning under groff and
# mandoc and holds the sections the tool is documented by.
manpage() {
    case $1 in
    *.gz) gzip -dc "$1" >"$WORK/page.1" ;;
    *) cp "$1" "$WORK/page.1" ;;
    esac
    warnings=$(groff -man -ww -z "$WORK/page.1" 2>&1; mandoc -T lint "$WORK/page.1" 2>&1 || true)
    if [ -n "$warnings" ]; then
        fail "$2: warnings from groff or mandoc:"
        echo "$warnings" >&2
    else
        pass "$2: no warning under groff -man -ww -z and mandoc -T lint"
    fi
    text=$(MANWIDTH=80 man -l "$1" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS \
        EXAMPLES NOTES "SEE ALSO"; do
        if ! printf '%s\n' "$text" | grep -qx "$section"; then
            fail "$2: man -l shows no $section section"
        fi
    done
}

echo "== reference: $HOST/vorlan"
cmake -S . -B "$HOST" -DCMAKE_BUILD_TYPE=Release -DVORLAN_WERROR=ON >/dev/null
cmake --build "$HOST" -j "$JOBS" --target vorlan
sample "$WORK/ref" samples
chain "$WORK/ref" "$ROOT/$HOST/vorlan"
for file in psx.wad leafs.wad pc.wad pic.png final.wad back.wad enc.wad dec.wad; do
    [ -s "$WORK/ref/$file" ] || {
        echo "test-package: the reference run wrote no $file" >&2
        cat "$WORK/ref/${file%.*}.out" >&2
        exit 1
    }
done
# The way back gives the sample map itself.
cmp -s "$WORK/ref/pc.wad" samples/square.wad || fail "reference: -PSX2PC does not give square.wad back"

echo "== cmake --install $HOST --prefix P"
PREFIX=$WORK/prefix
cmake --install "$HOST" --prefix "$PREFIX" >/dev/null
cat >"$WORK/expected-install" <<'EOF'
bin/vorlan
share/bash-completion/completions/vorlan
share/doc/vorlan/FLATS.txt
share/doc/vorlan/LICENSE
share/doc/vorlan/README.md
share/doc/vorlan/TEXTURES.txt
share/doc/vorlan/square.wad
share/man/man1/vorlan.1
EOF
if tree "$PREFIX" | diff "$WORK/expected-install" - >"$WORK/diff"; then
    pass "install: the expected files"
else
    fail "install: other files than expected (< expected, > installed):"
    cat "$WORK/diff" >&2
fi
if readelf -d "$PREFIX/bin/vorlan" | grep -qE 'RPATH|RUNPATH'; then
    fail "install: bin/vorlan keeps a run path into the build tree"
fi
manpage "$PREFIX/share/man/man1/vorlan.1" "install"
# project() is the one source of the version: the man page's title line and
# the changelog must follow it.
grep -q "^\.TH VORLAN 1 [^ ]* \"vorlan $VERSION\"" "$PREFIX/share/man/man1/vorlan.1" ||
    fail "install: the man page's .TH line does not name vorlan $VERSION"
# Run from a folder of its own, with the build tree out of reach of the name.
sample "$WORK/run-install" "$PREFIX/share/doc/vorlan"
chain "$WORK/run-install" "$PREFIX/bin/vorlan"
same "$WORK/run-install" "installed bin/vorlan"

echo "== scripts/package.sh"
sh scripts/package.sh
[ -f "$DEB" ] || { echo "test-package: $DEB was not built" >&2; exit 1; }
[ -f "$ZIP" ] || { echo "test-package: $ZIP was not built" >&2; exit 1; }

echo "== $DEB"
field() {
    dpkg-deb --field "$DEB" "$1"
}
[ "$(field Package)" = vorlan ] || fail "deb: Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "deb: Version is '$(field Version)'"
[ "$(field Architecture)" = amd64 ] || fail "deb: Architecture is '$(field Architecture)'"
[ "$(field Section)" = games ] || fail "deb: Section is '$(field Section)'"
field Depends | grep -q 'libc6 (>=' || fail "deb: Depends has no libc6 from dpkg-shlibdeps: '$(field Depends)'"
field Maintainer | grep -q '<.*@.*>' || fail "deb: Maintainer is '$(field Maintainer)'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "deb: no extended Description"
pass "deb: Package, Version, Architecture, Section, Depends ($(field Depends)), Maintainer, Description"
dpkg-deb --contents "$DEB" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./||' | LC_ALL=C sort \
    >"$WORK/deb-files"
cat >"$WORK/expected-deb" <<'EOF'
usr/games/vorlan
usr/share/bash-completion/completions/vorlan
usr/share/doc/vorlan/FLATS.txt
usr/share/doc/vorlan/LICENSE
usr/share/doc/vorlan/README.md
usr/share/doc/vorlan/TEXTURES.txt
usr/share/doc/vorlan/changelog.gz
usr/share/doc/vorlan/copyright
usr/share/doc/vorlan/square.wad
usr/share/man/man1/vorlan.1.gz
EOF
if diff "$WORK/expected-deb" "$WORK/deb-files" >"$WORK/diff"; then
    pass "deb: dpkg-deb --contents lists the expected files"
else
    fail "deb: other files than expected (< expected, > in the package):"
    cat "$WORK/diff" >&2
fi
if dpkg-deb --contents "$DEB" | awk '{ print $2 }' | grep -qv '^root/root$'; then
    fail "deb: files not owned by root/root"
fi
DEBROOT=$WORK/debroot
dpkg-deb -x "$DEB" "$DEBROOT"
sample "$WORK/run-deb" "$DEBROOT/usr/share/doc/vorlan"
chain "$WORK/run-deb" "$DEBROOT/usr/games/vorlan"
same "$WORK/run-deb" "deb usr/games/vorlan"
manpage "$DEBROOT/usr/share/man/man1/vorlan.1.gz" "deb"
if [ "$(gzip -dc "$DEBROOT/usr/share/doc/vorlan/changelog.gz" | head -n 1 | cut -d' ' -f1-2)" \
    != "vorlan ($VERSION)" ]; then
    fail "deb: changelog.gz does not start with the entry of vorlan ($VERSION)"
fi

# The completion, as bash loads it: defined for vorlan, a mode as the first
# word, WAD files and folders after it.
COMPLETION=$DEBROOT/usr/share/bash-completion/completions/vorlan
mkdir -p "$WORK/comp/maps"
touch "$WORK/comp/a.wad" "$WORK/comp/B.WAD" "$WORK/comp/c.txt" "$WORK/comp/d e.wad" \
    "$WORK/comp/p.png" "$WORK/comp/Q.PNG"
complete_of() {
    # complete_of WORD... : the replies for the last word, sorted, one a line.
    (cd "$WORK/comp" && bash -c '
        source "$0"
        COMP_WORDS=(vorlan "$@")
        COMP_CWORD=$#
        _vorlan
        printf "%s\n" "${COMPREPLY[@]}"' "$COMPLETION" "$@") | LC_ALL=C sort
}
registered=$(bash -c 'source "$0"; complete -p vorlan' "$COMPLETION")
[ "$registered" = "complete -F _vorlan vorlan" ] || fail "completion: complete -p vorlan gives '$registered'"
[ "$(complete_of -E)" = "-ENCODE" ] || fail "completion: -E completes to '$(complete_of -E)'"
[ "$(complete_of -D)" = "$(printf '%s\n' -DECODE -DOOM2FINAL)" ] ||
    fail "completion: -D completes to '$(complete_of -D)'"
[ "$(complete_of '')" = "$(printf '%s\n' --help --version -DECODE -DOOM2FINAL -ENCODE -FINAL2DOOM \
    -LEAFS -PC2PSX -PNG -PSX2PC -TEST)" ] ||
    fail "completion: the first word completes to '$(complete_of '')'"
[ "$(complete_of -TEST a.wad '')" = "-" ] ||
    fail "completion: the MAPOUT of -TEST completes to '$(complete_of -TEST a.wad '')'"
[ -z "$(complete_of --help '')" ] || fail "completion: --help gets a second word"
[ "$(complete_of -ENCODE '')" = "$(printf '%s\n' B.WAD a.wad 'd e.wad' maps)" ] ||
    fail "completion: MAPIN completes to '$(complete_of -ENCODE '')'"
[ "$(complete_of -ENCODE a.wad d)" = "d e.wad" ] ||
    fail "completion: MAPOUT d completes to '$(complete_of -ENCODE a.wad d)'"
[ -z "$(complete_of -ENCODE a.wad b.wad '')" ] || fail "completion: a fourth word gets replies"
[ "$(complete_of -PNG a.wad '')" = "$(printf '%s\n' Q.PNG maps p.png)" ] ||
    fail "completion: the MAPOUT of -PNG completes to '$(complete_of -PNG a.wad '')'"
pass "completion: complete -p vorlan, the modes, then *.wad, *.WAD and folders (*.png, *.PNG for -PNG's MAPOUT)"

echo "== $ZIP"
unzip -Z1 "$ZIP" | LC_ALL=C sort >"$WORK/zip-files"
TOP=vorlan-$VERSION-win64
cat >"$WORK/expected-zip" <<EOF
$TOP/FLATS.txt
$TOP/LICENSE.txt
$TOP/README.txt
$TOP/TEXTURES.txt
$TOP/square.wad
$TOP/vorlan.exe
EOF
if grep -v '/$' "$WORK/zip-files" | diff "$WORK/expected-zip" - >"$WORK/diff"; then
    pass "zip: unzip -l lists the expected files"
else
    fail "zip: other files than expected (< expected, > in the zip):"
    cat "$WORK/diff" >&2
fi
mkdir "$WORK/unzip"
(cd "$WORK/unzip" && unzip -q "$ZIP")
WIN=$WORK/unzip/$TOP
for doc in README.txt LICENSE.txt; do
    # Every line ends in CR LF: no LF without its CR, and the text as in the
    # source tree otherwise.
    case $doc in
    README.txt)
        # The Windows text, then the messages of README.md.
        src=$WORK/README.windows
        { cat "$ROOT/doc/README-windows.txt"; awk '/^### Messages/{p=1} p && /^## /{exit} p' "$ROOT/README.md"; } >"$src"
        ;;
    LICENSE.txt) src=LICENSE ;;
    esac
    if grep -q -e "$(printf '[^\r]$')" -e '^$' "$WIN/$doc" || ! tr -d '\r' <"$WIN/$doc" | cmp -s "$src" -; then
        fail "zip: $doc is not $src with CR LF line ends"
    fi
done
if grep -q -e 'apt ' -e 'apt-get' -e '/usr/games' -e 'sudo' "$WIN/README.txt"; then
    fail "zip: README.txt speaks of Debian's packages and paths"
fi
if x86_64-w64-mingw32-objdump -p "$WIN/vorlan.exe" | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|shell32' >/dev/null; then
    fail "zip: vorlan.exe needs DLLs that Windows does not ship:"
    x86_64-w64-mingw32-objdump -p "$WIN/vorlan.exe" | grep 'DLL Name' >&2
fi
# A wine prefix of our own, as the Windows tests use.
export WINEPREFIX="$WORK/wineprefix"
mkdir "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
"$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1 || {
    cat "$WORK/wineboot.log" >&2
    echo "test-package: wineboot failed" >&2
    exit 1
}
chain "$WIN" "$WINE" "$WIN/vorlan.exe"
same "$WIN" "zip vorlan.exe under wine"

if [ "$failures" -ne 0 ]; then
    echo "test-package: $failures checks failed" >&2
    exit 1
fi
echo "test-package: every check passed"
