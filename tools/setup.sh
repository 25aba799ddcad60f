#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root. Safe to run again:
# it only installs what is missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake make g++ clang libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
      g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
      libgtest-dev libbenchmark-dev zlib1g-dev liblzma-dev libdeflate-dev time zip unzip p7zip-full 7zip python3-py7zr libarchive-tools python3 xvfb xauth imagemagick
      osslsigncode openssl libssl-dev icoutils python3-pefile wine wine32:i386 wine64 qemu-user)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done
# The cross compilers are reached through alternatives links; mend a broken group.
for tool in i686-w64-mingw32-gcc i686-w64-mingw32-g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
  if have_pkg g++-mingw-w64-i686 && ! command -v "$tool" >/dev/null; then
    update-alternatives --auto "$tool" >/dev/null 2>&1 || true
  fi
done

# Another installer (an unattended upgrade, say) may hold the package lock: wait for it,
# but not forever. apt-get fails at once on a held lock; the loop retries it.
LOCK_WAIT=600
LOCK_STEP=10
with_lock_wait() {
  local waited=0 out
  until out=$("$@" 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ "$waited" -ge "$LOCK_WAIT" ]; then
      echo "$out" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "setup: another installer holds the package lock; waiting up to $LOCK_WAIT s" >&2
    sleep "$LOCK_STEP"
    waited=$((waited + LOCK_STEP))
  done
}

install_missing() {
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages: ${need[*]} (run as root to install them)" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${need[*]}"
  with_lock_wait apt-get update -qq
  with_lock_wait apt-get install -y -qq --no-install-recommends "${need[@]}"
}

# Which stubs Wine runs here, and the Wine prefix the tests share, prepared once: its first
# boot takes a minute or more, better spent here with a message than inside a test. Where the
# kernel runs no 32-bit code, the 32-bit suite's emulated prefix too (qemu-user; minutes).
# A Wine that cannot run is reported, not fatal: only the Wine tests need it.
check_wine() {
  python3 - <<'PYTHON' || echo "setup: the Wine tests will fail until this is mended" >&2
import sys
sys.path.insert(0, "tests/wine")
import winetest as wt
try:
    print("setup: " + wt.prepare_for_setup())
except Exception as error:
    print("setup: Wine cannot run the stubs here: %s" % error, file=sys.stderr)
    sys.exit(1)
PYTHON
}

[ ${#need[@]} -eq 0 ] || install_missing
check_wine
