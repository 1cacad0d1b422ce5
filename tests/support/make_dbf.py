#!/usr/bin/python3
"""DBF fixtures for the tests, made and read with python3-dbf, an independent
implementation of the format.

  make_dbf.py make RECIPE.json   writes the table RECIPE describes
  make_dbf.py dump FILE CODEPAGE   prints the table as JSON on stdout ("-" as
                                   CODEPAGE: the one the header names)

RECIPE: {"file": path, "type": "db3" | "vfp", "codepage": "cp866" | "cp1251",
       "fields": "NAME C(20); QTY N(9,2); ...",
       "records": [[value, ...], ...], "deleted": [record index, ...]}
Values: text for C; "yyyy-mm-dd" for D; "yyyy-mm-ddThh:mm:ss[.mmm]" for T;
a decimal text for Y; numbers for N, F, I, B; true/false for L; null leaves
the field blank.
"""
import datetime
import decimal
import json
import sys

import dbf


def field_types(layout):
    types = []
    for part in layout.split(';'):
        part = part.strip()
        if part:
            types.append(part.split()[1][0].upper())
    return types


def to_dbf(kind, value):
    if value is None:
        return None
    if kind == 'D':
        return datetime.date.fromisoformat(value)
    if kind == 'T':
        return datetime.datetime.fromisoformat(value)
    if kind == 'Y':
        return decimal.Decimal(value)
    return value


def from_dbf(value):
    if value is None:
        return None
    if isinstance(value, datetime.datetime):
        return value.strftime('%Y-%m-%dT%H:%M:%S.') + '%03d' % (value.microsecond // 1000)
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return str(value)
    if isinstance(value, str):
        return value.rstrip(' ')
    return value


def make(recipe_path):
    with open(recipe_path, encoding='utf-8') as f:
        recipe = json.load(f)
    kinds = field_types(recipe['fields'])
    table = dbf.Table(recipe['file'], recipe['fields'], dbf_type=recipe.get('type', 'db3'),
                      codepage=recipe.get('codepage', 'cp866'))
    table.open(dbf.READ_WRITE)
    try:
        for row in recipe.get('records', []):
            table.append(tuple(to_dbf(k, v) for k, v in zip(kinds, row)))
        for index in recipe.get('deleted', []):
            dbf.delete(table[index])
    finally:
        table.close()


def dump(path, codepage):
    table = dbf.Table(path, codepage=None if codepage == '-' else codepage)
    table.open(dbf.READ_ONLY)
    try:
        fields = []
        for name in table.field_names:
            info = table.field_info(name)
            fields.append([name.upper(), chr(info.field_type), info.length, info.decimal])
        records = [{'deleted': bool(dbf.is_deleted(r)), 'values': [from_dbf(v) for v in r]}
                   for r in table]
        json.dump({'codepage': table.codepage.name, 'fields': fields, 'records': records}, sys.stdout,
                  ensure_ascii=False)
    finally:
        table.close()


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'make':
        make(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == 'dump':
        dump(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
