#!/bin/sh
# Renders every manual page with all groff warnings on, for the terminal
# and through man(1) as a sysop reads it; any warning fails the test.
set -u
MAN=$1
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
ERR=$(mktemp /tmp/kvmanXXXXXX)
trap 'rm -f "$ERR"' EXIT
failures=0
pages=0
for page in "$MAN"/*.[1-8]; do
  pages=$((pages + 1))
  for device in utf8 ascii; do
    warnings=$(groff -ww -man -T"$device" -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "FAIL $page (-T$device):"
      echo "$warnings"
      failures=$((failures + 1))
    fi
  done
  if command -v man >/dev/null 2>&1; then
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$ERR")
    warnings=$(cat "$ERR")
    if [ -n "$warnings" ] || [ -z "$text" ]; then
      echo "FAIL man -l $page:"
      echo "$warnings"
      failures=$((failures + 1))
    fi
  fi
  # Each page has the sections a sysop looks for.
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    case $page in *.5) [ "$section" = SYNOPSIS ] || [ "$section" = "EXIT STATUS" ] && continue ;; esac
    case $page in *.5) [ "$section" = EXAMPLES ] && section=EXAMPLE ;; esac
    grep -q "^\.SH \"\{0,1\}$section" "$page" || { echo "FAIL $page has no $section"; failures=$((failures + 1)); }
  done
done
[ "$pages" = 4 ] || { echo "FAIL expected 4 pages, found $pages"; failures=$((failures + 1)); }
[ "$failures" = 0 ] && echo "ok   $pages pages"
[ "$failures" = 0 ]
