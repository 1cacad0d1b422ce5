#!/usr/bin/env bash
# Creates a fresh back-office database with the tables the converter reads.
#
#   tools/db/create-db.sh [-f] DBFILE
#
# DBFILE is opened by the embedded engine (no server needed); -f replaces an
# existing file. Every tools/db/sql/*.sql script runs in name order.
# The database is for tests and demonstrations: its pages are written without
# waiting for the disk (gfix -write async), which makes it many times faster.
# The programs are taken from $ISQL and $GFIX, else isql-fb (Debian) or isql,
# and gfix (Debian package firebird3.0-utils).
set -euo pipefail

force=0
if [ "${1:-}" = "-f" ]; then force=1; shift; fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [-f] DBFILE" >&2
  exit 2
fi
db="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -e "$db" ]; then
  if [ "$force" -eq 1 ]; then rm -f -- "$db"; else echo "$db already exists (use -f)" >&2; exit 1; fi
fi

isql="${ISQL:-}"
if [ -z "$isql" ]; then
  for candidate in isql-fb isql /usr/lib/x86_64-linux-gnu/firebird/3.0/bin/isql; do
    if command -v "$candidate" >/dev/null 2>&1; then isql="$candidate"; break; fi
  done
fi
if [ -z "$isql" ]; then
  echo "isql-fb not found (Debian package firebird3.0-utils)" >&2
  exit 1
fi
gfix="${GFIX:-gfix}"
if ! command -v "$gfix" >/dev/null 2>&1; then
  echo "gfix not found (Debian package firebird3.0-utils)" >&2
  exit 1
fi

# The path goes into a string literal of the script: quotes are doubled.
quoted="${db//\'/\'\'}"
script="$(mktemp)"
trap 'rm -f -- "$script"' EXIT
echo "create database '$quoted' user 'SYSDBA' page_size 8192 default character set WIN1251;" >"$script"
"$isql" -q -bail -i "$script"
"$gfix" -write async -user SYSDBA "$db"

{
  echo "set sql dialect 3;"
  echo "connect '$quoted' user 'SYSDBA';"
  for f in "$here"/sql/*.sql; do
    # isql takes the file name as a literal as well.
    echo "input '${f//\'/\'\'}';"
  done
  echo "commit;"
} >"$script"

# -bail stops at the first failing statement and gives a non-zero exit code.
"$isql" -q -bail -ch UTF8 -i "$script"
