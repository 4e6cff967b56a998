#!/bin/sh
# Runs the sample node in a fresh directory under the build tree.
set -eu
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
DEMO="$BUILD/demo"
rm -rf "$DEMO"; mkdir -p "$DEMO"
for prog in korvane tamreld fexo; do
  if [ -x "$BIN/$prog" ]; then
    echo "=== $prog ==="
    "$BIN/$prog" '/?' || true
  fi
done
