#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent; needs root (or sudo) on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl
  libpugixml-dev nlohmann-json3-dev libarchive-dev zlib1g-dev libsqlite3-dev libxxhash-dev sqlite3
  libreoffice-calc-nogui
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  firebird3.0-server clang libclang-rt-14-dev
  python3 python3-pyftpdlib python3-openssl python3-cryptography python3-dbf python3-prometheus-client
  curl locales
  prometheus lintian
  pgdbf
  systemd init-system-helpers util-linux
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Spreadsheets are read through LibreOffice under the Russian locale.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  $SUDO sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
