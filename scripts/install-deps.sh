#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking zepproc need.
# Idempotent: when everything is present it only asks dpkg and returns at once.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libsqlite3-dev sqlite3
  libfmt-dev libcli11-dev
  duktape-dev
  unixodbc-dev odbcinst
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev
  xvfb tmux
  python3 python3-pip python3-setuptools python3-wheel python3-pytest mypy
  clang libclang-rt-14-dev clang-format
  postgresql libpq-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
