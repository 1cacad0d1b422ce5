/*
 * Tells the marketplace what became of its orders' goods: one query finds the document lines of
 * the slot's departments changed since the last export and ties each receipt, posting or sale back
 * to the marketplace order whose goods it carries. Each row becomes one semicolon-separated line,
 * encoded to Windows-1251, in its own CSV file named by status time, order, document and line.
 * TStatusExport supplies the time of the last export and the status folder, takes each row through
 * Row with its key and writer, gets the query again in RetryPass, and is finished with the time
 * taken before the query opened.
 */
#include "suppliers/lekkupi/lekkupi.h"

#include <array>
#include <optional>

#include "common/db/connect.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/status_export.h"

namespace zv {

namespace {

// Document lines of the slot's departments changed since the last export
// whose goods came for an order of this marketplace: receipts of the order's
// goods (status 1), their posting into stock (2) and their sale (3).
constexpr const char* kDocStatusSql = R"(with DD
as (select D.DOC_ID,
           D.CREATEDATE,
           D.CLOSEDATE,
           D.DOCTYPE,
           D.SUBTYPE
    from DOCS D
            inner join DOC_LOG DL on DL.DOC_ID = D.DOC_ID
    where D.DEP_ID in (&SDEPS) and
          ((D.DOCTYPE = 1) or (D.DOCTYPE = 40 and
          D.SUBTYPE = 40)) and
          D.STATUS = 2 and
          DL.LCHANGE_TIME > :SDATE_OLD)

/*Поступление*/
select SIO.ORDER_NUM,
       DD.DOC_ID,
       DI.NUM,
       P.INVOICE_NUM,
       P.INVOICE_DATE,
       I.MED_ID,
       cast(DI.FLOATQTTY as integer) as SQTTY,
       I.RPRICE,
       1 as STATUS,
       DD.CREATEDATE as SDATE
from DD
        inner join DOCITEM DI on DI.DOC_ID = DD.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID = P.PART_ID
where DD.DOCTYPE = 1 and
      DD.SUBTYPE = 4 and
      SIO.INET_SYSTEM = :INET_SYSYTEM
union
/*Оприходывание*/
select SIO.ORDER_NUM,
       DD.DOC_ID,
       DI.NUM,
       P.INVOICE_NUM,
       P.INVOICE_DATE,
       I.MED_ID,
       cast(DI.FLOATQTTY as integer) as SQTTY,
       I.RPRICE,
       2 as STATUS,
       DD.CLOSEDATE as SDATE
from DD
        inner join DOCITEM DI on DI.DOC_ID = DD.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID = P.PART_ID
where DD.DOCTYPE = 1 and
      DD.SUBTYPE is null and
      SIO.INET_SYSTEM = :INET_SYSYTEM
union
/*Чеки*/
select SIO.ORDER_NUM,
       DD.DOC_ID,
       DI.NUM,
       P.INVOICE_NUM,
       P.INVOICE_DATE,
       I.MED_ID,
       cast(-DI.FLOATQTTY as integer) as SQTTY,
       I.RPRICE,
       3 as STATUS,
       DD.CLOSEDATE as SDATE
from DD
        inner join DOCITEM DI on DI.DOC_ID = DD.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID = P.PART_ID

where DD.DOCTYPE = 40 and
      SIO.INET_SYSTEM = :INET_SYSYTEM
order by 1, 2, 3)";

// The slot's department ids for the query's SDEPS: whole numbers only, as
// the list goes into the statement's text.
std::string DepartmentList(const TeSysParams& p) {
  // Joins the ids with commas, each rewritten by IntToStr: names "12" and "7" give "12,7". A name
  // with blanks around it such as " 7" is refused because Trim changes it, and so is any name
  // TryStrToInt cannot read.
  std::string list;
  for (int i = 0; i < p.Deps->Count(); ++i) {
    const std::string id = p.Deps->Name(i);
    const std::optional<int64_t> n = TryStrToInt(id);
    if (!n || Trim(id) != id)
      throw Exception("Код отдела \"" + id + "\" в разделе " + p.Name +
                      "_Отделы не является целым числом. Статусы документов не выгружены");
    list += (list.empty() ? "" : ",") + IntToStr(*n);
  }
  // With no department the statement's "in ()" would be left empty, so the export stops here
  // instead.
  if (list.empty())
    throw Exception("Не задан ни один отдел в разделе " + p.Name + "_Отделы. Статусы документов не выгружены");
  return list;
}

// The order number as part of a file name: what a file name cannot hold
// becomes "_", so the file stays in its folder.
std::string OrderInFileName(const std::string& order) {
  // The quote, star, slash, colon, angle brackets, question mark, backslash, bar and DEL, plus
  // every control character below 0x20 added by the loop: order "A/12" becomes "A_12".
  std::u32string bad = U"\"*/:<>?\\|\x7F";
  for (char32_t c = 0; c < 0x20; ++c) bad += c;
  return ReplaceChars(order, bad, U'_');
}

// Adds a value; the separator only after a line that is not empty.
void AddValue(std::string& line, const std::string& value) {
  if (!line.empty()) line += ";";
  line += value;
}

}  // namespace

bool TdmLekKupi::PrepareDocStatus(const std::string& SupplDir) {
  TStatusExport exp(SupplDir, FParams);

  TIBCQueryEx qrDocStatus(&dmConnect->Connect, &dmConnect->trRead, "qrDocStatus", kDocStatusSql);
  TQueryCloser closer(qrDocStatus);
  qrDocStatus.SetMacro("SDEPS", DepartmentList(FParams));
  // Only documents whose log shows a change after the last export's time are read.
  qrDocStatus.ParamByName("SDATE_OLD").SetDateTime(exp.LastDt());
  // The parameter keeps the statement's own spelling; matching it to the slot's name limits the
  // rows to this marketplace's orders.
  qrDocStatus.ParamByName("INET_SYSYTEM").SetString(FParams.Name);
  // Changes committed while this run works are seen by the next one.
  const TDateTime exportDt = Now();
  qrDocStatus.Open();
  const int64_t rows = static_cast<int64_t>(qrDocStatus.RecordCount());
  TLogger::LogStrTime("   Найдено изменившихся статусов : " + IntToStr(rows));

  // One file per document line.
  auto rowOf = [&] {
    return TStatusRow{qrDocStatus.FieldByName("DOC_ID").AsString() + "_" + qrDocStatus.FieldByName("NUM").AsString()};
  };
  auto write = [&] {
    const TField& invoiceDate = qrDocStatus.FieldByName("INVOICE_DATE");
    const TField& price = qrDocStatus.FieldByName("RPRICE");
    const TDateTime sdate = qrDocStatus.FieldByName("SDATE").AsDateTime();
    std::string line;
    AddValue(line, qrDocStatus.FieldByName("INVOICE_NUM").AsString());
    // A missing invoice date or price leaves its field empty but keeps its place in the line.
    AddValue(line, invoiceDate.IsNull() ? std::string() : FormatDateTime("dd.mm.yyyy", invoiceDate.AsDateTime()));
    AddValue(line, qrDocStatus.FieldByName("MED_ID").AsString());
    AddValue(line, qrDocStatus.FieldByName("SQTTY").AsString());
    // Any decimal comma in the price's text becomes a point, so "12,50" is written as "12.50".
    AddValue(line, price.IsNull() ? std::string() : ReplaceAll(price.AsBcd().ToString(), ",", "."));
    AddValue(line, qrDocStatus.FieldByName("STATUS").AsString());
    AddValue(line, DateTimeToStr(sdate));
    const std::string name = FormatDateTime("yyyymmddhhnn", sdate) + "_" +
                             OrderInFileName(qrDocStatus.FieldByName("ORDER_NUM").AsString()) + "_" +
                             qrDocStatus.FieldByName("DOC_ID").AsString() + "_" +
                             qrDocStatus.FieldByName("NUM").AsString() + ".csv";
    PublishWorkFile(exp.StatusDir(), name, Utf8ToCp1251(line + "\r\n"));
  };
  int64_t errors = 0;
  std::array<int64_t, 4> byStatus{};
  for (; !qrDocStatus.Eof(); qrDocStatus.Next()) {
    const int64_t status = qrDocStatus.FieldByName("STATUS").AsInt64();
    // Slots 1 to 3 count the three statuses and slot 0 stays unused; a row with any other status
    // is still exported, just not counted.
    if (status >= 1 && status <= 3) ++byStatus[static_cast<size_t>(status)];
    // Rows whose export Row reports as failed are counted for the summary logged below.
    if (!exp.Row(rowOf(), write)) ++errors;
  }
  LogStatusExportEnd(rows, errors);
  if (rows > 0) {
    TLogger::LogStrTime("   Статус 1 : " + IntToStr(byStatus[1]) + ", Статус 2 : " + IntToStr(byStatus[2]) +
                        ", Статус 3 : " + IntToStr(byStatus[3]));
  }
  exp.RetryPass(qrDocStatus, rowOf, write);
  // The time is the one taken before the query opened, and Finish's answer is returned as this
  // method's result.
  return exp.Finish(exportDt);
}

}  // namespace zv
