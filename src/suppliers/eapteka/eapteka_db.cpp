// eApteka and the back-office database: the marketplace's product dictionary
// goes into the external products, and what became of its orders comes back
// as one CSV file per order and change.
#include <cstdio>

#include "common/db/connect.h"
#include "common/db/query.h"
#include "common/dbf.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/status_export.h"
#include "suppliers/eapteka/eapteka.h"
#include "suppliers/invoices/invoice_common.h"

namespace zv {

namespace {

// Calls the stored procedure that loads one dictionary product. LoadDic sets UKIND, AUTOLINK and
// CODETYPE once, clears NEWSCODE, EPACKQTTY and AMED_ID, and then sets only SCODE and the four
// text parameters for each row, reading ISADD and ISLINK back after each call.
constexpr const char* kLoadSql =
    "EXECUTE PROCEDURE PR_LDI_EXT_MEDICINE(:UKIND, :SCODE, :NEWSCODE, :CODETYPE, :EMED_NAME, "
    ":EVENDOR_NAME, :ECOUNTRY_NAME, :EBARCODE, :EPACKQTTY, :AUTOLINK, :AMED_ID)";

// Four selects are joined by union, each filtered by department, internet system and a date later
// than SDATE_OLD, and tagged with a status: 1 for open invoices, 2 for closed reservations, 3 for
// closed sales, 4 for DOCLOG state 3. The grouping by comment takes each max on its own, so a
// comment with rows of status 1 and 3 reports status 3.
constexpr const char* kDocStatusSql = R"(with DSTATUS
as (
/* Накладные */
select D.CREATEDATE as SDATE,
       OP.comment as SCOMMENT,
       1 as STATUS,
       D.DOC_ID
from DOCS D
        inner join DOCOPTIONS OP on OP.DOC_ID = D.DOC_ID
        inner join PARTIES P on P.PART_ID = D.DOC_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID= P.PART_ID
where D.DOCTYPE = 1 and
      D.DEP_ID = :DEP_ID and
      D.CREATEDATE > :SDATE_OLD and
      SIO.INET_SYSTEM = :INET_SYSYTEM and
      D.STATUS = 0
union
/* Бронирование */
select distinct D.CLOSEDATE,
                R.comment,
                2 as STATUS,
                D.DOC_ID
from DOCS D
        inner join RESERVE R on R.DOC_ID = D.DOC_ID
        inner join DOCITEM DI on DI.DOC_ID = D.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID= P.PART_ID
where D.DOCTYPE = 17 and
      D.DEP_ID = :DEP_ID and
      D.CLOSEDATE > :SDATE_OLD and
      SIO.INET_SYSTEM = :INET_SYSYTEM and
      D.STATUS = 2
union
/* Продажи */
select distinct D.CLOSEDATE,
                R.comment,
                3 as STATUS,
                D.DOC_ID
from DOCS D
        inner join DOCITEM DI on DI.DOC_ID = D.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join RESERVE R on R.BILL_ID = D.DOC_ID
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID= P.PART_ID
where D.DOCTYPE = 40 and
      D.DEP_ID = :DEP_ID and
      D.CLOSEDATE > :SDATE_OLD and
      SIO.INET_SYSTEM = :INET_SYSYTEM and
      D.STATUS = 2
union
/* Возврат */
select distinct DL.OPDATE,
                R.comment,
                4 as STATUS,
                R.DOC_ID
from RESERVE R
        inner join DOCS D on D.DOC_ID = R.DOC_ID
        inner join DOCITEM DI on DI.DOC_ID = D.DOC_ID
        inner join ITEMS I on I.IID = DI.IID
        inner join PARTIES P on P.PART_ID = I.PART_ID
        inner join DOCLOG DL on DL.DOC_ID = R.DOC_ID and
              DL.STATE = 3
        inner join SUPPLY_INET_ORDER SIO on SIO.DOC_ID= P.PART_ID
where D.DOCTYPE = 17 and
      D.DEP_ID = :DEP_ID and
      DL.STATE = 3 and
      SIO.INET_SYSTEM = :INET_SYSYTEM and
      DL.OPDATE > :SDATE_OLD)

select SCOMMENT,
       max(DOC_ID) as DOC_ID,
       max(SDATE) as SDATE,
       max(STATUS) as STATUS
from DSTATUS
group by SCOMMENT
)";

// The order number in a comment the invoice conversion wrote: the fourth of
// five "#"-separated parts, else the first; empty when there is none.
std::string OrderNumber(std::string_view comment) {
  // SplitNonEmpty drops empty parts, so "a##b" splits into two parts. For example, "a#b#c#d#e"
  // yields "d", and "12#340руб" yields "12".
  std::vector<std::string> parts = SplitNonEmpty(comment, '#');
  if (parts.empty()) return {};
  std::string n = Trim(parts.size() == 5 ? parts[3] : parts[0]);
  // A first part that trims to "№" alone holds no number, so the result is empty and the caller
  // rejects the row.
  return n == "№" ? std::string() : n;
}

// The number becomes part of a file name and a field of a comma-separated line.
bool UsableInFile(const std::string& order) {
  // The number must pass ValidFileName unchanged. A comma would split the CSV line into extra
  // fields.
  return order != "." && order != ".." && ValidFileName(order) == order &&
         order.find_first_of(",\x7F") == std::string::npos;
}

}  // namespace

// Loads every row inside one write transaction. A failing row is counted, logged and skipped while
// the loop goes on. A failure outside the rows rolls back and returns false.
bool TdmeApteka::LoadDic(const std::string& fName, const std::string& SupplySID) {
  int64_t rows = 0;
  int added = 0, linked = 0, errors = 0;
  std::string errorList;
  TIBCTransaction& tr = dmConnect->trWrite;
  TKeepTransactionOnError keep;
  try {
    TIBCQueryEx spLoad(&dmConnect->Connect, &tr, "spLoad", kLoadSql);
    // With AutoCommit off, nothing is kept until the single commit after the loop.
    spLoad.AutoCommit = false;
    spLoad.ParamByName("UKIND").SetInteger(1);
    spLoad.ParamByName("AUTOLINK").SetInteger(1);
    spLoad.ParamByName("CODETYPE").SetInteger(GetCodeType(SupplySID));
    spLoad.ParamByName("NEWSCODE").Clear();
    spLoad.ParamByName("EPACKQTTY").Clear();
    spLoad.ParamByName("AMED_ID").Clear();

    // The marketplace's dictionary is a Windows table: no DOS translation.
    TDbfTable dtGoods(fName, TDbfCodePage::Ansi1251);
    // The row count is taken before the loop because both summaries log it, including the one
    // after a failure.
    rows = dtGoods.RecordCount();
    const TDbfField& code = dtGoods.FieldByName("CODEPST");
    const TDbfField& medName = dtGoods.FieldByName("NAME");
    const TDbfField& firm = dtGoods.FieldByName("FIRM");
    const TDbfField& country = dtGoods.FieldByName("CNTR");
    const TDbfField& barcode = dtGoods.FieldByName("EAN13");
    for (; !dtGoods.Eof(); dtGoods.Next()) {
      const std::string scode = code.AsString();
      try {
        spLoad.ParamByName("SCODE").SetString(scode);
        // Names are cut to 120, 60 and 40 characters before they are passed to the procedure.
        spLoad.ParamByName("EMED_NAME").SetString(invoices::LeftChars(medName.AsString(), 120));
        spLoad.ParamByName("EVENDOR_NAME").SetString(invoices::LeftChars(firm.AsString(), 60));
        spLoad.ParamByName("ECOUNTRY_NAME").SetString(invoices::LeftChars(country.AsString(), 40));
        spLoad.ParamByName("EBARCODE").SetString(barcode.AsString());
        spLoad.ExecSQL();
        // ISADD equal to 1 counts a new entry. A non-empty ISLINK counts a link and is logged as
        // code=link.
        if (spLoad.FieldByName("ISADD").AsInteger() == 1) ++added;
        const std::string isLink = spLoad.FieldByName("ISLINK").AsString();
        if (!isLink.empty()) {
          ++linked;
          TLogger::LogStrTime("   Привязано : " + scode + "=" + isLink);
        }
      } catch (const std::exception& e) {
        // Each failed row adds a comma-separated entry to errorList, which is logged once after
        // the loop.
        ++errors;
        TLogger::LogStrTime(e.what());
        // AMED_ID is never set by this load: its part stays empty.
        if (!errorList.empty()) errorList += ",";
        errorList += "EXY_CODE=" + scode + " MED_ID=";
      }
    }
    if (errors > 0) TLogger::LogStrTime("ВНИМАНИЕ! Есть ошибки загрузки товаров " + errorList);
    // The commit happens even when some rows failed: those rows are missing, and the rest are
    // kept.
    if (tr.Active()) tr.Commit();
    TLogger::LogStrTime("Выполнено.");
  } catch (const std::exception& e) {
    if (tr.Active()) {
      try {
        // A failed rollback is swallowed so that the original error is still logged and false is
        // returned.
        tr.Rollback();
      } catch (...) {
      }
    }
    TLogger::LogStrTime("ВНИМАНИЕ! Не выполнено.");
    TLogger::LogStrTime(" Всего позиций справочника : " + IntToStr(rows) + " добавлено новых : " + IntToStr(added) +
                        " привязано товаров  : " + IntToStr(linked) + " ошибок : " + IntToStr(errors));
    // The file goes to ERR with its reason; the other files and steps go on.
    TLogger::LogStr("   ОШИБКА. Загрузка внешнего справочника :" + std::string(e.what()));
    return false;
  }
  TLogger::LogStrTime(" Всего позиций справочника : " + IntToStr(rows) + " добавлено новых : " + IntToStr(added) +
                      " привязано товаров  : " + IntToStr(linked) + " ошибок : " + IntToStr(errors));
  return true;
}

// Writes one CSV file per changed order into the status folder. The department comes from the
// first name in Deps and must parse as an integer. The query looks back to exp.LastDt(), and
// exp.Finish closes the run with the time taken before the query.
bool TdmeApteka::PrepareDocStatus(const std::string& SupplDir) {
  TStatusExport exp(SupplDir, FParams);

  const TStringList& deps = *FParams.Deps;
  // An empty list and a non-numeric first name both end in the same exception.
  const std::optional<int64_t> depId = deps.Empty() ? std::nullopt : TryStrToInt(deps.Name(0));
  if (!depId) throw Exception("Не указан отдел аптеки (раздел _Отделы)");

  // Changes committed while this run works are seen by the next one.
  const TDateTime exportDt = Now();
  TIBCQueryEx qrDocStatus(&dmConnect->Connect, &dmConnect->trRead, "qrDocStatus", kDocStatusSql);
  TQueryCloser closer(qrDocStatus);
  qrDocStatus.ParamByName("DEP_ID").SetInteger(*depId);
  qrDocStatus.ParamByName("SDATE_OLD").SetDateTime(exp.LastDt());
  qrDocStatus.ParamByName("INET_SYSYTEM").SetString(cEAptekaInetSystem);
  qrDocStatus.Open();
  // The row count is logged before any file is written.
  const int64_t rows = static_cast<int64_t>(qrDocStatus.RecordCount());
  TLogger::LogStrTime("   Найдено изменившихся статусов : " + IntToStr(rows));

  // One row per order: its latest change stands for it.
  auto rowOf = [&] { return TStatusRow{qrDocStatus.FieldByName("DOC_ID").AsString()}; };
  // Writes the file for the current query row. An empty or unusable order number throws
  // EStatusRowRejected carrying the document ID instead of writing anything.
  auto write = [&] {
    const std::string docId = qrDocStatus.FieldByName("DOC_ID").AsString();
    const std::string order = OrderNumber(qrDocStatus.FieldByName("SCOMMENT").AsString());
    if (order.empty())
      throw EStatusRowRejected(
          "   Ошибка : Номер заказа не определен (Указывается в комментарии 4-м(из 5)/1-м(из 2)), Документ ИД :" +
          docId);
    if (!UsableInFile(order))
      throw EStatusRowRejected("   Ошибка : Недопустимый номер заказа \"" + order + "\", Документ ИД :" + docId);
    const TDateTime sdate = qrDocStatus.FieldByName("SDATE").AsDateTime();
    const std::string status = qrDocStatus.FieldByName("STATUS").AsString();
    // The line holds the order, the date as yyyy-mm-dd, the status number and the full timestamp,
    // ended by CRLF.
    const std::string line = order + "," + FormatDateTime("yyyy-mm-dd", sdate) + "," + status + "," +
                             FormatDateTime("yyyy-mm-dd hh:nn:ss", sdate) + "\r\n";
    // The file name carries the change's minute and the order number, so each order and change
    // gets a file of its own.
    const std::string name = "export_status_" + FormatDateTime("yyyymmdd_hhnn", sdate) + "_" + order + ".csv";
    // The line is converted from UTF-8 to the Windows Cyrillic code page before it is published.
    PublishWorkFile(exp.StatusDir(), name, Utf8ToCp1251(line));
    TLogger::LogStr(order + " : " + FormatDateTime("dd.mm.yyyy", sdate) + " = " + status);
  };
  int64_t errors = 0;
  // exp.Row returns false for a row that was not written, and those rows are counted as errors.
  for (; !qrDocStatus.Eof(); qrDocStatus.Next())
    if (!exp.Row(rowOf(), write)) ++errors;
  LogStatusExportEnd(rows, errors);
  // After the summary is logged, the query goes through exp.RetryPass with the same row key and
  // writer.
  exp.RetryPass(qrDocStatus, rowOf, write);
  // The result of the run is whatever exp.Finish reports for exportDt.
  return exp.Finish(exportDt);
}

}  // namespace zv
