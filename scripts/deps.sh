#!/usr/bin/env bash
# Installs the Debian packages that building and testing mirelok1 need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev zlib1g-dev libsdl2-dev \
  libmagic-dev python3 zip sqlite3 \
  clang libclang-rt-dev ccrypt \
  tmux xvfb xdotool imagemagick >/dev/null
