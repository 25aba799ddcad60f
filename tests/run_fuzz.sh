#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus for a bounded time; any crash fails the test.
# The fuzzer's progress lines go to a log; what is printed is its report: the final
# figures when it passes, and on a failure the failure's own lines first (a CI excerpt
# shows the start of a failing test's output), then the input that caused it.
# Usage: run_fuzz.sh TARGET CORPUS SECONDS
set -u
target=$(realpath "$1") corpus=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp -r "$corpus"/. "$work/corpus"/ 2>/dev/null || true
cd "$work"
"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1
status=$?
if [ $status -eq 0 ]; then
  grep -E '^(Done|stat::)' "$work/log"
  exit 0
fi
echo "fuzz target failed with status $status; its report:"
# The report starts at the first line libFuzzer or a sanitizer writes about the failure.
sed -n '/ERROR\|ALARM\|deadly signal\|out-of-memory\|Timeout\|leak\|runtime error\|abort/,$p' \
  "$work/log" | grep -v '^#[0-9]' | head -120
for input in crash-* timeout-* leak-* oom-* slow-unit-*; do
  [ -e "$input" ] || continue
  echo "input $input (base64):"
  base64 -w 0 "$input"; echo
done
echo "last lines of the log:"
tail -n 15 "$work/log"
exit $status
