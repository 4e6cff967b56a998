#!/bin/sh
# Speed and memory of korvane against crashmail on the same generated node.
#   sh bench/run.sh [BUILD] ; env: MESSAGES (10000), RUNS (5), SIZES ("1000 30000")
# Both log at their minimal level (korvane LOGLEVEL 1, crashmail LOGLEVEL 1).
# Prints per-run times, the median ratios korvane/crashmail and korvane/cat,
# peak memory at each size, and tamreld against crashlist.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
BIN="$BUILD/bin"
HERE=$(cd "$(dirname "$0")" && pwd)
WORK="$BUILD/bench"
MESSAGES=${MESSAGES:-10000}
RUNS=${RUNS:-5}
SIZES=${SIZES:-"1000 30000"}
command -v crashmail >/dev/null || { echo "crashmail is not installed"; exit 1; }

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

# prepare DIR: fresh copies of the netmail area and empty outbounds for both.
prepare() {
  dir=$1
  for who in k c; do
    rm -rf "$dir/$who"; mkdir -p "$dir/$who/outbound" "$dir/$who/tmp" "$dir/$who/packets"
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
TASKNUMBER = 0
LOGLEVEL = 1
CHECKLISTED = *
CFG
  cat > "$dir/c/crashmail.prefs" <<CFG
LOGFILE "$dir/c/crashmail.log"
LOGLEVEL 1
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

run_korvane() { KORVANE="$1/k" "$BIN/korvane" "/C$1/k/KORVANE.CFG" >/dev/null 2>&1 || true; }
run_crashmail() { crashmail SETTINGS "$1/c/crashmail.prefs" SCAN >/dev/null 2>&1 || true; }

main_dir="$WORK/n$MESSAGES"
echo "Generating $MESSAGES messages ..."
setup "$main_dir" "$MESSAGES"
: > "$WORK/k.times"; : > "$WORK/c.times"; : > "$WORK/cat.times"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  prepare "$main_dir"; sync
  t0=$(now); cat "$main_dir"/k/netmail/* > "$main_dir/cat.out"; t1=$(now)
  elapsed "$t0" "$t1" >> "$WORK/cat.times"
  if [ $((i % 2)) -eq 1 ]; then order="k c"; else order="c k"; fi
  for who in $order; do
    t0=$(now)
    if [ "$who" = k ]; then run_korvane "$main_dir"; else run_crashmail "$main_dir"; fi
    t1=$(now)
    elapsed "$t0" "$t1" >> "$WORK/$who.times"
  done
  printf 'run %d: korvane %.3f s, crashmail %.3f s, cat %.3f s\n' $i \
    "$(tail -1 "$WORK/k.times")" "$(tail -1 "$WORK/c.times")" "$(tail -1 "$WORK/cat.times")"
done
k=$(median < "$WORK/k.times"); c=$(median < "$WORK/c.times"); f=$(median < "$WORK/cat.times")
echo "korvane packets: $(find "$main_dir/k/outbound" -type f | wc -l) files," \
     "crashmail packets: $(find "$main_dir/c/outbound" -type f | wc -l) files"
printf 'median: korvane %.3f s, crashmail %.3f s, cat %.3f s\n' "$k" "$c" "$f"
printf 'ratio korvane/crashmail %.2f (target <= 0.5), korvane/cat %.2f (target <= 5)\n' \
  "$(div "$k" "$c")" "$(div "$k" "$f")"

prepare "$main_dir"
echo "peak memory at $MESSAGES messages: korvane $(peak_kb "$main_dir") KB"
for n in $SIZES; do
  d="$WORK/n$n"; setup "$d" "$n"; prepare "$d"
  echo "peak memory at $n messages: korvane $(peak_kb "$d") KB"
done

: > "$WORK/t.times"; : > "$WORK/l.times"
i=0
while [ $i -lt "$RUNS" ]; do
  i=$((i + 1))
  t0=$(now); (cd "$main_dir/nodelist" && "$BIN/tamreld" -F >/dev/null); t1=$(now)
  elapsed "$t0" "$t1" >> "$WORK/t.times"
  t0=$(now); (cd "$main_dir/nodelist" && crashlist "$main_dir/nodelist" >/dev/null); t1=$(now)
  elapsed "$t0" "$t1" >> "$WORK/l.times"
done
t=$(median < "$WORK/t.times"); l=$(median < "$WORK/l.times")
printf 'nodelist: tamreld %.4f s, crashlist %.4f s, ratio %.2f (target <= 0.5)\n' "$t" "$l" \
  "$(div "$t" "$l")"
