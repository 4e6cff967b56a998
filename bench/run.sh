#!/bin/sh
# Speed and memory of korvane on generated nodes, against crashmail and
# against two floors (bench/floor.c) on the same data.
#   sh bench/run.sh [BUILD]
# env: MESSAGES (10000), RUNS (5), SIZES ("1000 30000 100000"),
#      OUTBOUND_MESSAGES (2000), OUTBOUND_FILES (20000), FEXO_FILES (50000),
#      HUB_MESSAGES (10000), BATCH (300),
#      AREA_SIZES ("30000 100000"), AREA_BODY (400),
#      RSS_OUTBOUND_FILES (50000)
# The big figures take minutes and gigabytes: AREA_SIZES="30000 1000000"
# (one area of a million messages, about 1 GB) and RSS_OUTBOUND_FILES=200000.
# korvane runs as beside a mailer: a task number, so busy flags are taken,
# and the log level the sample node ships with. Runs of the programs
# alternate on fresh copies of the same synced data; ratios are medians of
# the per-run ratios.
# The first node has 600 destinations and no Kill/Sent, its crashmail logs
# at LOGLEVEL 3 (a few lines a run). The hub node is the realistic one:
# HUB_MESSAGES messages to nodes drawn at random from the whole
# 25,000-node nodelist, 49% with Kill/Sent; its crashmail logs a line per
# message as korvane does (LOGLEVEL 4) and deletes what korvane deletes
# (ALLOWKILLSENT). Against it the batch floor (floor -b BATCH) leaves the
# same end state with one busy flag and one packet open per packet per
# batch and the log open for the run. The hub's lines give wall and cpu
# ratios, system calls per message (strace -c -f), the time per message in
# one area at each of AREA_SIZES, and peak memory at the largest area and
# with RSS_OUTBOUND_FILES files in the outbound.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
BIN="$BUILD/bin"
HERE=$(cd "$(dirname "$0")" && pwd)
WORK="$BUILD/bench"
MESSAGES=${MESSAGES:-10000}
HUB_MESSAGES=${HUB_MESSAGES:-10000}
BATCH=${BATCH:-300}
AREA_SIZES=${AREA_SIZES:-"30000 100000"}
AREA_BODY=${AREA_BODY:-400}
RSS_OUTBOUND_FILES=${RSS_OUTBOUND_FILES:-50000}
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

# setup DIR MESSAGES [DESTINATIONS KILLSENT_PERCENT MAX_BODY]: a node with
# nodelist, compiled index and both configurations.
setup() {
  dir=$1
  rm -rf "$dir"; mkdir -p "$dir"
  python3 "$HERE/gen.py" "$dir/src" "$2" 25000 "${3:-600}" "${4:-0}" "${5:-4096}"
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
# for korvane (k), crashmail (c), the floor (f) and the batch floor (b);
# all four by default. CRASHMAIL_LOG (LOGLEVEL 3) and CRASHMAIL_EXTRA
# shape crashmail's prefs.
prepare() {
  dir=$1
  for who in k c f b; do
    rm -rf "$dir/$who"; mkdir -p "$dir/$who/outbound" "$dir/$who/tmp" "$dir/$who/packets"
  done
  for who in ${2:-k c f b}; do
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
LOGLEVEL ${CRASHMAIL_LOG:-3}
${CRASHMAIL_EXTRA:-}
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
run_batch_floor() { "$FLOOR" -b "$BATCH" "$1/b/netmail" "$1/b/outbound" "$1/b/floor.log"; }
# measured FILE CMD...: CMD's wall, user + system seconds and peak KB into FILE.
measured() {
  out=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>&1 || true
  awk '{print $1, $2 + $3, $4}' "$out" > "$out.t" && mv "$out.t" "$out"
}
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

# The hub node.
hub="$WORK/hub$HUB_MESSAGES"
echo "Generating the hub node: $HUB_MESSAGES messages to random nodes, 49% Kill/Sent ..."
setup "$hub" "$HUB_MESSAGES" 0 49
: > "$WORK/hw.ratios"; : > "$WORK/hc.ratios"; : > "$WORK/hb.ratios"
export CRASHMAIL_LOG=4 CRASHMAIL_EXTRA=ALLOWKILLSENT
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  prepare "$hub"; sync
  case $((i % 3)) in
    1) order="k c b" ;;
    2) order="c b k" ;;
    *) order="b k c" ;;
  esac
  for who in $order; do
    case $who in
      k) measured "$WORK/hub.k" env KORVANE="$hub/k" "$BIN/korvane" "/C$hub/k/KORVANE.CFG" ;;
      c) measured "$WORK/hub.c" crashmail SETTINGS "$hub/c/crashmail.prefs" SCAN ;;
      b) measured "$WORK/hub.b" "$FLOOR" -b "$BATCH" "$hub/b/netmail" "$hub/b/outbound" \
           "$hub/b/floor.log" ;;
    esac
  done
  read -r kw kc km < "$WORK/hub.k"; read -r cw cc cm < "$WORK/hub.c"; read -r bw bc bm < "$WORK/hub.b"
  div "$kw" "$cw" >> "$WORK/hw.ratios"
  div "$kc" "$cc" >> "$WORK/hc.ratios"
  div "$kw" "$bw" >> "$WORK/hb.ratios"
  printf 'hub run %d: wall/cpu korvane %.3f/%.3f s, crashmail %.3f/%.3f s, batch floor %.3f/%.3f s\n' \
    $i "$kw" "$kc" "$cw" "$cc" "$bw" "$bc"
done
echo "hub: korvane left $(ls "$hub/k/netmail" | wc -l) messages, crashmail $(ls "$hub/c/netmail" | wc -l)," \
     "the batch floor $(ls "$hub/b/netmail" | wc -l); peak memory korvane $km KB, crashmail $cm KB"
prepare "$hub" k; sync
strace -f -c -o "$WORK/hub.strace" env KORVANE="$hub/k" "$BIN/korvane" "/C$hub/k/KORVANE.CFG" \
  >/dev/null 2>&1 || true
calls=$(awk '$NF == "total" {print $4}' "$WORK/hub.strace")
prepare "$hub" b; sync
strace -f -c -o "$WORK/floor.strace" "$FLOOR" -b "$BATCH" "$hub/b/netmail" "$hub/b/outbound" \
  "$hub/b/floor.log" >/dev/null 2>&1 || true
fcalls=$(awk '$NF == "total" {print $4}' "$WORK/floor.strace")
unset CRASHMAIL_LOG CRASHMAIL_EXTRA

# One area of each of AREA_SIZES messages (600 destinations, short bodies).
first_us=""; last_us=""; last_n=""; last_kb=""
for n in $AREA_SIZES; do
  d="$WORK/area$n"
  echo "Generating one area of $n messages ..."
  setup "$d" "$n" 600 0 "$AREA_BODY"
  prepare "$d" k; sync
  measured "$WORK/area.k" env KORVANE="$d/k" "$BIN/korvane" "/C$d/k/KORVANE.CFG"
  read -r aw ac akb < "$WORK/area.k"
  packed=$(grep -c ' Packed ' "$d/k/korvane.log" || true)
  us=$(awk "BEGIN {print $aw * 1000000 / $n}")
  printf 'area of %d messages: %d packed, %.3f s, %.0f us per message, peak memory %d KB\n' \
    "$n" "$packed" "$aw" "$us" "$akb"
  [ -z "$first_us" ] && first_us=$us && first_n=$n
  last_us=$us; last_n=$n; last_kb=$akb
  rm -rf "$d"
done

# Peak memory with RSS_OUTBOUND_FILES unrelated files in the outbound.
od="$WORK/o$OUTBOUND_MESSAGES"
prepare "$od" k
unrelated "$od/k/outbound" "$RSS_OUTBOUND_FILES"; sync
measured "$WORK/orss.k" env KORVANE="$od/k" "$BIN/korvane" "/C$od/k/KORVANE.CFG"
read -r ow oc okb < "$WORK/orss.k"

echo "hub node, $HUB_MESSAGES messages:"
printf '  korvane/crashmail wall %.2f (target <= 0.40)\n' "$(median < "$WORK/hw.ratios")"
printf '  korvane/crashmail cpu %.2f (target <= 0.20)\n' "$(median < "$WORK/hc.ratios")"
printf '  korvane/batch floor wall %.2f (target <= 1.3)\n' "$(median < "$WORK/hb.ratios")"
printf '  system calls per message: korvane %.1f (target <= 12), batch floor %.1f\n' \
  "$(div "$calls" "$HUB_MESSAGES")" "$(div "$fcalls" "$HUB_MESSAGES")"
printf 'per-message time, %d/%d messages in one area: %.2f (target <= 1.2)\n' \
  "$last_n" "$first_n" "$(div "$last_us" "$first_us")"
printf 'peak memory: %d KB at %d messages in one area, %d KB with %d outbound files (target < 8192)\n' \
  "$last_kb" "$last_n" "$okb" "$RSS_OUTBOUND_FILES"
