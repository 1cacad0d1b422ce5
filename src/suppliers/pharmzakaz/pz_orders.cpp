// Orders, auto orders and refusals of the PharmZakaz adapter.
#include <sys/stat.h>

#include <cerrno>
#include <pugixml.hpp>

#include "common/contenthash.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "exchange/slot_failure.h"
#include "suppliers/pharmzakaz/pharmzakaz.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "suppliers/pharmzakaz/pz_json.h"
#include "suppliers/pharmzakaz/pz_posts.h"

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

// The lines of an order packet as they are posted: product codes and
// quantities must be whole numbers above zero (the marketplace would take a
// negative quantity as it stands).
std::vector<pz::TOrderItem> OrderItems(const TOrderPacket& pk) {
  std::vector<pz::TOrderItem> items;
  for (const TOrderLine& line : pk.Items) {
    const int64_t product = IntOf(line.Code, "Код товара");
    const int64_t qtty = IntOf(line.Qtty, "Количество");
    if (product <= 0 || qtty <= 0)
      throw Exception("Код товара и количество должны быть целыми числами больше нуля : товар " + line.Code +
                      ", количество " + line.Qtty);
    items.push_back({product, line.XCode.value_or(""), qtty});
  }
  return items;
}

}  // namespace

// --- The record of posted orders ----------------------------------------------------------------------
//
// An order is posted at most once. Its packet is a document of the journal of
// handoffs and its post a handoff (see pz_posts.h): the intent is on the disk
// before the POST, what the marketplace did after it. A post with no recorded
// answer is held: nothing can tell whether the marketplace made the order, so
// only the operator may release it.

namespace {

TJournal& OrderJournal() {
  TJournal* j = RunJournal();
  if (!j) throw Exception("Заявка не отправлена : журнал передач не открыт");
  return *j;
}

// Whether a packet is surely gone: any other failure to look says nothing.
bool PacketGone(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

void TdmPharmZakaz::HoldOrder(const std::string& fName, const THandoffRecord& held) {
  if (held.Kind == hkPost)
    TLogger::LogStrTime("   ВНИМАНИЕ! Заявка " + fName + " задержана : отправлена " + JournalTimeText(held.Started) +
                        ", ответ ФармЗаказ не получен, заказ мог быть создан (" + held.Detail + "). " +
                        ReleaseAdvice(held));
  else
    TLogger::LogStrTime("   ВНИМАНИЕ! Отказ " + held.Name + " по заявке " + fName + " задержан (" + held.Detail + "). " +
                        ReleaseAdvice(held));
}

void TdmPharmZakaz::SettleOrders() {
  TJournal* j = RunJournal();
  if (!j) return;
  // A refusal's rename into IN, and a post, that a cut-off run left without an outcome.
  ResolveInboxHandoffs(*j, FParams.Name);
  for (const THandoffRecord& h : j->Pending(FParams.Name, hkPost))
    j->SetState(h.Id, hsHeld, "прерванный запуск не записал ответ");
  const std::string outDir = FParams.LocalDir + std::string(cOutDir);
  // A mailbox out of reach says nothing about its packets.
  if (!DirectoryExists(outDir)) return;
  for (const TJournalDoc& d : j->OpenDocuments(FParams.Name, dkOrder)) {
    if (!PacketGone(outDir + d.Source)) continue;
    // Filed away by a run cut off before it closed the record, or taken out
    // of OUT by the operator: for a held one, that says the order exists.
    for (std::string_view kind : {hkPost, hkInbox})
      if (const auto h = j->LastHandoff(d.Id, kind); h && h->State == hsHeld) {
        j->SetState(h->Id, hsDone, "заявку убрали из OUT, пока она была задержана");
        TLogger::LogStrTime("   Задержанной заявки " + d.Source + " нет в OUT : запись журнала закрыта");
      }
    j->CloseDocument(d.Id, "заявки нет в OUT");
  }
}

void TdmPharmZakaz::OrderFiledAway(const std::string& fName) {
  if (TJournal* j = RunJournal(); j && FOrder.Doc && FOrder.Name == fName) j->CloseDocument(FOrder.Doc, "убрана в Trash");
  FOrder = TOrderRef{};
}

// --- Posting an order --------------------------------------------------------------------------------

bool TdmPharmZakaz::SaveOrder(const std::string& fName) {
  try {
    TJournal& j = OrderJournal();
    FOrder = TOrderRef{fName, OrderDocument(j, FParams.Name, FParams.LocalDir + std::string(cOutDir), fName)};
    std::optional<THandoffRecord> post = j.LastHandoff(FOrder.Doc, hkPost);
    if (!post) post = SamePostedBefore(fName);
    if (!post || post->State == hsUndone || post->State == hsReleased) return PostOrder(fName);
    if (post->State == hsDone) return FinishOrder(fName, *post);
    HoldOrder(fName, *post);
  } catch (const std::exception& e) {
    if (IsSlotFailure(e)) throw;
    LogDocumentFailure(fName, e.what());
  }
  return false;
}

std::optional<THandoffRecord> TdmPharmZakaz::SamePostedBefore(const std::string& fName) {
  TJournal& j = OrderJournal();
  const std::optional<TJournalDoc> doc = j.FindDocument(FOrder.Doc);
  const std::optional<THandoffRecord> before = doc ? j.EarlierHandoff(*doc, hkPost) : std::nullopt;
  if (!before || before->State == hsUndone || before->State == hsReleased) return std::nullopt;
  // The same bytes under the same name came back after their record was
  // closed: the same order, which the marketplace has (or may have).
  const int64_t id = j.Record(FOrder.Doc, FParams.Name, hkPost, OrdersAddress(FParams.url), fName, 0, {}, hsHeld,
                              "такая же заявка уже отправлялась " + JournalTimeText(before->Started));
  return j.FindHandoff(id);
}

bool TdmPharmZakaz::PostOrder(const std::string& fName) {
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
  orders.items = OrderItems(pk);
  const std::string body = pz::OrdersToJson(orders);

  // Written ahead: a run cut off from here on leaves the packet held, never posted again.
  TJournal& j = OrderJournal();
  const int64_t post = j.Intent(FOrder.Doc, FParams.Name, hkPost, OrdersAddress(FParams.url), fName, {},
                                static_cast<int64_t>(body.size()), ContentHash(body));
  auto hold = [&](const std::string& why) {
    j.SetState(post, hsHeld, why);
    HoldOrder(fName, *j.FindHandoff(post));
    return false;
  };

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
        return hold("ответ не получен : " + std::string(e.what()));
      }
      // Refused before it could make anything: posted again next run.
      j.SetState(post, hsUndone, e.what());
      throw;
    }
    // No order and a message: the old token's refusal, not a final one.
    if (attempt == 0 && !res.order && !res.message.empty()) {
      try {
        FApi->RefreshToken();
      } catch (const std::exception& e) {
        j.SetState(post, hsUndone, e.what());
        throw;
      }
      continue;
    }
    break;
  }

  // What the marketplace did is recorded before anything else can fail.
  const bool refreshToken = !res.message.empty();
  bool refused = false;
  if (!res.order) {
    refused = true;
    TLogger::LogStr("   Внимание! Сформирован отказ, в ответе нет данных о статусе позиций заказа");
  } else if (res.order->order_status == "canceled" || res.order->order_status == "blocked") {
    refused = true;
    TLogger::LogStr("   Внимание! Сформирован отказ по статусу");
  }
  const pz::TNewOrder order = res.order.value_or(pz::TNewOrder{});
  if (!refused) {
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
        refused = true;
        TLogger::LogStr("   Внимание! Сформирован полный отказ из-за ошибок при формировании заказа");
      }
    }
  }
  TPostOutcome outcome;
  if (refused) {
    outcome.Result = TPostResult::prRefused;
  } else if (order.order_id > 0) {
    outcome.Lines = RecordPlacedOrder(res, orderNo, pk.From, code, node->STORE_ID);
    outcome.Result = outcome.Lines.empty() ? TPostResult::prPlaced : TPostResult::prPartial;
    outcome.Note = "заказ " + std::to_string(order.order_id);
    // The order is followed from the configuration: kept there before the
    // journal says the post is settled, so a cut-off run holds the packet
    // rather than lose the order.
    KeepPeerState();
  } else {
    // An order without a number, without errors and not refused: it may exist.
    TLogger::LogStrTime("   Ответ на заявку " + fName + " не говорит, создан ли заказ");
    return hold("ответ не говорит, создан ли заказ");
  }
  j.SetState(post, hsDone, PostOutcomeText(outcome));
  if (refreshToken) {
    try {
      FApi->RefreshToken();
    } catch (const std::exception& e) {
      // The order is recorded; the next request still has the old token.
      TLogger::LogStrTime("   Ошибка обновления токена : " + std::string(e.what()));
    }
  }
  return FinishOrder(fName, *j.FindHandoff(post));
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

bool TdmPharmZakaz::FinishOrder(const std::string& fName, const THandoffRecord& post) {
  const std::optional<TPostOutcome> outcome = ParsePostOutcome(post.Detail);
  if (!outcome) throw Exception("Итог отправки заявки в журнале передач не распознан : " + post.Detail);
  if (outcome->Result == TPostResult::prPlaced) return true;
  TJournal& j = OrderJournal();
  if (const std::optional<THandoffRecord> refusal = j.LastHandoff(FOrder.Doc, hkInbox)) {
    // Handed into IN by a run cut off before the packet left OUT: whatever
    // the back office has done with it since, it is not written again.
    if (refusal->State == hsDone) return true;
    if (refusal->State == hsHeld) {
      HoldOrder(fName, *refusal);
      return false;
    }
  }
  const TOrderPacket pk = ReadOrderPacket(*FParams.Doc);
  if (!FParams.doOtkaz) {
    if (outcome->Result == TPostResult::prRefused) {
      // Filed away, the order would vanish without a word to the back office.
      TLogger::LogStrTime("   ВНИМАНИЕ! Отказ по заказу " + pk.OrderId + " не сформирован : отказы выключены (" +
                          FParams.Name + "_Параметры Отказ=ВКЛ); заявка " + fName + " остаётся в OUT");
      return false;
    }
    // The order is placed; refusals of placed orders are not wanted here.
    return true;
  }
  FOtkaz.clear();
  if (outcome->Result == TPostResult::prRefused) {
    for (const pz::TOrderItem& item : OrderItems(pk))
      FOtkaz.push_back({item.product_id, item.quantity, pk.OrderId, pk.To, pk.From});
  } else {
    for (const auto& [product, qtty] : outcome->Lines) FOtkaz.push_back({product, qtty, pk.OrderId, pk.To, pk.From});
  }
  TLogger::LogStrTime("   Конвертация отказов");
  std::string file;
  {
    // Its rename into IN is a handoff of the order's document.
    TCurrentDocumentScope current(FParams.Name, FOrder.Doc);
    file = CreateRefuseFile();
  }
  if (file.empty()) return false;
  TLogger::LogStrTime("   Выполнено");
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

std::string TdmPharmZakaz::CreateRefuseFile() {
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
    ForceDirEx(FParams.LocalDir + std::string(cInDir));
    // Never over a packet the back office has not taken, even an equal one:
    // two events may well refuse the same lines.
    const std::string file = FreeOtkazPacketName(FParams.LocalDir, FParams.AptekaID, code, orderNo);
    SaveXmlDoc(doc, file);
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

bool TdmPharmZakaz::WriteEventRefusal(const std::string& event, const std::string& supplier,
                                      const std::string& carried) {
  if (FOtkaz.empty()) return true;
  TJournal& j = OrderJournal();
  const int64_t doc = j.Document(FParams.Name, supplier, dkEventRefusal, event, 0, {}, "отказ по событию ФармЗаказ");
  std::optional<THandoffRecord> handed = j.LastHandoff(doc, hkInbox);
  // The refusal an older version had begun for the event.
  if (!handed && !carried.empty()) {
    CarryChosenRefusal(j, FParams, doc, carried, "отказ : " + event + ", перенесено из записи конфигурации");
    handed = j.LastHandoff(doc, hkInbox);
  }
  // Handed over by a run cut off before it removed the event's entry.
  if (!handed)
    if (const std::optional<TJournalDoc> d = j.FindDocument(doc)) handed = j.EarlierHandoff(*d, hkInbox);
  if (handed && (handed->State == hsDone || handed->State == hsHeld)) {
    FOtkaz.clear();
    if (handed->State == hsHeld) {
      TLogger::LogStrTime("   ВНИМАНИЕ! Отказ " + handed->Name + " (" + event + ") задержан (" + handed->Detail + "). " +
                          ReleaseAdvice(*handed));
      return false;
    }
    TLogger::LogStr("      Отказ " + event + " передан ранее : " + handed->Name);
    j.CloseDocument(doc, "отказ передан ранее", handed->Name);
    return true;
  }
  std::string file;
  {
    // Its rename into IN is the event's handoff.
    TCurrentDocumentScope current(FParams.Name, doc);
    file = CreateRefuseFile();
  }
  if (file.empty()) return false;
  j.CloseDocument(doc, "отказ передан", file);
  return true;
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
        if (!WriteEventRefusal("АвтоДозаказ " + std::to_string(*id), parts[3], parts.size() > 6 ? parts[6] : "")) {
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
        if (!WriteEventRefusal("заказ " + sid, code, parts.size() > 4 ? parts[4] : "")) {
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
