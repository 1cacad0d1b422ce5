#!/usr/bin/python3
"""Sample supplier files and installation settings for the demo run.

  demo_data.py DEMO_DIR FTP_PORT [FTPS_PORT [MARKET_PORT]]

Writes DEMO_DIR/bin/TivDB.ini and DEMO_DIR/bin/zavelix.ini (the invoice
slots and the LekKupi status slot), Ural invoices in a local folder, PharmCmnd
invoices in the folder the demo FTP server serves, a Uniko DBF invoice in
another local folder, LekKupi's empty folder source, and for the PC Apteka
slot a DBF price list, invoice and refusal in a local folder with an order
packet in the mailbox's OUT folder, and for the FarmCentr slot a RAR price
archive with an .xls (written by LibreOffice) and a ZIP invoice archive with
naklad.dbf in a local folder. With
FTPS_PORT also the eApteka slot: an invoice with the marking codes of its
packs in the folder the demo TLS-only FTP server serves (DEMO_DIR/ftps), its
certificate in DEMO_DIR/tls/cert.pem. With MARKET_PORT also the PharmZakaz
slot against the marketplace's stand-in on that port: its answers in
DEMO_DIR/marketplace/rules.json, an order packet in the mailbox's OUT folder
and an order placed on an earlier run to follow.
"""
import json
import datetime
import os
import sys

import dbf

demo, port = sys.argv[1], sys.argv[2]
ftps_port = sys.argv[3] if len(sys.argv) > 3 else ""
market_port = sys.argv[4] if len(sys.argv) > 4 else ""


def write(path, text, encoding="cp1251", newline="\r\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.replace("\n", newline).encode(encoding))


write(f"{demo}/bin/TivDB.ini", f"""[Db]
Path={demo}/db/backoffice.fdb
Server=
User=SYSDBA
[Paths]
AppData={demo}/appdata
[Security]
PassKey=QoxlembRadiv
[Run]
ExitCodes=Linux
""")

# The FTP password is stored encrypted, as the back office keeps it.
write(f"{demo}/bin/zavelix.ini", f"""; Zavelix demo configuration
[pcApteka_Параметры]
ВКЛ=ДА
ПрайсЛист=ВКЛ
Накладная=ВКЛ
Отказ=ВКЛ
Заявка=ВКЛ
ПочтовыйЯщик=1
Источник={demo}/suppliers/pcapteka
[pcApteka_Каталоги]
ПрайсЛист=price
Накладная=nakl
Отказ=otkaz
Заявка=zakaz
[pcApteka_Поставщики]
pcapteka=7010
[pcApteka_Отделы]
1=PC1

[ural_Параметры]
ВКЛ=ДА
Накладная=ВКЛ
ПочтовыйЯщик=1
Источник={demo}/suppliers/ural
[ural_Каталоги]
Накладная=invoices
[ural_Поставщики]
ural=7001
[ural_Отделы]
1=20

[PharmCmnd_Параметры]
ВКЛ=ДА
Накладная=ВКЛ
ПочтовыйЯщик=2
Источник=FTP#127.0.0.1:{port}
[PharmCmnd_Каталоги]
Накладная=nakl
[PharmCmnd_Поставщики]
pharm=7002
[PharmCmnd_Отделы]
1=D1

[Юнико_Параметры]
ВКЛ=ДА
Накладная=ВКЛ
ПочтовыйЯщик=1
Источник={demo}/suppliers/uniko
[Юнико_Каталоги]
Накладная=
[Юнико_Поставщики]
uniko=7003
[Юнико_Отделы]
1=20

[FarmCentr_Параметры]
ВКЛ=ДА
ПрайсЛист=ВКЛ
Накладная=ВКЛ
ПочтовыйЯщик=1
Источник={demo}/suppliers/farmacentr
[FarmCentr_Каталоги]
ПрайсЛист=price
Накладная=nakl
[FarmCentr_Поставщики]
farmacentr=7004
[FarmCentr_Отделы]
1=4521
""" + (f"""
[eApteka_Параметры]
ВКЛ=ДА
Накладная=ВКЛ
Статусы=ВКЛ
ПочтовыйЯщик=3
Источник=FTP#127.0.0.1:{ftps_port}
СертификатыУЦ={demo}/tls/cert.pem
[eApteka_Каталоги]
Накладная=in
Статусы=status
[eApteka_Поставщики]
eApteka=EAPTEKA
[eApteka_Отделы]
1=6793
""" if ftps_port else "") + f"""
[LEKKUPI.RU_Параметры]
ВКЛ=ДА
Статусы=ВКЛ
ПочтовыйЯщик=1
Источник={demo}/suppliers/lekkupi
[LEKKUPI.RU_Каталоги]
Статусы=status
[LEKKUPI.RU_Поставщики]
lekkupi=LEKKUPI
[LEKKUPI.RU_Отделы]
1=1
""" + (f"""
[ФармЗаказ_Параметры]
ВКЛ=ДА
ПрайсЛист=ВКЛ
Заявка=ВКЛ
Отказ=ВКЛ
Справочник=ВКЛ
ПочтовыйЯщик=1
Источник=API#https://127.0.0.1:{market_port}/api/v1#Токен=demo-token-7f3c2a9e51b04d68
СертификатыУЦ={demo}/tls/cert.pem
[ФармЗаказ_Каталоги]
[ФармЗаказ_Поставщики]
Альфа-Фарм=ФАРМЗАКАЗ501
[ФармЗаказ_Отделы]
3=9003
[ФармЗаказ_Заказы]
4401=3#000120003#ФАРМЗАКАЗ501#NoAuto
""" if market_port else ""))
# Both hold secrets (the database's PassKey, an API token): readable by their owner only.
os.chmod(f"{demo}/bin/TivDB.ini", 0o600)
os.chmod(f"{demo}/bin/zavelix.ini", 0o600)
# LekKupi's folder source, where its status files are delivered.
os.makedirs(f"{demo}/suppliers/lekkupi", exist_ok=True)

ural_items = [
    "1001;Аспирин таб. 500мг №10;Байер;Германия;10;120.50;110.00;10;11.00;A123;01.01.2027;10130000/010123/0000001;РОСС RU.0001;Росздравнадзор;;31.12.2026;125.00;;;4600000000011;1;04600000000011",
    "1002;Но-шпа таб. 40мг №24;Хиноин;Венгрия;5;210.00;195.30;10;19.53;B77;01.06.2026;;РОСС HU.0002;Росздравнадзор;;30.06.2026;215.00;;;5997001300119",
]
write(f"{demo}/suppliers/ural/invoices/УР-1001.ahn",
      "Накладная поставщика Урал\nУР-1001;13.12.2026;Урал-Фарм;Склад 1;20\n\n" + "\n".join(ural_items) + "\n")

pharm = [
    "7002\tPharmCommand\tПК-55\t13.12.2026\t\t\t\t\tD1\t\t\t2\t1",
    "501\tПарацетамол таб. 500мг №20\tФармстандарт\tРоссия\t20\t14.20\t10\t28.40\t\t\tP-9\t01.09.2027\tРОСС RU.555\t01.09.2026\tОрган\tГТД-1\t12.00\t\t1\t15.00",
    "[END]",
]
write(f"{demo}/ftp/nakl/ПК-55.nkl", "\n".join(pharm) + "\n")

os.makedirs(f"{demo}/suppliers/uniko", exist_ok=True)
fields = ("N_NACL C(20); D_NACL D; CODE N(11,0); NAME C(80); SCANCOD C(13); FACTORY C(40); "
          "COUNTRY C(20); QUANTITY N(17,6); PRICE_MAKE N(14,2); PRICE_NAKE N(14,2); SUM_NAKED N(14,2); "
          "NDS_PR N(14,2); NDS_SUM N(14,2); PRICE_REES N(14,2); DATE_REES D; ISLIFE N(1,0); SERIES C(15); "
          "DATE_VALID D; GTD C(25); SERT C(70); FILIAL C(30); APTEKA C(30); PRICE_SALE N(14,2); "
          "DATEGIVE D; DBEGIN D; DEND D; ORGANGIVE C(100); REGNUMBER C(10); NUMANALIZ C(10); "
          "CURRENCY N(11,0); KOEF N(11,0); ISMARKING N(1,0); DATEMAKE D; DATEMAKER D; CONTRACT C(40); "
          "GTIN C(14); SUBID C(14); ACCEPT N(1,0)")
table = dbf.Table(f"{demo}/suppliers/uniko/382-20.dbf", fields, dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
d = datetime.date
for code, name, qty, price, marked in [(555001, "Ибупрофен таб. 200мг №50", 3, 89.9, 1),
                                       (555002, "Валидол таб. 60мг №10", 12, 35.2, 0)]:
    table.append((
        "ЮН-77", d(2026, 12, 13), code, name, "4601234567890", "Синтез", "Россия", qty, price * 0.9,
        price, price * qty, 10, price * qty * 0.1, price * 1.1, d(2025, 1, 1), 1, "S-1", d(2027, 12, 31),
        "", "РОСС RU.777", "Екатеринбург", "", price * 1.25, d(2026, 1, 10), d(2026, 1, 10),
        d(2028, 1, 10), "Центр сертификации", "", "", 0, 1, marked, d(2025, 12, 1), d(2025, 12, 1), "",
        "04601234567890" if marked else "", "", 1))
table.close()

# FarmaCentr: a price list as a RAR archive holding an .xls spreadsheet (made
# by LibreOffice from a semicolon-separated text), an invoice as a ZIP archive
# holding naklad.dbf (its amounts 19 digits wide, the most python3-dbf writes).
def rar4(entries):
    """A RAR 4 archive with stored entries, by the published format."""
    import struct
    import zlib

    def block(rest):
        return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest
    out = b"Rar!\x1a\x07\x00" + block(struct.pack("<BHHHI", 0x73, 0, 13, 0, 0))
    for name, data in entries:
        n = name.encode("utf-8")
        flags = 0x8000 | (0x200 if any(c >= 0x80 for c in n) else 0)
        dos_time = (46 << 25) | (12 << 21) | (13 << 16) | (9 << 11)
        out += block(struct.pack("<BHHIIBIIBBHI", 0x74, flags, 32 + len(n), len(data), len(data), 2,
                                 zlib.crc32(data), dos_time, 29, 0x30, len(n), 0x20) + n) + data
    return out + block(struct.pack("<BHH", 0x7B, 0x4000, 7))


fc = f"{demo}/suppliers/farmacentr"
for sub in ("price", "nakl", "sheet"):
    os.makedirs(f"{fc}/{sub}", exist_ok=True)
write(f"{fc}/sheet/Прайс ФармаЦентр.csv",
      "iD_GOODS;Наименован;Производит;Страна_про;ОСТАТОК;Прод_Цена;Срок_хран_\n"
      "FC-101;Аспирин Кардио таб. 100мг №28;Байер;Германия;40;123,45;01.03.2027\n"
      "FC-102;Бинт стерильный 7х14;Навтекс;Россия;;18,9;\n", encoding="utf-8")
import subprocess
subprocess.run(["soffice", f"-env:UserInstallation=file://{demo}/lo-profile", "--headless", "--norestore",
                "--infilter=Text - txt - csv (StarCalc):59,34,76,1,,1049", "--convert-to", "xls",
                "--outdir", f"{fc}/sheet", f"{fc}/sheet/Прайс ФармаЦентр.csv"],
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
               env=dict(os.environ, LC_ALL="ru_RU.UTF-8", LANG="ru_RU.UTF-8"))
with open(f"{fc}/sheet/Прайс ФармаЦентр.xls", "rb") as f:
    sheet = f.read()
with open(f"{fc}/price/price_4521.rar", "wb") as f:
    f.write(rar4([("Прайс ФармаЦентр.xls", sheet)]))
layout = ("NOMERDOC C(12); DATADOC D; CODE C(10); NAME C(200); PRODCOST N(19,4); WONDCOST N(19,4); "
          "COST N(19,4); PROCNDS N(11,0); NDS N(19,4); SUMMA N(19,4); SERIA C(50); REGNOMER C(50); "
          "PRODUCT C(150); RASNO C(20); RASDAT D; ANALIS C(20); ANALISDAT D; SERTDAT D; ORGAN C(200); "
          "KOL N(19,4); STRANA C(100); GTD C(30); INP C(20); DATESER D; SERTIF C(50); PRODUCER N(11,0); "
          "ID_GOODS N(11,0); PRODCOST1 N(19,4); PRICEREG N(19,4); PRICEREG1 N(19,4); BARCODE C(30); "
          "AGENT2CODE C(30); AGENTCODE C(30); AGENT2NAME C(100); AGENTNAME C(100); AGENTID N(11,0); "
          "AGENT2ID N(11,0); ED C(10); SROK D; ID_DOC C(50); STORAGE N(11,0); STORAGE_NM C(100); "
          "GNVLS N(11,0); ADVPRICES C(100)")
table = dbf.Table(f"{fc}/sheet/naklad.dbf", layout, dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
for code, name, kol, cost, nds in [("FC-101", "Аспирин Кардио таб. 100мг №28", 10, 110.5, 10),
                                   ("FC-102", "Бинт стерильный 7х14", 2.5, 16.0, 20)]:
    row = {f.split()[0]: None for f in layout.split("; ")}
    row.update(NOMERDOC="ФЦ-4521-17", DATADOC=d(2026, 12, 13), CODE=code, NAME=name, WONDCOST=cost * 1.1,
               PROCNDS=nds, NDS=round(cost * nds / 100, 2), SERIA="S-26", PRODUCT="Фармзавод", KOL=kol,
               STRANA="Россия", SERTIF="РОСС RU.ФЦ01", SERTDAT=d(2027, 12, 31), ORGAN="Росздравнадзор",
               PRODCOST1=cost, PRICEREG1=cost * 1.2, BARCODE="4601234567001", AGENTID=4521,
               SROK=d(2028, 6, 30), GNVLS=1)
    table.append(tuple(row[f.split()[0]] for f in layout.split("; ")))
table.close()
import zipfile
with zipfile.ZipFile(f"{fc}/nakl/nakl_17.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(f"{fc}/sheet/naklad.dbf", "naklad.dbf")

# PC Apteka: a price list, an invoice and a refusal as DBF tables in the
# supplier's layouts, and an order for it waiting in the mailbox's OUT folder.
pca = f"{demo}/suppliers/pcapteka"
for sub in ("price", "nakl", "otkaz", "zakaz"):
    os.makedirs(f"{pca}/{sub}", exist_ok=True)
prices = "; ".join(f"PRICE{n} N(9,2)" for n in range(1, 11))
table = dbf.Table(f"{pca}/price/price.dbf",
                  "CODEPST C(12); NAME C(80); CNTR C(15); FIRM C(40); QNTPACK N(8,0); EAN13 C(13); NDS N(9,2); "
                  "GDATE D; QNT N(9,2); NSP N(9,2); GNVLS N(1,0); " + prices + "; NEWFLG N(1,0); PROTECID N(8,0)",
                  dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
for code, name, pack, qnt, price, new in [("PC-101", "Аспирин таб. 500мг №10", 10, 2.5, 123.45, 1),
                                          ("PC-102", "Но-шпа таб. 40мг №24", 1, 36, 210.0, None)]:
    table.append((code, name, "Германия", "Байер", pack, "4600000000011", 10, d(2027, 6, 30), qnt, 0, 0,
                  price) + (None,) * 9 + (new, 0))
table.close()
table = dbf.Table(f"{pca}/nakl/n-501.dbf",
                  "NDOC C(20); DATEDOC D; CODEPST C(12); EAN13 C(13); PRICE1 N(9,2); PRICE2 N(9,2); "
                  "PRICE2N N(9,2); PRCIMP N(9,2); PRCOPT N(9,2); QNT N(9,2); SER C(20); GDATE D; DATEMADE D; "
                  "NAME C(80); CNTR C(15); FIRM C(40); QNTPACK N(8,0); NDS N(9,2); NSP N(9,2); GNVLS N(1,0); "
                  "REGPRC N(9,2); DATEPRC D; NUMGTD C(30); SERTIF C(80); SERTDATE D; SERTORG C(80); SUMPAY N(9,2); "
                  "SUMNDS10 N(9,2); SUMNDS20 N(9,2); SUM10 N(9,2); SUM20 N(9,2); SUM0 N(9,2); EXCHCODE N(1,0); "
                  "ERATE N(9,4); PODRCD C(12); NUMZ N(8,0); DATEZ D; BILLNUM C(20); BILLDT D; PAYID N(2,0); "
                  "SELLERID N(6,0); PRCR N(9,2); PRICER N(9,2); EGKCODE N(6,0); CNTRMADE C(15); SERTGIVE D; "
                  "DSCFIN N(4,2); DSCFINS N(4,2); DSCNTR D; DSCNTRS D; SUMS0 N(9,2); SUMSNDS N(9,2)",
                  dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
table.append(("ПА-501", d(2026, 12, 13), "PC-101", "4600000000011", 100.5, 0, 110.25, 0, 0, 5, "A-77",
              d(2027, 6, 30), d(2025, 6, 1), "Аспирин таб. 500мг №10", "Германия", "Байер", 10, 10, 0, 1, 125,
              None, "10130000/010123/0000001", "РОСС DE.ФМ01", d(2027, 6, 30), "Росздравнадзор", 606.38,
              55.13, 0, 551.25, 0, 0, 0, 1, "PC1", 1, d(2026, 12, 12), "СФ-501", d(2026, 12, 13), 0, 0, 0, 0, 0,
              "Германия", None, 0, 0, None, None, 0, 55.13))
table.close()
table = dbf.Table(f"{pca}/otkaz/otk-1.dbf",
                  "NUMZ C(12); DATEZ D; CODEPST C(15); DATE D; PODR C(80); QNT N(19,3); QNTO N(19,3); "
                  "PRICE N(19,2); PODRCD C(80)", dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
table.append(("1", d(2026, 12, 12), "PC-102", d(2026, 12, 13), "Аптека 3", 10, 4, 210, "PC1"))
table.close()
write(f"{demo}/mailbox/OUT/7010_000120003_1.ORD", """<?xml version="1.0" encoding="windows-1251"?>
<PACKET FROM="000120003" TO="7010">
  <ORDER>
    <ORDER_ID>1</ORDER_ID>
    <ORDERDATE>12.12.2026 10:30:00</ORDERDATE>
    <CLIENT_ID>120003</CLIENT_ID>
    <DEP_ID>1</DEP_ID>
    <ITEMS>
      <ITEM><CODE>PC-101</CODE><QTTY>5</QTTY><PRICE>110,25</PRICE></ITEM>
      <ITEM><CODE>PC-102</CODE><QTTY>10</QTTY><PRICE>210</PRICE></ITEM>
    </ITEMS>
  </ORDER>
</PACKET>
""")

if ftps_port:
    # eApteka: an invoice of an internet order with one marked line, and the
    # serial codes of its packs.
    os.makedirs(f"{demo}/ftps/in", exist_ok=True)
    table = dbf.Table(f"{demo}/ftps/in/nakl_6793_12994332.dbf",
                      "NDOC C(20); DATEDOC D; BILLNUM C(20); PODRCD C(12); IORDER C(20); IPHONE C(100); "
                      "PACKNUM C(100); CODEPST C(12); NAME C(80); FIRM C(40); CNTR C(15); QNT N(10,0); "
                      "PRICE1 N(12,2); PRICE2N N(12,2); NDS N(10,0); SUMNDS10 N(12,2); SUMNDS20 N(12,2); "
                      "SER C(30); GDATE D; NUMGTD C(50); SERTIF C(80); SERTDATE D; SERTORG C(80); EAN13 C(13); "
                      "REGPRC N(12,2); ISPRICE N(12,2); MDLP L; BRANCH_ID C(36); GTIN C(13); UID C(36)",
                      dbf_type="db3", codepage="cp866")
    table.open(dbf.READ_WRITE)
    for code, name, qty, price, marked, uid in [
            ("12994332", "Нурофен таб. 200мг №20", 1, 189.5, True, "line-1"),
            ("12994333", "Бинт стерильный 7х14", 2, 45.0, False, "line-2")]:
        table.append(("ЕА-4711", d(2026, 12, 13), "СФ-4711", "6793", "ORD-99017", "+79001234567", "PK-17",
                      code, name, "Рекитт", "Великобритания", qty, round(price * 0.8, 2), price, 10,
                      round(price * qty / 11, 2), 0, "N-1", d(2028, 5, 31), "", "РОСС GB.1", d(2026, 1, 10),
                      "Центр сертификации", "5000158062436", 0, round(price * 1.2, 2), marked,
                      "a1b2c3d4-0000-4000-8000-000000006793" if marked else "", "5000158062436" if marked else "",
                      uid))
    table.close()
    table = dbf.Table(f"{demo}/ftps/in/kiz_6793_12994332.dbf",
                      "NDOC C(10); QRCODE C(200); QNT N(10,2); CODEPST C(12); NLINE N(10,0); UID C(36); SGTIN C(27)",
                      dbf_type="db3", codepage="cp866")
    table.open(dbf.READ_WRITE)
    table.append(("ЕА-4711", "{01}05000158062436{21}5XHC7E9R4P2KD{91}EE06{92}dGVzdA==", 1, "12994332", 1, "line-1",
                  "050001580624365XHC7E9R4P2KD"))
    table.close()

if market_port:
    # PharmZakaz: store 9003 is pharmacy 3, served by distributor 501. The first
    # page of stores says the token is about to expire, so the run refreshes it.
    api = "/api/v1"
    fields = ("product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
              "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,"
              "order_rate")

    def rule(method, path, *answers):
        # An answer is a JSON document, or a whole response when it names its "status".
        return {"method": method, "path": api + path,
                "responses": [a if "status" in a else {"json": a} for a in answers]}

    stores = {"count": 1, "message": "token expires soon", "next": None, "results": [
        {"store_id": 9003, "inn": "6658123456", "full_address": "Екатеринбург, ул. Ленина, 3",
         "distributors": [{"distributor_id": 501, "distributor_name": "Альфа-Фарм"}]}]}
    products = {"count": 3, "next": None, "results": [
        {"product_id": 80001, "product_name": "Аспирин таб. 500мг №10", "ean": "4600000000011",
         "gtin": "04600000000011", "vat_rate": 10, "manufacturer": "Байер", "country": "Германия"},
        {"product_id": 80002, "product_name": "Но-шпа таб. 40мг №24", "ean": "5997001300119",
         "vat_rate": 10, "manufacturer": "Хиноин", "country": "Венгрия"},
        {"product_id": 80003, "product_name": "Бинт стерильный 7х14", "vat_rate": 20,
         "manufacturer": "Навтекс", "country": "Россия"}]}
    stock = {"page_count": 1, "next": None, "results": [
        {"product_id": 80001, "stock_quantity": 40, "price_with_vat": 123.45, "expiration_date": "2027-06-30",
         "order_min": 1, "order_rate": 10, "offer_id": "of-80001", "offer_type": "Скидка 5%", "max_plan": 0,
         "offer_quantity": 12, "base_bonus": 2, "offer_bonus": 3, "potential_price_with_offers_with_vat": 117.28},
        {"product_id": 80002, "stock_quantity": 8, "price_with_vat": 210.0, "expiration_date": "2026-11-30",
         "order_min": 1, "order_rate": 1},
        {"product_id": 80003, "stock_quantity": 100, "price_with_vat": 45.5, "expiration_date": "2029-01-31",
         "order_min": 5, "order_rate": 5}]}
    placed = {"order": {"order_id": 4402, "store_id": 9003, "total_sum_with_vat": 856.25, "order_status": "new",
                        "items": [{"product_id": 80001, "offer_id": "of-80001", "quantity": 5, "oos": 0},
                                  {"product_id": 80002, "quantity": 3, "oos": 1}]},
              "auto_orders": [], "errors": []}
    placed_again = {"order": {"order_id": 4403, "store_id": 9003, "total_sum_with_vat": 586.40, "order_status": "new",
                              "items": [{"product_id": 80001, "offer_id": "of-80001", "quantity": 5, "oos": 0}]},
                    "auto_orders": [], "errors": []}
    followed = {"order_id": 4401, "store_id": 9003, "order_status": "canceled",
                "items": [{"product_id": 80003, "quantity": 10, "oos": 0}]}
    rules = {"rules": [
        # The dry run (-check) tries the token on one small read-only request.
        rule("GET", "/stores/?page_size=1", {k: v for k, v in stores.items() if k != "message"}),
        rule("GET", "/stores/?page_size=500", stores),
        rule("POST", "/token/", {"access_token": "demo-token-refreshed-0b5d7e21c9aa4f13"}),
        rule("GET", "/products/?page_size=5000", products),
        rule("GET", "/stocks/9003/?distributor_id=501&store_id=9003&fields=" + fields, stock),
        rule("GET", "/orders/4401/?order_id=4401", followed),
        rule("GET", "/orders/4402/?order_id=4402", {**placed["order"], "order_id": 4402}),
        # The second order's answer is lost (502 from a proxy): the marketplace may
        # have made it, so it is held in OUT until the operator releases it. It
        # was not made: posted again once released, it is placed.
        rule("POST", "/orders/", placed, {"status": 502, "reason": "Bad Gateway"}, placed_again)]}
    os.makedirs(f"{demo}/marketplace", exist_ok=True)
    with open(f"{demo}/marketplace/rules.json.tmp", "w", encoding="utf-8") as f:
        json.dump(rules, f, ensure_ascii=False)
    os.replace(f"{demo}/marketplace/rules.json.tmp", f"{demo}/marketplace/rules.json")
    write(f"{demo}/mailbox/OUT/ФАРМЗАКАЗ501_000120003_5.ORD", """<?xml version="1.0" encoding="windows-1251"?>
<PACKET FROM="000120003" TO="ФАРМЗАКАЗ501">
  <ORDER>
    <ORDER_ID>5</ORDER_ID>
    <ORDERDATE>13.12.2026 9:15:00</ORDERDATE>
    <CLIENT_ID>000120003</CLIENT_ID>
    <DEP_ID>1</DEP_ID>
    <ITEMS>
      <ITEM><CODE>80001</CODE><QTTY>5</QTTY><PRICE>117,28</PRICE><XCODE>of-80001</XCODE></ITEM>
      <ITEM><CODE>80002</CODE><QTTY>3</QTTY><PRICE>210</PRICE></ITEM>
    </ITEMS>
  </ORDER>
</PACKET>
""")
    write(f"{demo}/mailbox/OUT/ФАРМЗАКАЗ501_000120003_6.ORD", """<?xml version="1.0" encoding="windows-1251"?>
<PACKET FROM="000120003" TO="ФАРМЗАКАЗ501">
  <ORDER>
    <ORDER_ID>6</ORDER_ID>
    <ORDERDATE>13.12.2026 9:15:00</ORDERDATE>
    <CLIENT_ID>000120003</CLIENT_ID>
    <DEP_ID>1</DEP_ID>
    <ITEMS>
      <ITEM><CODE>80001</CODE><QTTY>5</QTTY><PRICE>117,28</PRICE><XCODE>of-80001</XCODE></ITEM>
    </ITEMS>
  </ORDER>
</PACKET>
""")
