#!/bin/sh
# A sysop's walk-through of the sample node 2:5020/1, run in a fresh
# directory under the build tree: tamreld compiles the nodelist, korvane
# routes the netmail area, fexo attaches a file and makes a poll, and the
# area, the outbound and the logs are shown as a sysop would read them.
# Each step says what it did; a program that ends with another exit code
# than the step expects makes the demo fail.
set -u
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO=$(mkdir -p "$BUILD/demo" && cd "$BUILD/demo" && pwd)
rm -rf "$DEMO"; mkdir -p "$DEMO"
cp -r "$HERE/node/." "$DEMO/"
mkdir -p "$DEMO/outbound" "$DEMO/dynamic"
python3 "$HERE/make_area.py" "$DEMO/netmail" "$DEMO/files" || exit 1
export DEMO
export KORVANE="$DEMO"   # korvane's and fexo's home: KORVANE.CFG lives here
# The time zone is the system's (or TZ, when set): Via lines carry UTC either way.
failed=0

step() { printf '\n======== %s ========\n' "$*"; }
# Sentences of the walk-through, wrapped as a terminal shows them.
say() { printf '%s\n' "$*" | fold -s -w 78 | sed 's/ *$//'; }

# run CODE COMMAND...: runs the command as a sysop would type it; the
# programs recode their console themselves on a UTF-8 locale.
run() {
  want=$1
  shift
  printf '$ %s\n' "$*"
  "$@"
  rc=$?
  echo "(exit code $rc)"
  if [ "$rc" != "$want" ]; then
    echo "demo: expected exit code $want" >&2
    failed=1
  fi
}

step "The node"
say "This is node 2:5020/1, copied from examples/node into $DEMO." \
    "KORVANE.CFG and ROUTE.CFG are in the home directory, which the" \
    "environment variable KORVANE names; Tamrel.cfg and the nodelist are in" \
    "nodelist/. Netmail waits in netmail/, a *.MSG area:"
echo
python3 "$HERE/show_area.py" "$DEMO/netmail"

step "1. tamreld compiles the nodelist"
say "After each nodelist update the sysop runs tamreld in the nodelist directory." \
    "It reads Tamrel.cfg, takes the newest NODELIST.nnn and the fresher list of" \
    "net 2:5030, and writes the index that korvane reads."
echo
(cd "$DEMO/nodelist" && run 0 "$BIN/tamreld")
echo
say "The index files, in lower case:"
(cd "$DEMO/nodelist" && ls -l nodef.kvn nodex.kvn | awk '{print "    " $5 " bytes  " $NF}')
echo
say "Run again, tamreld finds the index current and ends with exit code 1." \
    "That is no failure, so a batch file must not write 'tamreld && korvane'" \
    "(korvane would never run): test for 1 or less."
echo
(cd "$DEMO/nodelist" && run 1 "$BIN/tamreld")

step "2. korvane routes the netmail area"
say "korvane reads KORVANE.CFG, the index and ROUTE.CFG. /EDEMO makes DEMO the" \
    "current event, whose rules send net 2:5030 crash and poll the hub." \
    "Each message is routed and packed into the packet of its next hop; the" \
    "unlisted destination is bounced and the audit request answered, and those" \
    "generated messages are packed in the same run."
echo
(cd "$DEMO" && run 0 "$BIN/korvane" /EDEMO)

step "3. korvane asks the nodelist about the hub"
say "/# shows what the index says of a node and how the route file routes it;" \
    "no mail moves."
echo
(cd "$DEMO" && run 0 "$BIN/korvane" /#2:5020/100)

step "4. fexo attaches a file and makes a poll"
say "fexo reads the same KORVANE.CFG. It attaches HELLO.TXT to the hub (a line" \
    "in the hub's flow file) and makes a crash poll of 2:5020/2 (an empty .clo)."
echo
echo "A file sent with fexo." > "$DEMO/files/HELLO.TXT"
(cd "$DEMO" && run 0 "$BIN/fexo" send "$DEMO/files/HELLO.TXT" 2:5020/100)
echo
(cd "$DEMO" && run 0 "$BIN/fexo" poll 2:5020/2 -c)

step "5. The netmail area after the run"
say "Local mail is marked Sent; transit mail with Kill (KILLINTRANSIT = Yes) and" \
    "the file attach with Kill/Sent are gone from the area."
echo
python3 "$HERE/show_area.py" "$DEMO/netmail"

step "6. The dynamic message base"
say "Generated messages wait here only while their next hop is busy; this run" \
    "packed them at once."
echo
python3 "$HERE/show_area.py" "$DEMO/dynamic"

step "7. The outbound, as binkd will send it"
say "Packets (.?ut), flow files (.?lo) and request files (.req), named by net" \
    "and node in hexadecimal and all in lower case, so that binkd finds them." \
    "The Via line that korvane adds to each packed message is stamped in UTC," \
    "whatever the local time zone ($(date +%Z) here):"
echo
python3 "$HERE/show_outbound.py" "$DEMO/outbound" 2

step "8. The traffic log (one block per packed message)"
tr -d '\r' < "$DEMO/traffic.log" 2>/dev/null

step "9. korvane's log"
tr -d '\r' < "$DEMO/korvane.log" 2>/dev/null

step "What next"
say "On a real node: 'make deb' builds a Debian package that keeps the" \
    "configuration in /etc/ftn and the run state in /var/lib/ftn and runs korvane" \
    "from a systemd timer beside binkd; 'make install' puts the programs, the" \
    "manual pages (man korvane, man korvane.cfg) and this sample under" \
    "/usr/local instead. README.md shows each, and cron and binkd's exec hooks."
echo
if [ "$failed" != 0 ]; then
  echo "demo: a step ended with an unexpected exit code" >&2
  exit 1
fi
