#!/usr/bin/env bash
# Fetches the sources that make-sfx.exe links, once, into DIR (build/deps): Debian's
# libdeflate and xz-utils source packages at the versions pinned below, unpacked with
# Debian's patches. They are compiled for mingw-w64 by cmake/builder_win.cmake. apt-get
# source runs with a list of its own (deb-src lines made from the release's deb entries),
# so the machine's apt configuration is left as it is. zlib for mingw is Debian's binary
# package libz-mingw-w64-dev (tools/setup.sh).
#   libdeflate 1.14-1           MIT (build/deps/libdeflate-1.14/COPYING)
#   xz-utils 5.4.1-1+deb12u1    liblzma is public domain (build/deps/xz-utils-5.4.1/COPYING)
set -euo pipefail

DIR=$(realpath -m "${1:-build/deps}")
PINNED=("libdeflate=1.14-1" "xz-utils=5.4.1-1+deb12u1")
WANTED=("libdeflate-1.14/lib/deflate_compress.c" "xz-utils-5.4.1/src/liblzma/api/lzma.h")

missing=0
for f in "${WANTED[@]}"; do [ -f "$DIR/src/$f" ] || missing=1; done
[ "$missing" = 0 ] && exit 0

mkdir -p "$DIR/apt/lists/partial" "$DIR/apt/cache/archives/partial" "$DIR/src"
# The release's own suites (a security suite's mirror need not serve the sources it lists).
: > "$DIR/apt/sources.list"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >> "$DIR/apt/sources.list"
apt_private() {
  apt-get -o Dir::Etc::SourceList="$DIR/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$DIR/apt/lists" -o Dir::Cache="$DIR/apt/cache" \
    -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root -qq "$@"
}
echo "win-deps: fetching ${PINNED[*]} (source packages) into $DIR/src"
apt_private update
(cd "$DIR/src" && apt_private source "${PINNED[@]}" >/dev/null)
for f in "${WANTED[@]}"; do
  [ -f "$DIR/src/$f" ] || { echo "win-deps: $DIR/src/$f is missing after the fetch" >&2; exit 1; }
done
