#!/usr/bin/env bash
# Sets up the machine, builds the program and runs its main job once on a
# demo installation under demo/: a fresh embedded database, three invoice
# slots (Ural from a local folder, PharmCmnd from an FTP server started on
# 127.0.0.1 for the demo, Uniko DBF invoices from a local folder), then shows
# the packets in IN, the sources in Trash and the log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
ZV_BUILD_DIR="$root/build-release" bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/bin" "$demo/appdata" "$demo/db" "$demo/mailbox"
cp "$root/build-release/zavelix" "$demo/bin/zavelix"

# FTP server of the demo supplier, on a free port of 127.0.0.1.
mkdir -p "$demo/ftp"
/usr/bin/python3 "$root/tests/support/ftpserver.py" --root "$demo/ftp" --user demo --password ftpuser1 \
  --ready-file "$demo/ftp.port" >"$demo/ftp.log" 2>&1 &
ftp_pid=$!
trap 'kill $ftp_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/ftp.port" ] && break; sleep 0.1; done
port="$(cat "$demo/ftp.port")"

/usr/bin/python3 "$root/tools/demo_data.py" "$demo" "$port"

# The back-office database with the pharmacy and its two mailboxes; the FTP
# password is stored encrypted ("ftpuser1").
bash "$root/tools/db/create-db.sh" "$demo/db/backoffice.fdb" >/dev/null
cat >"$demo/db/fill.sql" <<SQL
insert into ORGANIZATION (PRED_ID, NODE_ID, ISOFFICE, SYSVERNO) values (12, 3, 1, 1);
insert into EXS_MAILBOX (MBOX_ID, DIR, NO_ZIP) values (1, '$demo/mailbox', true);
insert into EXS_MAILBOX (MBOX_ID, DIR, FTP_LOGON, FTP_PASS, FTP_DIR, NO_ZIP)
  values (2, '$demo/mailbox', 'demo', '#!#tEGW5CVpwovSNeaRVgywug==', '/', true);
commit;
SQL
isql-fb -q -user SYSDBA "$demo/db/backoffice.fdb" -i "$demo/db/fill.sql"

echo "== Running $demo/bin/zavelix"
"$demo/bin/zavelix"
echo
echo "== Packets in IN"
ls -l "$demo/mailbox/IN"
for f in "$demo"/mailbox/IN/*; do
  echo "--- $(basename "$f")"
  iconv -f cp1251 -t utf-8 "$f"
done
echo
echo "== Sources in Trash"
ls -l "$demo/mailbox/Trash"
echo
echo "== Left on the FTP server"
find "$demo/ftp" -type f
echo
echo "== Log"
cat "$demo"/appdata/TIV/zavelix/Log/*.log
