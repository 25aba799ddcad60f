#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus for a bounded time; any crash fails the test.
# Usage: run_fuzz.sh TARGET CORPUS SECONDS
set -eu
target=$(realpath "$1") corpus=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus"/. "$work"/ 2>/dev/null || true
cd "$work"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work"
