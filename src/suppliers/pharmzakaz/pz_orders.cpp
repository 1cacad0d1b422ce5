// Orders, auto orders and refusals of the PharmZakaz adapter.
#include <pugixml.hpp>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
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

// --- Posting an order --------------------------------------------------------------------------------

bool TdmPharmZakaz::SaveOrder(const std::string& fName) {
  bool result = false;
  try {
    result = PostOrder();
  } catch (const std::exception& e) {
    LogDocumentFailure(fName, e.what());
  }
  if (FParams.doOtkaz && !FOtkaz.empty()) {
    TLogger::LogStrTime("   Конвертация отказов");
    try {
      ConvertOtkazList(CAutoRefuswOrder);
      TLogger::LogStrTime("   Выполнено");
    } catch (const std::exception& e) {
      TLogger::LogStrTime("   Ошибка : " + std::string(e.what()));
    }
  }
  return result;
}

bool TdmPharmZakaz::PostOrder() {
  FApi->SetDefParams(FApi->reqPOST);
  const TOrderPacket pk = ReadOrderPacket(*FParams.Doc);
  const std::string& orderNo = pk.OrderId;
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
  for (const TOrderLine& line : pk.Items)
    orders.items.push_back({IntOf(line.Code, "Код товара"), line.XCode.value_or(""), IntOf(line.Qtty, "Количество")});
  const std::string body = pz::OrdersToJson(orders);

  pz::TOrderRes res;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) FApi->SetDefParams(FApi->reqPOST);
    FApi->reqPOST.Body = body;
    res = pz::ParseDoc<pz::TOrderRes>(FApi->SendRequest(kOrdersPath, FApi->reqPOST), kOrdersPath);
    if (!res.message.empty()) FApi->RefreshToken();
    // A refusal that is only the old token's is not final: once more with the new one.
    if (attempt == 0 && !res.order && !res.message.empty()) continue;
    break;
  }

  if (!res.order) {
    CreateFullRefuse(orders, orderNo, code);
    TLogger::LogStr("   Внимание! Сформирован отказ, в ответе нет данных о статусе позиций заказа");
    return true;
  }
  const pz::TNewOrder& order = *res.order;
  if (order.order_status == "canceled" || order.order_status == "blocked") {
    CreateFullRefuse(orders, orderNo, code);
    TLogger::LogStr("   Внимание! Сформирован отказ по статусу");
    return true;
  }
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
      CreateFullRefuse(orders, orderNo, code);
      TLogger::LogStr("   Внимание! Сформирован полный отказ из-за ошибок при формировании заказа");
      return true;
    }
  }
  if (order.order_id <= 0) return false;

  for (const pz::TNewOrderItem& item : order.items)
    if (item.oos != 0) FOtkaz.push_back({item.product_id, item.oos, orderNo, code, pk.From});
  if (!order.items.empty() && !FOtkaz.empty()) TLogger::LogStr("   Внимание! Сформирован частичный отказ");

  if (!res.auto_orders.empty()) {
    TLogger::LogStr("   Внимание! Созданы АвтоДозаказы");
    for (const pz::TAutoOrderItem& a : res.auto_orders) {
      TLogger::LogStr("    ИД АвтоДозаказа : " + std::to_string(a.autoorder_id) + " Товар : " + a.product_id + " " +
                      a.product_name + " кол-во : " + std::to_string(a.quantity));
      FParams.AutoOrderList->Add(std::to_string(a.autoorder_id) + "=" + std::to_string(order.order_id) + "#" +
                                 orderNo + "#" + pk.From + "#" + code + "#" + std::to_string(node->STORE_ID) + "#" +
                                 Trim(a.product_id));
      std::optional<int64_t> product = TryStrToInt(Trim(a.product_id));
      for (size_t i = 0; product && i < FOtkaz.size(); ++i) {
        // Rows of other orders wait in the table when refusals are off.
        if (FOtkaz[i].PRODUCT_ID != *product || FOtkaz[i].ORDER_ID != orderNo) continue;
        FOtkaz[i].REF_QTTY -= a.quantity;
        if (FOtkaz[i].REF_QTTY < 1) FOtkaz.erase(FOtkaz.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (FOtkaz.empty()) TLogger::LogStr("   Внимание! Частичный отказ закрыт АвтоДозаказом");
  }
  FParams.OrderList->Add(std::to_string(order.order_id) + "=" + orderNo + "#" + pk.From + "#" + code + "#" +
                         (res.auto_orders.empty() ? "NoAuto" : "Auto"));
  // Kept before the packet leaves OUT: the order is followed whatever happens next.
  KeepPeerState();
  return true;
}

void TdmPharmZakaz::CreateFullRefuse(const pz::TOrders& orders, const std::string& orderNo, const std::string& code) {
  for (const pz::TOrderItem& item : orders.items)
    FOtkaz.push_back({item.product_id, item.quantity, orderNo, code, {}});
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

bool TdmPharmZakaz::CreateRefuseFile() {
  if (FOtkaz.empty()) return true;
  bool written = false;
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
    // A packet the back office has not taken yet is never replaced.
    ForceDirEx(FParams.LocalDir + std::string(cInDir));
    const TOtkazPacketTarget target = OtkazPacketTarget(doc, FParams.LocalDir, FParams.AptekaID, code, orderNo);
    const std::string& file = target.File;
    if (!target.Waiting) SaveXmlDoc(doc, file);
    TLogger::LogStr("      Сформирован отказ по заказу (" + std::to_string(FOtkaz.size()) + " позиций)" + orderNo +
                    " " + file);
    written = true;
  } catch (const std::exception& e) {
    TLogger::LogStr("      Отказ по заказу " + orderNo + " не сформирован : " + e.what());
  }
  FOtkaz.clear();
  return written;
}

// --- Following auto orders and orders --------------------------------------------------------------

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
        // Withdrawn without being ordered: its quantity is refused (only its
        // own: other auto orders of the product have their own entries).
        FOtkaz.push_back({found->product_id, found->quantity, parts[1], parts[3], parts[2]});
        // An entry whose refusal could not be written is followed again next time.
        if (!CreateRefuseFile()) {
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
      if (InList(info.order_status, ",blocked,refund,canceled,")) {
        // The oos part was refused when the order was placed.
        for (const pz::TOrderInfoItem& item : info.items)
          if (item.quantity - item.oos > 0)
            FOtkaz.push_back({item.product_id, item.quantity - item.oos, orderNo, code, parts[1]});
        if (!CreateRefuseFile()) {
          ++i;
          continue;
        }
        list.Delete(i);
        KeepPeerState();
      } else if (InList(info.order_status, ",equipped,sent,confirmed,delivered,")) {
        if (info.order_status == "confirmed") {
          for (const pz::TOrderInfoItem& item : info.items)
            if (item.oos > 0) FOtkaz.push_back({item.product_id, item.oos, orderNo, code, parts[1]});
          if (!CreateRefuseFile()) {
            ++i;
            continue;
          }
        }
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
