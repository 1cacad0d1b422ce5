#!/usr/bin/python3
"""Sample supplier files and installation settings for the demo run.

  demo_data.py DEMO_DIR FTP_PORT [FTPS_PORT]

Writes DEMO_DIR/bin/TivDB.ini and DEMO_DIR/bin/zavelix.ini (the invoice
slots and the LekKupi status slot), Ural invoices in a local folder, PharmCmnd
invoices in the folder the demo FTP server serves, a Uniko DBF invoice in
another local folder, and LekKupi's empty folder source. With
FTPS_PORT also the eApteka slot: an invoice with the marking codes of its
packs in the folder the demo TLS-only FTP server serves (DEMO_DIR/ftps), its
certificate in DEMO_DIR/tls/cert.pem.
"""
import datetime
import os
import sys

import dbf

demo, port = sys.argv[1], sys.argv[2]
ftps_port = sys.argv[3] if len(sys.argv) > 3 else ""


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
""")

# The FTP password is stored encrypted, as the back office keeps it.
write(f"{demo}/bin/zavelix.ini", f"""; Zavelix demo configuration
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
""")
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
