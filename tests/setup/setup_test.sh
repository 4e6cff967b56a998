#!/bin/sh
# Runs .ci/setup with a PATH of its own: a directory that links the tools a
# row keeps, and fake `id` and `apt-get` commands. Each row gives the
# target, the tools hidden, the user id and what must come out.
set -u
SETUP=$1
WORK=$(mktemp -d /tmp/kvsetupXXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0

# bin_without UID TOOL...: a fresh bin directory with every tool the script
# may look for, except the named ones; `id -u` answers UID, and apt-get
# only records how it was called.
bin_without() {
  uid=$1
  shift
  rm -rf "$WORK/bin" "$WORK/apt.log"
  mkdir "$WORK/bin"
  for tool in cmake g++ make python3 crashmail binkd faketime groff dh lintian; do
    case " $* " in *" $tool "*) continue ;; esac
    printf '#!/bin/sh\nexit 0\n' > "$WORK/bin/$tool"
    chmod +x "$WORK/bin/$tool"
  done
  printf '#!/bin/sh\necho %s\n' "$uid" > "$WORK/bin/id"
  printf '#!/bin/sh\necho "$*" >> "%s"\n' "$WORK/apt.log" > "$WORK/bin/apt-get"
  chmod +x "$WORK/bin/id" "$WORK/bin/apt-get"
  case " $* " in *" apt-get "*) rm "$WORK/bin/apt-get" ;; esac
}

# row NAME EXPECTED-CODE EXPECTED-STDOUT EXPECTED-APT-LOG TARGET...
row() {
  name=$1 want_code=$2 want_out=$3 want_apt=$4
  shift 4
  out=$(PATH="$WORK/bin" /bin/sh "$SETUP" "$@" 2>"$WORK/err")
  code=$?
  apt=$(cat "$WORK/apt.log" 2>/dev/null)
  if [ "$code" != "$want_code" ] || [ "$out" != "$want_out" ] || [ "$apt" != "$want_apt" ]; then
    echo "FAIL $name: exit $code (want $want_code)"
    echo "  stdout: [$out] (want [$want_out])"
    echo "  apt-get: [$apt] (want [$want_apt])"
    sed 's/^/  stderr: /' "$WORK/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

bin_without 1000 cmake python3
row "user, cmake and python3 hidden: one apt-get line" 1 \
  "apt-get install cmake python3" "" demo
grep -q "Missing Debian packages for make demo: cmake python3" "$WORK/err" ||
  { echo "FAIL the reason is not on stderr"; failures=$((failures + 1)); }

bin_without 1000 python3
row "user, build needs no python3" 0 "" "" build install

bin_without 1000 crashmail binkd
row "user, every package listed once over two targets" 1 \
  "apt-get install crashmail binkd" "" demo test

bin_without 0 cmake python3 apt-get
row "root without apt-get: the line" 1 "apt-get install cmake python3" "" demo

# The fake apt-get installs nothing, so the script must notice that the
# packages are still missing and fail.
bin_without 0 cmake python3
row "root: apt-get runs, and what stays missing fails" 1 \
  "Installing the missing Debian packages: cmake python3" \
  "update -qq
install -y -qq cmake python3" demo

bin_without 1000 dh lintian
row "user, the package needs debhelper, the tests lintian too" 1 \
  "apt-get install debhelper lintian" "" deb test

bin_without 1000
row "nothing missing" 0 "" "" build demo install deb

[ "$failures" = 0 ]
