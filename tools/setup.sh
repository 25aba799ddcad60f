#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root. Safe to run again:
# it only installs what is missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake make g++ clang libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
      g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
      libgtest-dev libbenchmark-dev zlib1g-dev zip unzip libarchive-tools python3 xvfb xauth imagemagick
      osslsigncode openssl wine wine32:i386 wine64)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done
# The cross compilers are reached through alternatives links; mend a broken group.
for tool in i686-w64-mingw32-gcc i686-w64-mingw32-g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
  if have_pkg g++-mingw-w64-i686 && ! command -v "$tool" >/dev/null; then
    update-alternatives --auto "$tool" >/dev/null 2>&1 || true
  fi
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "setup: missing packages: ${need[*]} (run as root to install them)" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
