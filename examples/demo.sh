#!/bin/sh
# Runs the sample node 2:5020/1 in a fresh directory under the build tree:
# tamreld compiles the nodelist, korvane routes the netmail area, fexo sends
# a file and makes a poll, and the outbound is shown as a sysop would read it.
set -u
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO=$(mkdir -p "$BUILD/demo" && cd "$BUILD/demo" && pwd)
rm -rf "$DEMO"; mkdir -p "$DEMO"
cp -r "$HERE/node/." "$DEMO/"
mkdir -p "$DEMO/outbound" "$DEMO/dynamic"
python3 "$HERE/make_area.py" "$DEMO/netmail" "$DEMO/files"
export DEMO
export KORVANE="$DEMO"   # korvane's and fexo's home: KORVANE.CFG lives here
export TZ=UTC

step() { printf '\n======== %s ========\n' "$*"; }
# The programs speak code page 437, as DOS-era mail software does; the
# terminal gets UTF-8.
run() {
  printf '$ %s\n' "$*"
  "$@" > "$DEMO/console.txt" 2>&1
  rc=$?
  iconv -f CP437 -t UTF-8 < "$DEMO/console.txt"
  echo "(exit code $rc)"
}

step "The netmail area before the run ($DEMO/netmail)"
python3 "$HERE/show_area.py" "$DEMO/netmail"

step "tamreld compiles the nodelist and the override list of net 2:5030"
(cd "$DEMO/nodelist" && run "$BIN/tamreld")

step "korvane routes the netmail area during the event DEMO"
(cd "$DEMO" && run "$BIN/korvane" /EDEMO)

step "korvane asks the nodelist about the hub 2:5020/100"
(cd "$DEMO" && run "$BIN/korvane" /#2:5020/100)

step "fexo sends a file to 2:5020/100 and makes a crash poll of 2:5020/2"
echo "A file sent with fexo." > "$DEMO/files/HELLO.TXT"
(cd "$DEMO" && run "$BIN/fexo" send "$DEMO/files/HELLO.TXT" 2:5020/100)
(cd "$DEMO" && run "$BIN/fexo" poll 2:5020/2 -c)

step "The netmail area after the run"
python3 "$HERE/show_area.py" "$DEMO/netmail"

step "Generated messages in the dynamic base (bounces, receipts)"
python3 "$HERE/show_area.py" "$DEMO/dynamic"

step "The outbound ($DEMO/outbound)"
python3 "$HERE/show_outbound.py" "$DEMO/outbound" 2

step "korvane's traffic log (one block per packed message)"
tr -d '\r' < "$DEMO/traffic.log" 2>/dev/null

step "korvane's log"
cat "$DEMO/korvane.log" 2>/dev/null | tr -d '\r'
echo
