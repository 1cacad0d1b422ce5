#!/usr/bin/env bash
# Sets up the machine, builds the program and runs its main job once on a
# demo installation under demo/: a fresh embedded database, three invoice
# slots (Ural from a local folder, PharmCmnd from an FTP server started on
# 127.0.0.1 for the demo, Uniko DBF invoices from a local folder) and the
# eApteka slot (invoices with marking codes from a TLS-only FTP server with a
# certificate made for the demo, order statuses sent back to it) and the
# LekKupi slot (status files of an order's goods delivered to its folder) and
# the PC Apteka slot (a DBF price list, invoice and refusal from a local folder,
# an order delivered there as a DBF order table) and the PharmZakaz slot (price
# lists, an order posted, one held for a lost answer and released by the operator
# with -release, and a placed order followed on a local stand-in for the
# marketplace's HTTPS API, with the demo's certificate) and the FarmCentr slot (a
# RAR price archive holding an .xls read through LibreOffice, a ZIP invoice archive
# holding naklad.dbf), then shows the packets in IN,
# the sources in Trash, the delivered files, the log and, from the journal of
# handoffs, every step of an invoice and of an order table.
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

# eApteka's FTP server accepts TLS only; its certificate is made here and given
# to the slot as its CA file.
mkdir -p "$demo/ftps" "$demo/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$demo/tls/key.pem" \
  -out "$demo/tls/cert.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
/usr/bin/python3 "$root/tests/support/ftpserver.py" --root "$demo/ftps" --user demo --password ftpuser1 \
  --cert "$demo/tls/cert.pem" --key "$demo/tls/key.pem" --tls-data-required \
  --ready-file "$demo/ftps.port" >"$demo/ftps.log" 2>&1 &
ftps_pid=$!
trap 'kill $ftp_pid $ftps_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/ftps.port" ] && break; sleep 0.1; done
ftps_port="$(cat "$demo/ftps.port")"

# The PharmZakaz marketplace's stand-in (HTTPS, the same certificate); it reads
# its answers from the rules file that demo_data.py writes next.
mkdir -p "$demo/marketplace"
/usr/bin/python3 "$root/tests/support/fake_marketplace.py" --rules "$demo/marketplace/rules.json" \
  --record "$demo/marketplace/requests.log" --cert "$demo/tls/cert.pem" --key "$demo/tls/key.pem" \
  --ready-file "$demo/marketplace.port" >"$demo/marketplace.log" 2>&1 &
market_pid=$!
trap 'kill $ftp_pid $ftps_pid $market_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/marketplace.port" ] && break; sleep 0.1; done
market_port="$(cat "$demo/marketplace.port")"

/usr/bin/python3 "$root/tools/demo_data.py" "$demo" "$port" "$ftps_port" "$market_port"

# The back-office database with the pharmacy and its two mailboxes; the FTP
# password is stored encrypted ("ftpuser1").
bash "$root/tools/db/create-db.sh" "$demo/db/backoffice.fdb" >/dev/null
cat >"$demo/db/fill.sql" <<SQL
insert into ORGANIZATION (PRED_ID, NODE_ID, ISOFFICE, SYSVERNO) values (12, 3, 1, 1);
insert into EXS_MAILBOX (MBOX_ID, DIR, NO_ZIP) values (1, '$demo/mailbox', true);
insert into EXS_MAILBOX (MBOX_ID, DIR, FTP_LOGON, FTP_PASS, FTP_DIR, NO_ZIP)
  values (2, '$demo/mailbox', 'demo', '#!#tEGW5CVpwovSNeaRVgywug==', '/', true);
insert into EXS_MAILBOX (MBOX_ID, DIR, FTP_LOGON, FTP_PASS, FTP_DIR, NO_ZIP)
  values (3, '$demo/mailbox', 'demo', '#!#tEGW5CVpwovSNeaRVgywug==', '/', true);
-- An eApteka order received today: its status goes back to the marketplace.
insert into DOCS (DOC_ID, DOCTYPE, DEP_ID, STATUS, CREATEDATE) values (1, 1, 1, 0, current_timestamp);
insert into DOCOPTIONS (DOC_ID, COMMENT) values (1, '№ #ORD-98001# / пкт.: PK-9 / +79001234567#ЕА-4700#99,5руб');
insert into PARTIES (PART_ID, INVOICE_NUM) values (1, 'ЕА-4700');
insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM, ORDER_NUM) values (1, 'еАптека самовывоз', 'ORD-98001');
-- A LekKupi order: its goods arrived today (two lines) and one pack was sold.
insert into PARTIES (PART_ID, INVOICE_NUM, INVOICE_DATE) values (101, 'ЛК-5501', current_date);
insert into SUPPLY_INET_ORDER (DOC_ID, INET_SYSTEM, ORDER_NUM) values (101, 'LEKKUPI.RU', 'LK-70012');
insert into ITEMS (IID, PART_ID, MED_ID, RPRICE) values (101, 101, 9001, 123.50);
insert into ITEMS (IID, PART_ID, MED_ID, RPRICE) values (102, 101, 9002, 45.00);
insert into DOCS (DOC_ID, DOCTYPE, SUBTYPE, DEP_ID, STATUS, CREATEDATE) values (101, 1, 4, 1, 2, current_timestamp);
insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (101, 1, 101, 2);
insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (101, 2, 102, 1);
insert into DOC_LOG (DOC_ID, LCHANGE_TIME) values (101, current_timestamp);
insert into DOCS (DOC_ID, DOCTYPE, SUBTYPE, DEP_ID, STATUS, CREATEDATE, CLOSEDATE)
  values (102, 40, 40, 1, 2, current_timestamp, current_timestamp);
insert into DOCITEM (DOC_ID, NUM, IID, FLOATQTTY) values (102, 1, 101, -1);
insert into DOC_LOG (DOC_ID, LCHANGE_TIME) values (102, current_timestamp);
-- PharmZakaz: pharmacy 3 (the marketplace's store 9003, matched by its firm's tax
-- number) and the marketplace's distributor 501 in the supplier directory.
insert into NODES (NODE_ID, NODE_NAME) values (3, 'Аптека №3');
insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Аптека', '6658123456');
insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID, NAME) values (1, 3, 1, 'Торговый зал');
insert into PARTNERS (PARTNER_ID, NAME, EXS_ID, CODETYPE, PARTNERTYPE) values (501, 'Альфа-Фарм (ФармЗаказ)', 'ФАРМЗАКАЗ501', 5446, 2);
commit;
SQL
isql-fb -q -ch UTF8 -user SYSDBA "$demo/db/backoffice.fdb" -i "$demo/db/fill.sql"

echo "== Checking the installation: $demo/bin/zavelix -check"
"$demo/bin/zavelix" -check || true
echo
echo "== A typo is refused before anything runs ([Run] ExitCodes=Linux): $demo/bin/zavelix -chek"
rc=0
"$demo/bin/zavelix" -chek || rc=$?
echo "exit code $rc"
echo
echo "== Running $demo/bin/zavelix"
rc=0
"$demo/bin/zavelix" || rc=$?
echo "exit code $rc (0: every slot switched on succeeded)"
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
echo "== Left on the FTP servers (eApteka's holds the status file sent back)"
find "$demo/ftp" "$demo/ftps" -type f
echo
echo "== Status files delivered to LekKupi's folder"
for f in "$demo"/suppliers/lekkupi/status/*; do
  [ -e "$f" ] || continue
  echo "--- $(basename "$f")"
  iconv -f cp1251 -t utf-8 "$f"
done
echo
echo "== Order tables delivered to PC Apteka's folder (DBF, DOS text), read by python3-dbf"
for f in "$demo"/suppliers/pcapteka/zakaz/*.DBF; do
  [ -e "$f" ] || continue
  echo "--- $(basename "$f")"
  /usr/bin/python3 "$root/tests/support/make_dbf.py" dump "$f" -
  echo
done
echo
echo "== PharmZakaz: requests the marketplace received, and the state written back"
/usr/bin/python3 -c 'import json,sys
for l in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(l); print(r["method"], r["target"][:100], r["body"][:160])' "$demo/marketplace/requests.log"
iconv -f cp1251 -t utf-8 "$demo/bin/zavelix.ini" | awk '/^\[/ { p = index($0, "[ФармЗаказ_") == 1 } p'
echo
echo "== Held for the operator: zavelix -held"
"$demo/bin/zavelix" -held
echo
echo "== The marketplace has no order 6: the operator releases it, and the next run posts it once"
"$demo/bin/zavelix" -release ФАРМЗАКАЗ501_000120003_6.ORD
"$demo/bin/zavelix" -TYPE ФармЗаказ >/dev/null
"$demo/bin/zavelix" -held
echo
echo "== The steps of order packet 6 in the journal of handoffs ($demo/appdata/TIV/zavelix/journal.db)"
sqlite3 -header -column "$demo/appdata/TIV/zavelix/journal.db" \
  "select s.time, s.step, s.detail from steps s join documents d on d.id = s.doc
   where d.source = 'ФАРМЗАКАЗ501_000120003_6.ORD' order by s.id"
echo
echo "== Log"
cat "$demo"/appdata/TIV/zavelix/Log/*.log
echo
echo "== Today's documents: $demo/bin/zavelix -trail"
"$demo/bin/zavelix" -trail
echo
echo "== A broken invoice from Ural goes to ERR with its reason"
printf 'Накладная поставщика Урал\r\n' | iconv -f utf-8 -t cp1251 > "$demo/suppliers/ural/invoices/УР-1002.ahn"
"$demo/bin/zavelix" -TYPE ural >/dev/null || true
"$demo/bin/zavelix" -trail УР-1002
echo
echo "== The operator replaces it in ERR with the good one and sends it back: zavelix -retry УР-1002.ahn.SUP -TYPE ural"
iconv -f cp1251 -t utf-8 "$demo/mailbox/Trash/УР-1001.ahn.SUP" | sed 's/УР-1001/УР-1002/g' |
  iconv -f utf-8 -t cp1251 > "$demo/mailbox/ERR/УР-1002.ahn.SUP"
"$demo/bin/zavelix" -retry УР-1002.ahn.SUP -TYPE ural | head -1
echo "-- both attempts: zavelix -trail УР-1002"
"$demo/bin/zavelix" -trail УР-1002
echo
echo "== Where is Ural's invoice УР-1001 now, step by step: zavelix -trail УР-1001"
"$demo/bin/zavelix" -trail УР-1001
