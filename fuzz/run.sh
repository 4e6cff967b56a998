#!/bin/sh
# Runs every libFuzzer target of a KV_FUZZ build for a bounded time and
# prints executions and findings per target. The saved corpus of a target
# seeds its run; new inputs go to <build>/fuzz-corpus/<target>, and inputs
# that fail a target to <build>/fuzz-findings/<target>/. A finding belongs
# in fuzz/corpus/<target>/ only once its fault is fixed.
# Usage: fuzz/run.sh <build dir> [seconds per target]
build=${1:?build directory}
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
status=0
summary=""
for target in msg jam nodelist config route kludge unpack; do
  binary="$build/bin/fuzz_$target"
  work="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  log="$build/fuzz-$target.log"
  mkdir -p "$work" "$findings"
  dict=""
  [ -f "$source_dir/fuzz/dict/$target.dict" ] && dict="-dict=$source_dir/fuzz/dict/$target.dict"
  before=$(find "$findings" -type f | wc -l)
  echo "fuzz_$target: $seconds s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" $dict \
    "$work" "$source_dir/fuzz/corpus/$target" >"$log" 2>&1
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(($(find "$findings" -type f | wc -l) - before))
  [ "$found" -eq 0 ] || status=1
  line="fuzz_$target: ${executions:-?} executions, $found findings"
  echo "$line"
  summary="$summary$line
"
done
echo
printf "%s" "$summary"
exit $status
