// Orders of PC Apteka: an order packet becomes a new dBase III order table.
#include <vector>

#include "common/dbf.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "exchange/packet.h"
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

void TdmPCApteka::WriteOrder(const std::string& fName) {
  const std::string file = OrderFileName(fName);
  if (FParams.Doc == nullptr) throw Exception("Не задан XML-документ пакета");
  const TOrderPacket order = ReadOrderPacket(*FParams.Doc);
  const std::string ext = FParams.Deps->Value(order.DepId);

  ForceDirEx(ExtractFilePath(file));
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
