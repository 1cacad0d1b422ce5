// Orders, auto orders and refusals of the PharmZakaz adapter.
#include <pugixml.hpp>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/slot_failure.h"
#include "suppliers/pharmzakaz/pharmzakaz.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "suppliers/pharmzakaz/pz_json.h"

namespace zv {

namespace {

constexpr const char* kOrdersPath = "/orders/";
constexpr const char* kAppName = "taviron";
constexpr std::string_view kCodePrefix = "ФАРМЗАКАЗ";

// A text that goes into the order lists and file names: the lists are
// name=value lines with "#" between the parts.
void CheckListText(const std::string& text, const char* what) {
  for (unsigned char c : text)
    if (c < 0x20 || c == '#' || c == '=')
      throw Exception(std::string(what) + " содержит недопустимые символы : " + text);
}

int64_t IntOf(const std::string& text, const char* what) {
  std::optional<int64_t> v = TryStrToInt(Trim(text));
  if (!v) throw Exception(std::string(what) + " не является целым числом : " + text);
  return *v;
}

// The parts of a list entry's value, trimmed.
std::vector<std::string> EntryParts(const std::string& value) {
  std::vector<std::string> parts = SplitFields(value, '#');
  for (std::string& p : parts) p = Trim(p);
  return parts;
}

// A whole number made of decimal digits only (it goes into a request address).
std::optional<int64_t> PlainNumber(const std::string& s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(s);
}

bool InList(const std::string& state, const char* list) {
  return std::string(list).find("," + state + ",") != std::string::npos;
}

}  // namespace

// --- The record of posted orders ----------------------------------------------------------------------
//
// An order is posted at most once. Before the POST its packet is entered in
// the slot's send list (kept in the configuration at once); once an answer is
// read, the entry records what the marketplace did. A packet whose entry has
// no recorded answer is held: nothing can tell whether the marketplace made
// the order, so only the operator may release it.

namespace {

constexpr const char* kStateSent = "отправлен";     // posted, no answer read
constexpr const char* kStateRefused = "отказ";      // nothing placed: the whole order is refused
constexpr const char* kStatePartial = "частичный";  // placed; refused lines still to write
constexpr const char* kStateDone = "готов";         // everything recorded: the packet only leaves OUT

// Value of a send-list entry: time#state[#product:quantity,...[#refusal file]].
struct TSendEntry {
  std::string Time;
  std::string State;
  TPzRefusedLines Lines;
  std::string File;  // refusal packet chosen for the lines (a name in IN)
};

TSendEntry ParseSendEntry(const std::string& value) {
  const std::vector<std::string> parts = EntryParts(value);
  TSendEntry e;
  if (!parts.empty()) e.Time = parts[0];
  if (parts.size() > 1) e.State = parts[1];
  if (parts.size() > 2)
    for (const std::string& line : SplitFields(parts[2], ',')) {
      const size_t colon = line.find(':');
      std::optional<int64_t> product = TryStrToInt(Trim(line.substr(0, colon)));
      std::optional<int64_t> qtty =
          colon == std::string::npos ? std::nullopt : TryStrToInt(Trim(line.substr(colon + 1)));
      if (product && qtty) e.Lines.emplace_back(*product, *qtty);
    }
  if (parts.size() > 3) e.File = parts[3];
  return e;
}

std::string SendEntryText(const TSendEntry& e) {
  std::string lines;
  for (const auto& [product, qtty] : e.Lines)
    lines += (lines.empty() ? "" : ",") + std::to_string(product) + ":" + std::to_string(qtty);
  std::string text = e.Time + "#" + e.State;
  if (!lines.empty() || !e.File.empty()) text += "#" + lines;
  if (!e.File.empty()) text += "#" + e.File;
  return text;
}

// Posted without an answer; any state this program does not know is held as
// well: never guessed.
bool IsHeld(const TSendEntry& e) {
  return e.State != kStateRefused && e.State != kStatePartial && e.State != kStateDone;
}

// The parts of an order-list entry with the refusal file of its final state at `index`.
std::string WithRefusalFile(std::vector<std::string> parts, size_t index, const std::string& file) {
  parts.resize(std::max(parts.size(), index + 1));
  parts[index] = file;
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "#" : "") + parts[i];
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TdmPharmZakaz::HeldOrders(const TStringList& sendList) {
  std::vector<std::pair<std::string, std::string>> held;
  for (int i = 0; i < sendList.Count(); ++i) {
    const TSendEntry e = ParseSendEntry(sendList.ValueFromIndex(i));
    if (IsHeld(e)) held.emplace_back(Trim(sendList.Name(i)), e.Time);
  }
  return held;
}

void TdmPharmZakaz::SetSendEntry(const std::string& fName, const std::string& value) {
  FParams.SendList->SetValue(fName, value);
}

void TdmPharmZakaz::DropSendEntry(const std::string& fName) {
  TStringList& list = *FParams.SendList;
  if (const int i = list.IndexOfName(fName); i >= 0) list.Delete(i);
}

void TdmPharmZakaz::HoldOrder(const std::string& fName, const std::string& time) {
  CountRun(TRunCounter::rcOrdersHeld);
  TLogger::LogStrTime("   ВНИМАНИЕ! Заявка " + fName + " задержана : отправлена " + time +
                      ", ответ ФармЗаказ не получен, заказ мог быть создан. Проверьте заказ на сайте ФармЗаказ: "
                      "если его нет, удалите строку " + fName + " из раздела [" + FParams.Name +
                      "_Отправка] файла настроек, и заявка будет отправлена при следующем запуске; если есть, "
                      "удалите заявку из OUT");
}

void TdmPharmZakaz::TidySendList() {
  TStringList& list = *FParams.SendList;
  const std::string outDir = FParams.LocalDir + std::string(cOutDir);
  // A mailbox out of reach says nothing about its packets.
  if (list.Empty() || !DirectoryExists(outDir)) return;
  for (int i = list.Count() - 1; i >= 0; --i) {
    const std::string name = Trim(list.Name(i));
    if (FileExists(outDir + name)) continue;
    // Filed away by a run cut off before it struck the entry, or taken out
    // of OUT by the operator: nothing is left to do for it.
    if (ParseSendEntry(list.ValueFromIndex(i)).State != kStateDone)
      TLogger::LogStrTime("   Заявки " + name + " нет в OUT, запись о её отправке удалена : " + list[i]);
    list.Delete(i);
  }
}

void TdmPharmZakaz::OrderFiledAway(const std::string& fName) {
  DropSendEntry(fName);
  KeepPeerState();
}

// --- Posting an order --------------------------------------------------------------------------------

bool TdmPharmZakaz::SaveOrder(const std::string& fName) {
  try {
    const int at = FParams.SendList->IndexOfName(fName);
    if (at < 0) return PostOrder(fName);
    const TSendEntry entry = ParseSendEntry(FParams.SendList->ValueFromIndex(at));
    if (IsHeld(entry)) {
      HoldOrder(fName, entry.Time);
      return false;
    }
    return FinishOrder(fName);
  } catch (const std::exception& e) {
    LogDocumentFailure(fName, e.what());
  }
  return false;
}

bool TdmPharmZakaz::PostOrder(const std::string& fName) {
  const TOrderPacket pk = ReadOrderPacket(*FParams.Doc);
  const std::string& orderNo = pk.OrderId;
  CheckListText(fName, "Имя файла заявки");
  CheckListText(orderNo, "Номер заказа");
  CheckListText(pk.From, "Код аптеки");

  const int64_t clientId = IntOf(pk.ClientId, "Код клиента");
  const int64_t nodeId = clientId % 10000;
  const TPzNode* node = nullptr;
  for (const TPzNode& n : FNodes)
    if (n.NODE_ID == nodeId) node = &n;
  if (!node) throw Exception("Не найден код клиента ФармЗаказ для узла " + std::to_string(nodeId));

  const std::string code = pk.To;
  std::optional<int64_t> distributor;
  if (code.rfind(kCodePrefix, 0) == 0) distributor = PlainNumber(code.substr(kCodePrefix.size()));
  if (!distributor)
    throw Exception("Код адресата поставщика указан не верно (требуемый формат : ФАРМЗАКАЗ<Код Поставщика ФЗ>)");

  pz::TOrders orders;
  orders.store_id = node->STORE_ID;
  orders.distributor_id = *distributor;
  orders.app_name = kAppName;
  for (const TOrderLine& line : pk.Items) {
    const int64_t product = IntOf(line.Code, "Код товара");
    const int64_t qtty = IntOf(line.Qtty, "Количество");
    // The marketplace would take a negative quantity as it stands.
    if (product <= 0 || qtty <= 0)
      throw Exception("Код товара и количество должны быть целыми числами больше нуля : товар " + line.Code +
                      ", количество " + line.Qtty);
    orders.items.push_back({product, line.XCode.value_or(""), qtty});
  }
  const std::string body = pz::OrdersToJson(orders);

  // Written ahead: a run cut off from here on leaves the packet held, never posted again.
  TSendEntry entry{DateTimeToStr(Now()), kStateSent, {}, {}};
  SetSendEntry(fName, SendEntryText(entry));
  try {
    KeepPeerStateOrFail();
  } catch (...) {
    DropSendEntry(fName);
    throw;
  }

  pz::TOrderRes res;
  for (int attempt = 0;; ++attempt) {
    try {
      FApi->SetDefParams(FApi->reqPOST);
      FApi->reqPOST.Body = body;
      const std::string text = FApi->SendRequest(kOrdersPath, FApi->reqPOST);
      try {
        res = pz::ParseDoc<pz::TOrderRes>(text, kOrdersPath);
      } catch (const std::exception& e) {
        throw pz::EPzRequestError(e.what(), 200, true);
      }
      // An order id that is no order: nothing tells what the marketplace did.
      if (res.order && res.order->order_id < 0)
        throw pz::EPzRequestError("Неверный номер заказа в ответе : " + std::to_string(res.order->order_id), 200, true);
    } catch (const pz::EPzRequestError& e) {
      if (!e.NothingDone()) {
        TLogger::LogStrTime("   Ответ на заявку " + fName + " не получен : " + std::string(e.what()));
        HoldOrder(fName, entry.Time);
        return false;
      }
      // Refused before it could make anything: posted again next run.
      DropSendEntry(fName);
      KeepPeerState();
      throw;
    }
    // No order and a message: the old token's refusal, not a final one.
    if (attempt == 0 && !res.order && !res.message.empty()) {
      try {
        FApi->RefreshToken();
      } catch (...) {
        DropSendEntry(fName);
        KeepPeerState();
        throw;
      }
      continue;
    }
    break;
  }

  // What the marketplace did is recorded before anything else can fail.
  const bool refreshToken = !res.message.empty();
  if (!res.order) {
    entry.State = kStateRefused;
    TLogger::LogStr("   Внимание! Сформирован отказ, в ответе нет данных о статусе позиций заказа");
  } else if (res.order->order_status == "canceled" || res.order->order_status == "blocked") {
    entry.State = kStateRefused;
    TLogger::LogStr("   Внимание! Сформирован отказ по статусу");
  }
  const pz::TNewOrder order = res.order.value_or(pz::TNewOrder{});
  if (entry.State == kStateSent) {
    if (order.order_id > 0) {
      TLogger::LogStr("Создан заказ : " + std::to_string(order.order_id));
      TLogger::LogStr("   Статус : " + GetStattus(order.order_status));
      TLogger::LogStr("   Сумма : " + order.total_sum_with_vat.ToString());
    }
    if (!res.errors.empty()) {
      TLogger::LogStr("   Внимание! Есть ошибки :");
      int n = 0;
      for (const pz::TOrderErrorItem& e : res.errors)
        TLogger::LogStr("     " + std::to_string(++n) + "." + e.field + "=" + e.value + ">>" + e.reason);
      if (order.order_id == 0) {
        entry.State = kStateRefused;
        TLogger::LogStr("   Внимание! Сформирован полный отказ из-за ошибок при формировании заказа");
      }
    }
  }
  if (entry.State == kStateRefused) {
    for (const pz::TOrderItem& item : orders.items) entry.Lines.emplace_back(item.product_id, item.quantity);
  } else if (order.order_id > 0) {
    entry.Lines = RecordPlacedOrder(res, orderNo, pk.From, code, node->STORE_ID);
    entry.State = entry.Lines.empty() ? kStateDone : kStatePartial;
  } else {
    // An order without a number, without errors and not refused: it may exist.
    TLogger::LogStrTime("   Ответ на заявку " + fName + " не говорит, создан ли заказ");
    HoldOrder(fName, entry.Time);
    return false;
  }
  SetSendEntry(fName, SendEntryText(entry));
  KeepPeerState();
  if (refreshToken) {
    try {
      FApi->RefreshToken();
    } catch (const std::exception& e) {
      // The order is recorded; the next request still has the old token.
      TLogger::LogStrTime("   Ошибка обновления токена : " + std::string(e.what()));
    }
  }
  return FinishOrder(fName);
}

TPzRefusedLines TdmPharmZakaz::RecordPlacedOrder(const pz::TOrderRes& res, const std::string& orderNo,
                                                 const std::string& from, const std::string& code, int64_t storeId) {
  const pz::TNewOrder& order = *res.order;
  CountRun(TRunCounter::rcOrdersSent);
  bool believable = true;
  for (const pz::TNewOrderItem& item : order.items)
    if (item.oos < 0 || item.quantity < 0) believable = false;
  for (const pz::TAutoOrderItem& a : res.auto_orders)
    if (a.quantity < 0) believable = false;
  if (!believable)
    TLogger::LogStr("   Внимание! В ответе отрицательное количество, отказ по нему не формируется");
  TPzRefusedLines rows;
  if (believable)
    for (const pz::TNewOrderItem& item : order.items)
      if (item.oos != 0) rows.emplace_back(item.product_id, item.oos);
  if (!order.items.empty() && !rows.empty()) TLogger::LogStr("   Внимание! Сформирован частичный отказ");

  if (!res.auto_orders.empty()) {
    TLogger::LogStr("   Внимание! Созданы АвтоДозаказы");
    for (const pz::TAutoOrderItem& a : res.auto_orders) {
      TLogger::LogStr("    ИД АвтоДозаказа : " + std::to_string(a.autoorder_id) + " Товар : " + a.product_id + " " +
                      a.product_name + " кол-во : " + std::to_string(a.quantity));
      FParams.AutoOrderList->Add(std::to_string(a.autoorder_id) + "=" + std::to_string(order.order_id) + "#" +
                                 orderNo + "#" + from + "#" + code + "#" + std::to_string(storeId) + "#" +
                                 Trim(a.product_id));
      std::optional<int64_t> product = TryStrToInt(Trim(a.product_id));
      for (size_t i = 0; believable && product && i < rows.size(); ++i) {
        if (rows[i].first != *product) continue;
        rows[i].second -= a.quantity;
        if (rows[i].second < 1) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (rows.empty()) TLogger::LogStr("   Внимание! Частичный отказ закрыт АвтоДозаказом");
  }
  FParams.OrderList->Add(std::to_string(order.order_id) + "=" + orderNo + "#" + from + "#" + code + "#" +
                         (res.auto_orders.empty() ? "NoAuto" : "Auto"));
  return rows;
}

bool TdmPharmZakaz::FinishOrder(const std::string& fName) {
  TSendEntry entry = ParseSendEntry(FParams.SendList->Value(fName));
  if (entry.State == kStateDone) return true;
  if (entry.State != kStateRefused && entry.State != kStatePartial)
    throw Exception("Неизвестное состояние заявки в разделе " + FParams.Name + "_Отправка : " + entry.State);
  const TOrderPacket pk = ReadOrderPacket(*FParams.Doc);
  if (!FParams.doOtkaz) {
    if (entry.State == kStateRefused) {
      // Filed away, the order would vanish without a word to the back office.
      TLogger::LogStrTime("   ВНИМАНИЕ! Отказ по заказу " + pk.OrderId + " не сформирован : отказы выключены (" +
                          FParams.Name + "_Параметры Отказ=ВКЛ); заявка " + fName + " остаётся в OUT");
      return false;
    }
    // The order is placed; refusals of placed orders are not wanted here.
    entry = TSendEntry{entry.Time, kStateDone, {}, {}};
    SetSendEntry(fName, SendEntryText(entry));
    KeepPeerState();
    return true;
  }
  FOtkaz.clear();
  for (const auto& [product, qtty] : entry.Lines) FOtkaz.push_back({product, qtty, pk.OrderId, pk.To, pk.From});
  TLogger::LogStrTime("   Конвертация отказов");
  const std::string file = CreateRefuseFile(entry.File, [&](const std::string& chosen) {
    entry.File = chosen;
    SetSendEntry(fName, SendEntryText(entry));
    KeepPeerStateOrFail();
  });
  if (file.empty()) return false;
  TLogger::LogStrTime("   Выполнено");
  entry = TSendEntry{entry.Time, kStateDone, {}, {}};
  SetSendEntry(fName, SendEntryText(entry));
  KeepPeerState();
  return true;
}

// --- Refusal packets -------------------------------------------------------------------------------------

void TdmPharmZakaz::ConvertOtkazList(bool mdAuto) {
  if (mdAuto) {
    CreateRefuseFile();
    return;
  }
  AutOrderRefuse();
  StatusOrderRefuse();
}

std::string TdmPharmZakaz::CreateRefuseFile(const std::string& chosen,
                                            const std::function<void(const std::string&)>& remember) {
  if (FOtkaz.empty()) return {};
  std::string written;
  const std::string orderNo = FOtkaz.back().ORDER_ID;
  try {
    pugi::xml_document& doc = *FParams.Doc;
    pugi::xml_node items =
        StartOtkaz(doc, FOtkaz.front().ORDER_ID, FOtkaz.front().SUPPLIER_CODE, FParams.AptekaID);
    for (const TPzOtkaz& row : FOtkaz) {
      pugi::xml_node item = AddTextElem(items, "ITEM", {});
      AddTextElem(item, "ORDER_ID", row.ORDER_ID);
      AddTextElem(item, "EXT_CODE", std::to_string(row.PRODUCT_ID));
      AddTextElem(item, "QTTY", std::to_string(row.REF_QTTY));
    }
    const std::string& code = FOtkaz.back().SUPPLIER_CODE;
    const std::string inDir = FParams.LocalDir + std::string(cInDir);
    ForceDirEx(inDir);
    // The event was cut off after its packet was written: that packet is it.
    std::string file = chosen.empty() ? std::string() : inDir + ExtractFileName(chosen);
    const bool waiting = !file.empty() && FileExists(file) && ReadFileBytes(file) == XmlDocToBytes(doc);
    if (!waiting) {
      // Never over a packet the back office has not taken, even an equal one:
      // two events may well refuse the same lines.
      file = FreeOtkazPacketName(FParams.LocalDir, FParams.AptekaID, code, orderNo);
      if (remember) remember(ExtractFileName(file));
      SaveXmlDoc(doc, file);
    }
    TLogger::LogStr("      Сформирован отказ по заказу (" + std::to_string(FOtkaz.size()) + " позиций)" + orderNo +
                    " " + file);
    written = ExtractFileName(file);
  } catch (const std::exception& e) {
    TLogger::LogStr("      Отказ по заказу " + orderNo + " не сформирован : " + e.what());
  }
  FOtkaz.clear();
  return written;
}

// --- Following auto orders and orders --------------------------------------------------------------

bool TdmPharmZakaz::WriteEventRefusal(TStringList& list, int index, const std::vector<std::string>& parts,
                                      size_t filePart) {
  if (FOtkaz.empty()) return true;
  const std::string name = list.Name(index);
  const std::string chosen = parts.size() > filePart ? parts[filePart] : std::string();
  return !CreateRefuseFile(chosen, [&](const std::string& file) {
            list.SetValue(name, WithRefusalFile(parts, filePart, file));
            KeepPeerStateOrFail();
          }).empty();
}

void TdmPharmZakaz::AutOrderRefuse() {
  TStringList& list = *FParams.AutoOrderList;
  if (list.Empty()) return;
  TLogger::LogStrTime("  Проверка статуса ДоЗаказов : Всего " + std::to_string(list.Count()));
  try {
    int i = 0;
    while (i < list.Count()) {
      const std::vector<std::string> parts = EntryParts(list.ValueFromIndex(i));
      std::optional<int64_t> id = PlainNumber(Trim(list.Name(i)));
      std::optional<int64_t> store = parts.size() >= 6 ? PlainNumber(parts[4]) : std::nullopt;
      std::optional<int64_t> product = parts.size() >= 6 ? PlainNumber(parts[5]) : std::nullopt;
      if (!id || !store || !product) {
        // It can never be checked; kept, it would stop the walk on every run.
        TLogger::LogStr("      Запись АвтоДозаказа не распознана и удалена : " + list[i]);
        list.Delete(i);
        continue;
      }
      const std::string path =
          "/autoorders/?store_id=" + std::to_string(*store) + "&product_id=" + std::to_string(*product);
      FApi->SetDefParams(FApi->reqGet);
      pz::TAutoOrders doc = pz::ParseDoc<pz::TAutoOrders>(FApi->SendRequest(path, FApi->reqGet), "/autoorders/");
      if (doc.count == 0) {
        list.Delete(i);
        continue;
      }
      const pz::TAutoOrder* found = nullptr;
      for (const pz::TAutoOrder& a : doc.results)
        if (a.autoorder_id == *id) {
          found = &a;
          break;
        }
      if (found && found->order_id == 0 && !found->deleted_date.empty()) {
        if (found->quantity < 0) {
          TLogger::LogStr("      В ответе отрицательное количество, АвтоДозаказ " + list.Name(i) +
                          " будет проверен снова");
          ++i;
          continue;
        }
        // Withdrawn without being ordered: its quantity is refused (only its
        // own: other auto orders of the product have their own entries).
        FOtkaz.push_back({found->product_id, found->quantity, parts[1], parts[3], parts[2]});
        // An entry whose refusal could not be written is followed again next time.
        if (!WriteEventRefusal(list, i, parts, 6)) {
          ++i;
          continue;
        }
        list.Delete(i);
        KeepPeerState();
      } else if (found && found->order_id == 0) {
        ++i;  // still waiting
      } else {
        list.Delete(i);  // ordered, or gone
      }
    }
    TLogger::LogStrTime("  Выполнено. ");
  } catch (const std::exception& e) {
    FOtkaz.clear();
    TLogger::LogStr("      Ошибка проверки статуса ДоЗаказов  : " + std::string(e.what()));
  }
}

void TdmPharmZakaz::StatusOrderRefuse() {
  TStringList& list = *FParams.OrderList;
  if (list.Empty()) return;
  TLogger::LogStrTime("  Проверка статуса заказов : Всего " + std::to_string(list.Count()));
  try {
    int i = 0;
    while (i < list.Count()) {
      std::optional<int64_t> id = PlainNumber(Trim(list.Name(i)));
      const std::vector<std::string> parts = EntryParts(list.ValueFromIndex(i));
      if (!id || parts.size() < 3) {
        TLogger::LogStr("      Запись заказа не распознана и удалена : " + list[i]);
        list.Delete(i);
        continue;
      }
      const std::string sid = std::to_string(*id);
      FApi->SetDefParams(FApi->reqGet);
      pz::TOrderInfo info =
          pz::ParseDoc<pz::TOrderInfo>(FApi->SendRequest("/orders/" + sid + "/?order_id=" + sid, FApi->reqGet),
                                       "/orders/" + sid + "/");
      const std::string& orderNo = parts[0];
      const std::string& code = parts[2];
      bool believable = true;
      for (const pz::TOrderInfoItem& item : info.items)
        if (item.quantity < 0 || item.oos < 0) believable = false;
      if (!believable) {
        TLogger::LogStr("      В ответе отрицательное количество, заказ " + sid + " будет проверен снова");
        ++i;
      } else if (InList(info.order_status, ",blocked,refund,canceled,")) {
        // The oos part was refused when the order was placed.
        for (const pz::TOrderInfoItem& item : info.items)
          if (item.quantity - item.oos > 0)
            FOtkaz.push_back({item.product_id, item.quantity - item.oos, orderNo, code, parts[1]});
        if (!WriteEventRefusal(list, i, parts, 4)) {
          ++i;
          continue;
        }
        list.Delete(i);
        KeepPeerState();
      } else if (InList(info.order_status, ",equipped,sent,confirmed,delivered,")) {
        // What the distributor lacks (oos) was refused when the order was
        // placed; a confirmation does not refuse it a second time.
        list.Delete(i);
        KeepPeerState();
      } else {
        ++i;
      }
    }
    TLogger::LogStrTime("  Выполнено. ");
  } catch (const std::exception& e) {
    FOtkaz.clear();
    TLogger::LogStr("      Ошибка проверки статуса заказов  : " + std::string(e.what()));
  }
}

}  // namespace zv
