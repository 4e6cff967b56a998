#!/bin/sh
# Installs the build into a scratch DESTDIR with the prefix /opt/kv, as a
# package build would, and checks what landed where.
set -u
BUILD=$1
STAGE=$(mktemp -d /tmp/kvinstallXXXXXX)
trap 'rm -rf "$STAGE"' EXIT
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /opt/kv --strip >/dev/null || {
  echo "FAIL cmake --install"
  exit 1
}
failures=0
for f in bin/korvane bin/tamreld bin/fexo \
         share/man/man1/korvane.1 share/man/man1/tamreld.1 share/man/man1/fexo.1 \
         share/man/man5/korvane.cfg.5 share/doc/korvane/README.md \
         share/doc/korvane/examples/KORVANE.CFG share/doc/korvane/examples/ROUTE.CFG \
         share/doc/korvane/examples/nodelist/TAMREL.CFG; do
  [ -f "$STAGE/opt/kv/$f" ] || { echo "FAIL missing /opt/kv/$f"; failures=$((failures + 1)); }
done
for p in korvane tamreld fexo; do
  if readelf -S "$STAGE/opt/kv/bin/$p" | grep -q '\.symtab'; then
    echo "FAIL $p is not stripped"
    failures=$((failures + 1))
  fi
  "$STAGE/opt/kv/bin/$p" --version >/dev/null || { echo "FAIL $p does not run"; failures=$((failures + 1)); }
done
# Nothing outside the staging root's prefix.
extra=$(cd "$STAGE" && find . -mindepth 1 -maxdepth 1 ! -name opt)
[ -z "$extra" ] || { echo "FAIL installed outside the prefix: $extra"; failures=$((failures + 1)); }
[ "$failures" = 0 ] && echo "ok   staged install under /opt/kv"
[ "$failures" = 0 ]
