// Orders of PC Apteka: an order packet becomes a new dBase III order table.
#include <vector>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/workdir.h"
#include "suppliers/pcapteka/pcapteka.h"

namespace zv {

namespace {

// The order table, field by field, as the supplier reads it.
const std::vector<TDbfFieldDef> kOrderTable = {
    {"NUMZ", 'N', 19, 5}, {"DATEZ", 'D', 8, 0}, {"CODEPST", 'C', 12, 0},
    {"PAYID", 'N', 19, 5}, {"DATE", 'D', 8, 0},  {"PODR", 'C', 40, 0},
    {"QNT", 'N', 19, 5},   {"PRICE", 'N', 19, 5}, {"PODRCD", 'C', 12, 0},
};

// A number of the packet in the process-wide form: the decimal separator of
// the settings only (a point is refused, as the back office never writes one).
double PacketNumber(const std::string& text) {
  const bool pointIsSeparator = FormatSettings().DecimalSeparator == U'.';
  if (!pointIsSeparator && text.find('.') != std::string::npos)
    throw Exception("\"" + text + "\" - неверное значение числа с плавающей точкой");
  return StrToFloat(text);
}

// A word of the packet's name that may become part of a file name in the
// working folder: not empty, not "." or "..", nothing that names a folder
// (ValidFileName drops control characters too).
bool PlainNamePart(const std::string& word) {
  return !word.empty() && word != "." && word != ".." && ValidFileName(word) == word;
}

// The table in the working folder that holds the name of `table`; empty
// when the name is free. Letter case counts on neither side: the supplier's
// server may not tell "abc_55.DBF" from "ABC_55.DBF", so they are one table.
std::string WaitingTable(const std::string& table) {
  const std::string name = ExtractFileName(table);
  for (const std::string& waiting : SortedFiles(ExtractFilePath(table), "*"))
    if (SameText(waiting, name)) return waiting;
  return {};
}

// Two order tables hold the same order when their bytes agree but for the
// day of writing in the header (bytes 1 to 3).
bool SameOrderTable(const std::string& a, const std::string& b) {
  std::string x = ReadFileBytes(a), y = ReadFileBytes(b);
  if (x.size() != y.size() || x.size() < 4) return false;
  x.replace(1, 3, 3, '\0');
  y.replace(1, 3, 3, '\0');
  return x == y;
}

}  // namespace

std::string TdmPCApteka::OrderFileName(const std::string& fName) const {
  const std::vector<std::string> words = SplitNonEmpty(fName, '_');
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  const std::string supplier = word(0);
  const std::string number = word(1);
  const std::string suffix = word(2).substr(0, word(2).find('.'));
  if (ValidateSupplier(supplier) == -1)
    throw Exception("Поставщик \"" + supplier + "\" из имени заявки не обслуживается этим слотом");
  if (!PlainNamePart(supplier) || !PlainNamePart(number) || !PlainNamePart(suffix))
    throw Exception("Недопустимое имя заявки \"" + fName + "\": из него нельзя составить имя файла заказа");
  // Only the kind folders of a supplier are sent: a table beside them would
  // never leave, while its packet went to Trash.
  if (Trim(FParams.OrderDir).empty()) throw Exception("Не указан каталог заявок поставщика");
  return NormalDir(FParams.TmpDir + supplier + "/" + FParams.OrderDir) + number + "_" + suffix + ".DBF";
}

bool TdmPCApteka::WriteOrder(const std::string& fName) {
  const std::string file = OrderFileName(fName);
  if (FParams.Doc == nullptr) throw Exception("Не задан XML-документ пакета");
  const TOrderPacket order = ReadOrderPacket(*FParams.Doc);
  const std::string waiting = WaitingTable(file);
  if (waiting.empty()) {
    ForceDirEx(ExtractFilePath(file));
    WriteTable(order, file);
    return true;
  }
  // A table still in the working folder has not reached the supplier (or
  // waits there for the supplier to take its namesake): it is never
  // replaced. Only when it is this very order, written by a run cut off
  // before the packet was filed away, is the packet done; written again
  // after that table has gone, it would be a second order.
  const std::string dir = ExtractFilePath(file);
  const TTempFile mine(dir + TransferTmpName(ExtractFileName(file)));
  WriteTable(order, mine.Name());
  if (SameOrderTable(mine.Name(), dir + waiting)) return true;
  TLogger::LogStr("      заявка " + fName + " ждёт : таблица " + waiting + " ещё не забрана поставщиком");
  return false;
}

void TdmPCApteka::WriteTable(const TOrderPacket& order, const std::string& file) const {
  const std::string ext = FParams.Deps->Value(order.DepId);
  // Written under a temporary name: a failed order leaves no table that the
  // upload would send as a real one.
  TDbfWriter dtOrder(file, kOrderTable, TDbfCodePage::Oem866);
  for (const TOrderLine& line : order.Items) {
    const TDateTime date = StrToDateTime(order.OrderDate);
    dtOrder.Append();
    dtOrder.SetFloat("NUMZ", PacketNumber(order.OrderId));
    dtOrder.SetDate("DATEZ", date);
    dtOrder.SetString("CODEPST", line.Code);
    dtOrder.SetInteger("PAYID", 0);
    dtOrder.SetDate("DATE", date);
    dtOrder.SetFloat("QNT", PacketNumber(line.Qtty));
    dtOrder.SetFloat("PRICE", PacketNumber(line.Price));
    dtOrder.SetString("PODRCD", ext);
    dtOrder.Post();
  }
  dtOrder.Close();
}

}  // namespace zv
