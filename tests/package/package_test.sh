#!/bin/sh
# Builds the package as `make deb` does and checks it: the stripped
# programs, the gzipped manuals, the documents, the units and the log
# rotation are where Debian puts them; lintian finds no error; the units
# pass systemd-analyze verify; and nothing of the build is left in the
# source tree or beside it.
set -u
SRC=$1
BUILD=$2
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "skip: $tool is not installed (sh .ci/setup test installs debhelper and lintian)"
    exit 77
  }
done
WORK=$(mktemp -d /tmp/kvdebXXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# What the source tree holds, build directories aside.
tree() {
  find "$SRC" \( -path "$SRC/.git" -o -path "$SRC/build*" -o -path "$BUILD" \) -prune -o -print |
    sort
}
tree > "$WORK/before"
# What dpkg-buildpackage would leave beside the tree; other files of those
# names may be there already (another checkout, a sysop's own build).
beside() { ls -d "$SRC"/../korvane_* "$SRC"/../korvane-dbgsym_* 2>/dev/null | sort; }
beside > "$WORK/beside_before"

# The debug symbols package is no part of the check and costs seconds.
DEB_BUILD_OPTIONS=noautodbgsym make -s -C "$SRC" deb BUILD="$BUILD" > "$WORK/build.log" 2>&1 || {
  tail -30 "$WORK/build.log"
  fail "make deb"
  exit 1
}
version=$(dpkg-parsechangelog -l "$SRC/debian/changelog" -S Version)
deb=$BUILD/deb/korvane_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
[ -f "$deb" ] || { fail "no $deb"; exit 1; }

tree > "$WORK/after"
cmp -s "$WORK/before" "$WORK/after" || fail "the build changed the source tree: $(diff "$WORK/before" "$WORK/after" | head -5)"
leftover=$(beside | comm -13 "$WORK/beside_before" -)
[ -z "$leftover" ] || fail "by-products beside the tree: $leftover"

dpkg-deb -x "$deb" "$WORK/root"
for f in usr/bin/korvane usr/bin/tamreld usr/bin/fexo \
         usr/share/man/man1/korvane.1.gz usr/share/man/man1/tamreld.1.gz \
         usr/share/man/man1/fexo.1.gz usr/share/man/man5/korvane.cfg.5.gz \
         usr/share/doc/korvane/README.md.gz usr/share/doc/korvane/changelog.gz \
         usr/share/doc/korvane/copyright usr/share/doc/korvane/examples/KORVANE.CFG \
         lib/systemd/system/korvane.service lib/systemd/system/korvane.timer \
         etc/logrotate.d/korvane; do
  [ -f "$WORK/root/$f" ] || fail "missing /$f"
done
for d in etc/ftn var/lib/ftn var/log/ftn var/spool/ftn; do
  [ -d "$WORK/root/$d" ] || fail "missing directory /$d"
done
for p in korvane tamreld fexo; do
  if readelf -S "$WORK/root/usr/bin/$p" | grep -q '\.symtab'; then fail "$p is not stripped"; fi
  "$WORK/root/usr/bin/$p" --version >/dev/null || fail "$p does not run"
done
service=$WORK/root/lib/systemd/system/korvane.service
for line in Type=oneshot User=ftn ProtectSystem=strict \
            "ReadWritePaths=/var/lib/ftn/ /var/spool/ftn/ /var/log/ftn/"; do
  grep -qx "$line" "$service" || fail "korvane.service lacks $line"
done

lintian --fail-on error "$BUILD"/deb/korvane_"${version}"_*.changes > "$WORK/lintian" 2>&1
lintian_rc=$?
grep -v 'running with root privileges' "$WORK/lintian" | sed 's/^/lintian: /'
[ "$lintian_rc" = 0 ] || fail "lintian reports errors"

if command -v systemd-analyze >/dev/null 2>&1; then
  # ExecStart names the installed program; point it at the unpacked one.
  mkdir "$WORK/units"
  sed "s|/usr/bin/|$WORK/root/usr/bin/|" "$service" > "$WORK/units/korvane.service"
  cp "$WORK/root/lib/systemd/system/korvane.timer" "$WORK/units/"
  # verify reports unknown keys and bad values without failing: any word counts.
  out=$(systemd-analyze verify --man=no "$WORK/units/korvane.timer" \
        "$WORK/units/korvane.service" 2>&1)
  [ $? = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "skip: systemd-analyze is not installed, the units were not verified"
fi

[ "$failures" = 0 ] && echo "ok   $(basename "$deb")"
[ "$failures" = 0 ]
