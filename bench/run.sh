#!/bin/sh
# Speed and memory of korvane on a realistic generated node, against
# crashmail and against the protocol floor (bench/floor.c) on the same data.
#   sh bench/run.sh [BUILD]
# env: MESSAGES (10000), RUNS (5), SIZES ("1000 30000 100000"),
#      OUTBOUND_MESSAGES (2000), OUTBOUND_FILES (20000), FEXO_FILES (50000)
# korvane runs as beside a mailer: a task number, so busy flags are taken,
# and the log level the sample node ships with. Runs of the programs
# alternate on fresh copies of the same synced data; ratios are medians of
# the per-run ratios. The last two lines are korvane/crashmail and
# korvane/floor.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
BIN="$BUILD/bin"
HERE=$(cd "$(dirname "$0")" && pwd)
WORK="$BUILD/bench"
MESSAGES=${MESSAGES:-10000}
RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 30000 100000"}
OUTBOUND_MESSAGES=${OUTBOUND_MESSAGES:-2000}
OUTBOUND_FILES=${OUTBOUND_FILES:-20000}
FEXO_FILES=${FEXO_FILES:-50000}
command -v crashmail >/dev/null || { echo "crashmail is not installed"; exit 1; }
mkdir -p "$WORK"
FLOOR="$WORK/floor"
${CC:-cc} -O2 -o "$FLOOR" "$HERE/floor.c"

now() { date +%s.%N; }
elapsed() { awk "BEGIN {print $2 - $1}"; }
div() { awk "BEGIN {print $1 / $2}"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# peak_kb DIR: korvane's peak resident memory in KB on the node in DIR.
peak_kb() {
  /usr/bin/time -f "%M" -o "$1/k.mem" env KORVANE="$1/k" "$BIN/korvane" "/C$1/k/KORVANE.CFG" \
    >/dev/null 2>&1 || true
  cat "$1/k.mem"
}

# setup DIR MESSAGES: a node with nodelist, compiled index and both configurations.
setup() {
  dir=$1
  rm -rf "$dir"; mkdir -p "$dir"
  python3 "$HERE/gen.py" "$dir/src" "$2" 25000 600
  mkdir -p "$dir/nodelist"
  cp "$dir/src/nodelist/nodelist.001" "$dir/nodelist/"
  cat > "$dir/nodelist/Tamrel.cfg" <<CFG
BASEDIR $dir/nodelist
NODELIST nodelist.999
CFG
  (cd "$dir/nodelist" && "$BIN/tamreld" -F >/dev/null)
  echo "nodelist.001 2" > "$dir/nodelist/cmnodelist.prefs"
  (cd "$dir/nodelist" && crashlist "$dir/nodelist" >/dev/null)
  cat > "$dir/route.cfg" <<CFG
ROUTENORMAL 2:5020/100 2:*
CFG
}

# prepare DIR [WHO]: fresh copies of the netmail area and empty outbounds
# for korvane (k), crashmail (c) and the floor (f); all three by default.
prepare() {
  dir=$1
  for who in k c f; do
    rm -rf "$dir/$who"; mkdir -p "$dir/$who/outbound" "$dir/$who/tmp" "$dir/$who/packets"
  done
  for who in ${2:-k c f}; do
    cp -r "$dir/src/netmail" "$dir/$who/netmail"
  done
  cat > "$dir/k/KORVANE.CFG" <<CFG
[MAIN]
ADDRESS = 2:5020/1
NETMAIL = FIDO,$dir/k/netmail
OUTBOUND = $dir/k/outbound
NODELIST = $dir/nodelist
ROUTE = $dir/route.cfg
LOGFILE = $dir/k/korvane.log
DYNAMICPATH = $dir/k/dynamic
TASKNUMBER = 1
CHECKLISTED = *
CFG
  cat > "$dir/c/crashmail.prefs" <<CFG
LOGFILE "$dir/c/crashmail.log"
LOGLEVEL 3
DUPEMODE IGNORE
OUTBOUND "$dir/c/outbound"
CREATEPKTDIR "$dir/c/tmp"
PACKETDIR "$dir/c/packets"
STATSFILE "$dir/c/crashmail.stats"
AKA 2:5020/1
NETMAIL "NETMAIL" 2:5020/1 MSG "$dir/c/netmail"
NODELIST "$dir/nodelist" CMNL
ROUTE "2:*/*.*" "2:5020/100.0" 2:5020/1
BOUNCE "2:*/*.*"
CFG
}

# unrelated DIR COUNT: COUNT flow files of other nodes in DIR.
unrelated() {
  python3 - "$1" "$2" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(d, "%08x.flo" % (0x20000000 + i)), "w").close()
PY
}

run_korvane() { KORVANE="$1/k" "$BIN/korvane" "/C$1/k/KORVANE.CFG" >/dev/null 2>&1 || true; }
run_crashmail() { crashmail SETTINGS "$1/c/crashmail.prefs" SCAN >/dev/null 2>&1 || true; }
run_floor() { "$FLOOR" "$1/f/netmail" "$1/f/outbound" "$1/f/floor.log"; }
timed() {
  t0=$(now); "$@"; t1=$(now)
  elapsed "$t0" "$t1"
}

main_dir="$WORK/n$MESSAGES"
echo "Generating $MESSAGES messages ..."
setup "$main_dir" "$MESSAGES"
: > "$WORK/kc.ratios"; : > "$WORK/kf.ratios"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  prepare "$main_dir"; sync
  case $((i % 3)) in
    1) order="k c f" ;;
    2) order="c f k" ;;
    *) order="f k c" ;;
  esac
  for who in $order; do
    case $who in
      k) tk=$(timed run_korvane "$main_dir") ;;
      c) tc=$(timed run_crashmail "$main_dir") ;;
      f) tf=$(timed run_floor "$main_dir") ;;
    esac
  done
  div "$tk" "$tc" >> "$WORK/kc.ratios"
  div "$tk" "$tf" >> "$WORK/kf.ratios"
  printf 'run %d: korvane %.3f s, crashmail %.3f s, floor %.3f s\n' $i "$tk" "$tc" "$tf"
done
echo "korvane packets: $(find "$main_dir/k/outbound" -type f | wc -l) files," \
     "crashmail packets: $(find "$main_dir/c/outbound" -type f | wc -l) files"

prepare "$main_dir" k
echo "peak memory at $MESSAGES messages: korvane $(peak_kb "$main_dir") KB"
t_30000=""; t_100000=""
for n in $SIZES; do
  d="$WORK/n$n"; setup "$d" "$n"; prepare "$d" k
  echo "peak memory at $n messages: korvane $(peak_kb "$d") KB"
  prepare "$d" k; sync
  t=$(timed run_korvane "$d")
  printf 'time at %d messages: korvane %.3f s\n' "$n" "$t"
  case $n in
    30000) t_30000=$t ;;
    100000) t_100000=$t ;;
  esac
done
if [ -n "$t_30000" ] && [ -n "$t_100000" ]; then
  printf 'ratio 100000/30000 messages %.2f (target <= 3.5)\n' "$(div "$t_100000" "$t_30000")"
fi

# The outbound's size: the same messages with an empty outbound and with
# unrelated flow files in it.
od="$WORK/o$OUTBOUND_MESSAGES"
setup "$od" "$OUTBOUND_MESSAGES"
: > "$WORK/o.ratios"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  for filled in $( [ $((i % 2)) -eq 1 ] && echo "0 1" || echo "1 0"); do
    prepare "$od" k
    [ "$filled" = 1 ] && unrelated "$od/k/outbound" "$OUTBOUND_FILES"
    sync
    t=$(timed run_korvane "$od")
    if [ "$filled" = 1 ]; then tfull=$t; else tempty=$t; fi
  done
  div "$tfull" "$tempty" >> "$WORK/o.ratios"
  printf 'outbound run %d: %d messages, empty %.3f s, %d flow files %.3f s\n' $i \
    "$OUTBOUND_MESSAGES" "$tempty" "$OUTBOUND_FILES" "$tfull"
done
printf 'ratio %d-file outbound/empty outbound %.2f (target <= 1.3)\n' "$OUTBOUND_FILES" \
  "$(median < "$WORK/o.ratios")"

# fexo with 15 addresses against a large outbound.
fx="$WORK/fexo"
rm -rf "$fx"; mkdir -p "$fx/out"
printf '[MAIN]\r\nADDRESS = 2:5020/1\r\nOUTBOUND = %s/out\r\nTASKNUMBER = 1\r\n' "$fx" > "$fx/korvane.cfg"
unrelated "$fx/out" "$FEXO_FILES"; sync
addresses=$(seq 1 15 | sed 's|^|5020/|' | tr '\n' ' ')
: > "$WORK/x.times"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  rm -f "$fx"/out/139c*
  # shellcheck disable=SC2086
  timed sh -c "KORVANE='$fx' '$BIN/fexo' poll $addresses >/dev/null" >> "$WORK/x.times"
done
printf 'fexo poll of 15 nodes against %d files: %.3f s (target <= 0.1)\n' "$FEXO_FILES" \
  "$(median < "$WORK/x.times")"

: > "$WORK/t.times"; : > "$WORK/l.times"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  timed sh -c "cd '$main_dir/nodelist' && '$BIN/tamreld' -F >/dev/null" >> "$WORK/t.times"
  timed sh -c "cd '$main_dir/nodelist' && crashlist '$main_dir/nodelist' >/dev/null" >> "$WORK/l.times"
done
t=$(median < "$WORK/t.times"); l=$(median < "$WORK/l.times")
printf 'nodelist: tamreld %.4f s, crashlist %.4f s, ratio %.2f (target <= 0.5)\n' "$t" "$l" \
  "$(div "$t" "$l")"

printf 'korvane/crashmail %.2f (target <= 0.25)\n' "$(median < "$WORK/kc.ratios")"
printf 'korvane/floor %.2f (target <= 2.0)\n' "$(median < "$WORK/kf.ratios")"
