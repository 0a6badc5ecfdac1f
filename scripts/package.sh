#!/usr/bin/env bash
# Builds the Debian package in build-deb/ with Debian's hardening flags and
# checks it with lintian.
#
#   bash scripts/package.sh           build-deb/mirelok1_VERSION_ARCH.deb
#   bash scripts/package.sh --try     ... then, as root, install it with apt-get,
#                                     run the installed programs from a temporary
#                                     folder, and purge it again
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
try=false
if [ "${1:-}" = --try ]; then try=true; fi
build=build-deb
# dpkg-buildflags, dpkg-shlibdeps and lintian, and the build's own packages.
bash scripts/deps.sh --check package package.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
build_package() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIRELOK_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  rm -f "$build"/mirelok1_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
}
# Built twice from nothing, in the same folder (the compiler writes the
# folder's name into the debugging data that the build ID is taken from):
# the two packages must be the same, byte for byte.
rm -rf "$build"
build_package
deb=$(ls "$build"/mirelok1_*.deb)
first=$(mktemp)
trap 'rm -f "$first"' EXIT
cp "$deb" "$first"
rm -rf "$build"
build_package >/dev/null
if ! cmp -s "$first" "$deb"; then
  echo "package: two builds from this tree differ (reproducible builds); the first is $first" >&2
  trap - EXIT
  exit 1
fi
rm -f "$first"
trap - EXIT
echo "package: $deb (built twice, the same byte for byte)"
dpkg-deb --field "$deb" Package Version Depends Recommends | sed 's/^/package:   /'
# The window's SDL2 must not be a hard dependency: the other displays run
# without it.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libpng16-16 zlib1g; do
  [[ $depends == *"$library "* ]] || { echo "package: Depends lacks $library" >&2; exit 1; }
done
if [[ $depends == *libsdl2* ]]; then
  echo "package: SDL2 is in Depends; it must only be recommended" >&2
  exit 1
fi
if [ -f "$build/src/mirelok1-sdl.so" ] && [[ $(dpkg-deb --field "$deb" Recommends) != *libsdl2* ]]; then
  echo "package: SDL2 is not recommended for the window module" >&2
  exit 1
fi
# lintian's note that it runs as root is not about the package.
if ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
  echo "$report" | grep -v 'running with root privileges' >&2
  echo "package: lintian reports errors or warnings (above)" >&2
  exit 1
fi
echo "package: lintian clean"
if ! $try; then exit 0; fi

if [ "$(id -u)" != 0 ]; then
  echo "package: installing needs root: run as root, or without --try" >&2
  exit 1
fi
work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then apt-get purge -y -qq mirelok1 >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$PWD/$deb" >/dev/null 2> >(grep -v "^debconf: delaying" >&2)
installed=true
cd "$work"
fail() {
  echo "package: FAILED: $*" >&2
  exit 1
}
check() {
  echo "package: $1"
}

# The installed program, not the build's.
[ "$(command -v mirelok1)" = /usr/bin/mirelok1 ] || fail "mirelok1 is not /usr/bin/mirelok1"
version=$(mirelok1 --version)
check "mirelok1 --version: ${version%%$'\n'*}"
[[ $version == "mirelok1 "* ]] || fail "--version printed '$version'"
[[ $version == *$'\nLicense MIT'* ]] || fail "--version does not name the licence"

printf 'A letter to crypt.\r\nAnd a second line.\r\n' >LETTER.TXT
cp LETTER.TXT original
mirelok1 --display=headless LETTER.TXT /PASSWORD:secret
cmp -s LETTER.TXT original && fail "the crypt left the file as it was"
mirelok1 --display=headless LETTER.TXT /PASSWORD:secret
cmp -s LETTER.TXT original || fail "the restore did not give the file back"
check "a crypt and a restore with a password"

mirelok1 --display=headless --screenshot=help%d.png '/?'
picture=$(file -b help1.png)
[[ $picture == "PNG image data, 720 x 400,"* ]] || fail "the help screen picture is '$picture'"
colours=$(identify -format %k help1.png)
[ "$colours" -ge 2 ] || fail "the help screen picture is blank"
check "the help screen as a 720 x 400 PNG of $colours colours"

[ -f /usr/lib/mirelok1/mirelok1-sdl.so ] || fail "no window module"
[ -f /usr/share/man/man1/mirelok1.1.gz ] || fail "no manual page"
[ -f /usr/share/bash-completion/completions/mirelok1 ] || fail "no bash completion"
[ -f /usr/share/bash-completion/completions/mirelok1-recover ] ||
  fail "no bash completion for mirelok1-recover"
for guide in using recovering; do
  zcat "/usr/share/doc/mirelok1/$guide.md.gz" | cmp -s - "$tree/docs/$guide.md" ||
    fail "the guide $guide.md installed is not this tree's"
  for picture in $(grep -o '](.*\.png)' "$tree/docs/$guide.md" | grep -o '[^(]*\.png'); do
    [ -f "/usr/share/doc/mirelok1/$picture" ] || fail "the picture $picture of $guide.md is not installed"
  done
done
check "the completions, the guides compressed and their pictures"
if command -v mirelok1-recover >/dev/null; then
  version=$(mirelok1-recover --version)
  check "mirelok1-recover --version: ${version%%$'\n'*}"
  [[ $version == *$'\nLicense MIT'* ]] || fail "mirelok1-recover --version does not name the licence"
fi

apt-get purge -y -qq mirelok1 >/dev/null
installed=false
[ ! -e /usr/bin/mirelok1 ] && [ ! -e /usr/lib/mirelok1 ] && [ ! -e /usr/share/doc/mirelok1 ] ||
  fail "files left behind after the purge"
check "removed and purged"
