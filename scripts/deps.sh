#!/usr/bin/env bash
# Installs the Debian packages that mirelok1 needs, only those missing.
#
#   bash scripts/deps.sh             what building and running the program needs
#   bash scripts/deps.sh --package   ... and what building and checking the Debian
#                                    package needs (scripts/package.sh)
#   bash scripts/deps.sh --test      ... and everything the tests, the sanitizer and
#                                    fuzzer builds, the package and the web page need
#   bash scripts/deps.sh --check GROUP [SCRIPT]
#                                    installs nothing: says which packages of GROUP
#                                    (build, suite, package, test, fuzz, web) are missing, in
#                                    SCRIPT's name, and fails when any is
set -euo pipefail

build=(g++ cmake make pkg-config libpng-dev zlib1g-dev libsdl2-dev libmagic-dev
  libarchive-dev liblzma-dev libbz2-dev nlohmann-json3-dev libtsk-dev)
# scripts/package.sh: dpkg-buildflags and dpkg-shlibdeps, lintian, and for
# --try the tools that look at the installed program's picture.
package=(dpkg-dev lintian file imagemagick)
# The test suite's own libraries (scripts/test.sh, its normal and asan stages).
suite=(libgtest-dev libgmock-dev libjpeg-dev)
fuzz=(clang libclang-rt-dev)
web=(emscripten chromium chromium-driver python3-selenium)
test=("${suite[@]}" libbenchmark-dev "${fuzz[@]}"
  ccrypt tmux xvfb xdotool libx11-dev "${package[@]}"
  bash-completion btrfs-progs xfsprogs e2fsprogs bindfs python3 zip sqlite3
  ncompress arj bzip2 xz-utils
  openssh-server sshfs mtools dosfstools fdisk arc liburing-dev
  "${web[@]}")

usage() {
  echo "usage: scripts/deps.sh [--package | --test | --check build|suite|package|test|fuzz|web [SCRIPT]]" >&2
  exit 2
}

check=false
group=${1:-}
if [ "$group" = --check ]; then
  check=true
  group=--${2:-}
fi
case $group in
  "" | --build) wanted=("${build[@]}") ;;
  --package) wanted=("${build[@]}" "${package[@]}") ;;
  --test) wanted=("${build[@]}" "${test[@]}") ;;
  --suite) wanted=("${build[@]}" "${suite[@]}") ;;
  --fuzz) wanted=("${fuzz[@]}") ;;
  --web) wanted=("${web[@]}") ;;
  *) usage ;;
esac
# The web build installs its npm packages with npm ci; Node.js's own npm
# serves where it is there, else Debian's.
if [[ $group == --test || $group == --web ]] && ! command -v npm >/dev/null; then wanted+=(npm); fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    missing+=("$package")
  fi
done

if $check; then
  if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
  name=${3:-deps.sh}
  install=${group#--}
  case $install in build) install="" ;; suite | fuzz | web) install=test ;; esac
  echo "$name: these Debian packages are not installed: ${missing[*]}." >&2
  echo "$name: install them with: bash scripts/deps.sh${install:+ --$install}" \
    "(or, as root: apt-get install ${missing[*]})" >&2
  exit 1
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps.sh: all ${#wanted[@]} packages are installed"
  exit 0
fi

echo "deps.sh: not installed yet: ${missing[*]}"
if [ "$(id -u)" = 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "deps.sh: installing packages needs root, and sudo is not installed. As root, run:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=600)
if ! "${apt[@]}" update || ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "deps.sh: installing failed (above). As root, run:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "deps.sh: installed ${missing[*]}"
