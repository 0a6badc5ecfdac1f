#!/usr/bin/env bash
# Installs the Debian packages that mirelok1 needs, only those missing.
#
#   bash scripts/deps.sh          what building and running the program needs
#   bash scripts/deps.sh --test   ... and everything the tests, the sanitizer and
#                                 fuzzer builds and the package stage need
set -euo pipefail

build=(g++ cmake make pkg-config libpng-dev zlib1g-dev libsdl2-dev libmagic-dev
  libarchive-dev liblzma-dev libbz2-dev nlohmann-json3-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
  ccrypt tmux xvfb xdotool libx11-dev imagemagick file
  bash-completion dpkg-dev lintian btrfs-progs xfsprogs e2fsprogs bindfs python3 zip sqlite3
  ncompress arj bzip2 xz-utils libjpeg-dev
  openssh-server sshfs mtools dosfstools fdisk arc liburing-dev libtsk-dev
  emscripten chromium chromium-driver python3-selenium)

case ${1:-} in
  "") wanted=("${build[@]}") ;;
  --test) wanted=("${build[@]}" "${test[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [--test]" >&2
    exit 2
    ;;
esac

missing=()
# The web build installs its npm packages with npm ci; Node.js's own npm
# serves where it is there, else Debian's.
if [ "${1:-}" = --test ] && ! command -v npm >/dev/null; then wanted+=(npm); fi
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    missing+=("$package")
  fi
done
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
