/*
 * Runs three steps of the marketplace exchange. doPrepare matches back-office nodes to marketplace
 * stores by store id and firm INN, and fills FNodes, FSuppliers and FParams.Suppliers. LoadDic
 * pages through the product catalogue, keeps each product in FProducts and FProductIndex, and
 * passes it to a stored procedure inside one write transaction. ConvertPlList honours the reload
 * interval, then streams each supplier's stock pages into a TPriceListPacket. Add fills names,
 * vendor, country, barcode and VAT from the products that LoadDic loaded into this same object;
 * without them those fields stay blank. ConvertPlList needs FSuppliers, so doPrepare has to run
 * first.
 */
#include "suppliers/pharmzakaz/pharmzakaz.h"

#include <pugixml.hpp>

#include <cmath>
#include <unordered_map>

#include "common/db/connect.h"
#include "common/db/query.h"
#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "suppliers/invoices/invoice_common.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "suppliers/pharmzakaz/pz_json.h"

namespace zv {

namespace {

// The query in doPrepare repeats this literal in its SQL, so changing the prefix means changing
// both places.
constexpr const char* kCodePrefix = "ФАРМЗАКАЗ";
// The path already holds a query string, because Pages adds the following pages as "&page=N".
constexpr const char* kStoresPath = "/stores/?page_size=500";
constexpr const char* kProductsPath = "/products/?page_size=5000";
// Sent as the "fields=" list of every stock request; TPriceListPacket::Add reads these fields from
// each stock item.
constexpr const char* kStockFields =
    "product_id,stock_quantity,base_bonus,vat,price_with_vat,potential_price_with_offers_with_vat,"
    "expiration_date,distributor_id,offer_id,offer_bonus,offer_quantity,order_min,max_plan,offer_type,"
    "order_rate";
// Passed as CODETYPE on every call of the catalogue procedure.
constexpr int16_t kCodeType = 5446;

// Order states of the marketplace, code=name.
constexpr const char* kStatusNames[] = {
    "new=Новый",        "equipped=Укомплектован", "confirmed=Подтвержден", "assembly=Передан на сборку",
    "blocked=Заблокирован,", "sent=Отправлен",    "delivered=Доставлен",   "refund=Возврат",
    "canceled=Отменен",
};

// Lengths of the catalogue's text columns (the procedure takes no more).
constexpr size_t kNameLen = 120, kVendorLen = 60, kCountryLen = 40, kEanLen = 13, kGtinLen = 14;

using invoices::LeftChars;

// A price list whose packet could not be written, as against a marketplace
// that did not answer.
ZV_EXCEPTION_CLASS(EPriceListNotWritten, Exception);

// An expiry date "yyyy-mm-dd"; an empty one gives no date.
std::optional<TDateTime> ParseExpiry(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // Gives nullopt as soon as one character is not a digit. The length check below ensures every
  // index read here lies inside s.
  auto digits = [&](size_t from, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // Only the exact ten-character form with dashes at positions 4 and 7 is read, so a value with a
  // time part appended is refused. Every failure throws instead of returning nullopt.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y && m && d) {
      try {
        return EncodeDate(*y, *m, *d);  // refuses a day the calendar does not have
      } catch (const Exception&) {
      }
    }
  }
  // Only the first 40 characters of the bad value go into the message, so a long value does not
  // flood the log.
  throw Exception("Неверный срок годности \"" + LeftChars(s, 40) + "\" (ожидается гггг-мм-дд)");
}

// Whether a code point may stand in an element name of a packet: Latin
// letters, digits, "_", "-", "." and the Cyrillic letters of Windows-1251.
bool NameChar(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '-' || c == '.') return true;
  // Cyrillic code points count only if Windows-1251 has a byte for them.
  return c >= 0x400 && c <= 0x45F && Cp1251Byte(c) >= 0;
}

}  // namespace

// FParams lives in the base class, which is built before this member, so its Token already exists
// when the API receives it.
TdmPharmZakaz::TdmPharmZakaz() : FApi(std::make_unique<pz::TPzApi>(FParams.Token, FDebug)) {
  // Each token refresh inside TPzApi saves the configuration at once, so a run that is cut off
  // afterwards does not lose the new token.
  FApi->OnTokenChanged = [this] { KeepPeerState(); };
}

void TdmPharmZakaz::KeepPeerState() {
  if (!FParams.KeepPeerState) return;
  // Not kept now, it is still written at the end of the run.
  try {
    // Save failures are only logged here, because the state is written again at the end of the
    // run.
    FParams.KeepPeerState(FParams);
  } catch (const std::exception& e) {
    TLogger::LogStrTime("   Ошибка записи состояния в файл настроек : " + std::string(e.what()));
  }
}

void TdmPharmZakaz::KeepPeerStateOrFail() {
  if (!FParams.KeepPeerState) return;
  try {
    // Unlike KeepPeerState, a failure here stops the caller.
    FParams.KeepPeerState(FParams);
  } catch (const std::exception& e) {
    throw Exception("Не удалось записать состояние в файл настроек : " + std::string(e.what()));
  }
}

TdmPharmZakaz::~TdmPharmZakaz() = default;

// Example: distributor 123 gives "ФАРМЗАКАЗ123".
std::string TdmPharmZakaz::SupplierCode(int64_t distributorId) { return kCodePrefix + std::to_string(distributorId); }

std::string TdmPharmZakaz::ClientId(int32_t predId, int64_t nodeId) {
  // predId is widened before the multiplication, so predId * 10000 cannot overflow int32. Example:
  // predId 12, node 5 gives 120005, which is padded to "000120005".
  std::string s = std::to_string(static_cast<int64_t>(predId) * 10000 + nodeId);
  return s.size() < 9 ? std::string(9 - s.size(), '0') + s : s;
}

std::string TdmPharmZakaz::OfferElementName(const std::string& offerType) {
  std::string out;
  size_t i = 0;
  bool first = true;
  while (i < offerType.size()) {
    char32_t c = NextCodePoint(offerType, i);
    bool ok = NameChar(c);
    // A leading character that is not allowed at all already becomes "_" below. This adds "_" only
    // in front of an allowed first character that cannot start a name. Example: "10% скидка"
    // becomes "_10__скидка".
    if (first && ok && ((c >= '0' && c <= '9') || c == '-' || c == '.')) out += '_';
    if (ok) AppendUtf8(out, c);
    else out += '_';
    first = false;
  }
  // "xml" in any letter case is reserved at the start of a name.
  if (StartsText("xml", out)) out.insert(0, "_");
  return out;
}

void TdmPharmZakaz::FillStatus() {
  // Clearing first keeps repeated prepares from adding duplicate entries.
  FStatusList.Clear();
  for (const char* s : kStatusNames) FStatusList.Add(s);
}

std::string TdmPharmZakaz::GetStattus(const std::string& code) const {
  // IndexOfName matches the part before "=", so the code gives its Russian name.
  int i = FStatusList.IndexOfName(code);
  return i >= 0 ? FStatusList.ValueFromIndex(i) : "не определен";
}

void TdmPharmZakaz::PrepareApi() {
  FApi->SetBaseUrl(FParams.url);
  THttpSettings& s = FApi->Client().Settings();
  s.TlsCaFile = FParams.TlsCaFile;
  s.TlsVerify = FParams.TlsVerify;
  // Seconds become milliseconds, and the cast to long comes before the multiplication. This
  // replaces the ten-minute default that the TPzApi constructor sets.
  s.TimeoutMs = static_cast<long>(FParams.HttpTimeoutSec) * 1000;
  if (!s.TlsVerify) TLogger::LogStrTime("   ВНИМАНИЕ! Сертификат сервера API не проверяется (ПроверкаСертификата=НЕТ)");
}

// --- Pharmacies and distributors -------------------------------------------------------------------

void TdmPharmZakaz::doPrepare() {
  FillStatus();
  // Done before SettleOrders and before any request, so the base URL, TLS and timeout settings are
  // in place.
  PrepareApi();
  SettleOrders();
  // The run's tables are emptied, so a repeated prepare starts from nothing.
  FParams.Suppliers->Clear();
  FNodes.clear();
  FSuppliers.clear();
  try {
    TLogger::LogStrTime("  Инициализация аптек...");
    // One row holds all matching partner codes, joined by commas. With no row the list stays
    // empty, and every distributor then goes to the problems list.
    TIBCQueryEx qrParams(&dmConnect->Connect, &dmConnect->trRead, "qrParams",
                         "select cast(list(P.EXS_ID) as varchar(1024)) as SuppList from PARTNERS P "
                         "where P.PARTNERTYPE = 2 and P.EXS_ID starting with 'ФАРМЗАКАЗ'");
    TQueryCloser closeParams(qrParams);
    qrParams.Open();
    std::vector<std::string> suppList;
    if (!qrParams.Eof()) suppList = SplitFields(qrParams.FieldByName("SUPPLIST").AsString(), ',');

    // For each node, the distinct INNs of its firms joined by commas. A store is accepted only if
    // its INN is found in this text by substring search.
    TIBCQueryEx qrNodes(&dmConnect->Connect, &dmConnect->trRead, "qrNodes",
                        "select N.NODE_ID, N.NODE_NAME, cast(list(distinct F.INN) as varchar(1024)) as INN_LIST "
                        "from NODES N inner join DEPARTMENT D on D.NODE_ID = N.NODE_ID "
                        "inner join FIRMS F on F.FIRM_ID = D.FIRM_ID group by N.NODE_ID, N.NODE_NAME");
    TQueryCloser closeNodes(qrNodes);
    qrNodes.Open();
    struct TNodeInfo {
      std::string Name, InnList;
    };
    std::unordered_map<int64_t, TNodeInfo> nodes;
    for (; !qrNodes.Eof(); qrNodes.Next())
      nodes[qrNodes.FieldByName("NODE_ID").AsInt64()] = {qrNodes.FieldByName("NODE_NAME").AsString(),
                                                         qrNodes.FieldByName("INN_LIST").AsString()};

    TStringList accepted(true), problems(true);
    FApi->SetDefParams(FApi->reqGet);
    // Pages calls this once per page. It refreshes the token when Message is non-empty and stops
    // when Next is empty or Results is zero.
    FApi->Pages(kStoresPath, FApi->reqGet, [&](int page, const std::string& text) {
      pz::TStores doc = pz::ParseDoc<pz::TStores>(text, kStoresPath);
      if (page == 1) TLogger::LogStr("Получено данных по аптекам : " + std::to_string(doc.count));
      if (doc.count > 0) TLogger::LogStr("Сопоставленные аптеки : ");
      for (const pz::TStoreItem& store : doc.results) {
        int nodeId = FindDepID(std::to_string(store.store_id));
        // Skipped when the store id maps to no node (negative id) or the store lists no
        // distributors.
        if (nodeId < 0 || store.distributors.empty()) continue;
        auto node = nodes.find(nodeId);
        if (node == nodes.end() || store.inn.empty() || node->second.InnList.find(store.inn) == std::string::npos)
          continue;
        // A store joins FNodes before its distributors are checked, so it is kept even when none
        // of them is a known partner.
        FNodes.push_back({nodeId, node->second.Name, store.store_id});
        TLogger::LogStr("   " + node->second.Name + " = " + std::to_string(store.store_id));
        for (const pz::TDistribItem& d : store.distributors) {
          const std::string code = SupplierCode(d.distributor_id);
          // A distributor is accepted only if its supplier code matches one of the partner codes
          // exactly.
          if (std::find(suppList.begin(), suppList.end(), code) != suppList.end()) {
            FSuppliers.push_back({nodeId, d.distributor_id, d.distributor_name, code, store.store_id});
            // FParams.Suppliers receives "name=code" lines while pages arrive, then the "name=id"
            // lines from accepted after paging ends.
            FParams.Suppliers->Add(d.distributor_name + "=" + code);
            accepted.Add(d.distributor_name + "=" + std::to_string(d.distributor_id));
          } else {
            problems.Add("  " + d.distributor_name + "_ФЗ" + " Код адресата : " + code + " Справочник : ФармЗаказ");
          }
        }
      }
      return pz::TPzApi::TPageInfo{doc.next, doc.message, doc.results.size()};
    });

    if (!problems.Empty()) {
      TLogger::LogStrTime("Внимание! Необходимо в справочнике поставщиков Тавирон завести  :");
      for (const std::string& line : problems) TLogger::LogStr(line);
    }
    // The run cannot go on without at least one supplier; like every error here, this is rethrown
    // below as a plain Exception with the "ОШИБКА!" prefix.
    if (accepted.Empty()) throw Exception("Нет доступных поставщиков");
    TLogger::LogStr("Поставщики : ");
    for (const std::string& entry : accepted) {
      TLogger::LogStr("   " + entry);
      FParams.Suppliers->Add(entry);
    }
    TLogger::LogStrTime("     Выполнено : Аптек " + std::to_string(FNodes.size()) + " Поставщиков : " +
                        std::to_string(accepted.Count()));
  } catch (const std::exception& e) {
    throw Exception("    ОШИБКА! " + std::string(e.what()));
  }
}

// --- Catalogue ------------------------------------------------------------------------------------------

bool TdmPharmZakaz::LoadDic(const std::string&, const std::string&) {
  // Only the head office loads the catalogue; elsewhere the call does nothing and returns false.
  // Both arguments are ignored.
  if (!FParams.isOffice) return false;
  TIBCQueryEx spLoad(&dmConnect->Connect, &dmConnect->trWrite, "spLoad",
                     "EXECUTE PROCEDURE PR_LDI_EXT_MEDICINE(:UKIND, :SCODE, :NEWSCODE, :CODETYPE, :EMED_NAME, "
                     ":EVENDOR_NAME, :ECOUNTRY_NAME, :EBARCODE, :EPACKQTTY, :AUTOLINK, :AMED_ID)");
  // All procedure calls share trWrite and are committed once at the end, or rolled back together.
  spLoad.AutoCommit = false;
  try {
    spLoad.ParamByName("UKIND").SetInteger(1);
    spLoad.ParamByName("AUTOLINK").SetInteger(1);
    spLoad.ParamByName("CODETYPE").SetInteger(kCodeType);
    // These parameters go as NULL on every call.
    spLoad.ParamByName("EPACKQTTY").Clear();
    spLoad.ParamByName("AMED_ID").Clear();
    spLoad.ParamByName("NEWSCODE").Clear();
    int64_t total = 0, added = 0, linked = 0, errors = 0;
    std::string errList;
    {
      TKeepTransactionOnError keep;  // a rejected call must not undo the calls before it
      FApi->SetDefParams(FApi->reqGet);
      FApi->Pages(kProductsPath, FApi->reqGet, [&](int page, const std::string& text) {
        pz::TProductS doc = pz::ParseDoc<pz::TProductS>(text, kProductsPath);
        if (page == 1) {
          total = doc.count;
          // An empty catalogue aborts the load, and the catch below rolls back.
          if (total == 0) throw Exception("Нет доступны товаров");
        }
        for (const pz::TProductItem& p : doc.results) {
          TPzProduct row{p.product_id,
                         LeftChars(p.product_name, kNameLen),
                         LeftChars(p.ean, kEanLen),
                         p.vat_rate,
                         LeftChars(p.gtin, kGtinLen),
                         LeftChars(p.manufacturer, kVendorLen),
                         LeftChars(p.country, kCountryLen)};
          const std::string scode = std::to_string(p.product_id);
          // The index takes the position the row is about to occupy. A repeated product_id points
          // the index at its latest row.
          FProductIndex[row.PRODUCT_ID] = FProducts.size();
          FProducts.push_back(std::move(row));
          // The reference is used only within this iteration, before the next push_back can move
          // the vector.
          const TPzProduct& r = FProducts.back();
          try {
            spLoad.ParamByName("SCODE").SetString(scode);
            spLoad.ParamByName("EMED_NAME").SetString(r.PRODUCT_NAME);
            spLoad.ParamByName("EVENDOR_NAME").SetString(r.VENDOR);
            spLoad.ParamByName("ECOUNTRY_NAME").SetString(r.COUNTRY);
            spLoad.ParamByName("EBARCODE").SetString(r.EAN13);
            spLoad.ExecSQL();
            // A NULL ISADD counts as not added.
            if (!spLoad.FieldByName("ISADD").IsNull() && spLoad.FieldByName("ISADD").AsInteger() == 1) ++added;
            std::string isLink = spLoad.FieldByName("ISLINK").AsString();
            if (!isLink.empty()) {
              ++linked;
              TLogger::LogStrTime("   Привязано : " + scode + "=" + isLink);
            }
          } catch (const EIBCError& e) {
            ++errors;
            TLogger::LogStrTime(e.what());
            if (!errList.empty()) errList += ",";
            // Each failure adds one "EXY_CODE=… MED_ID=…" pair to the comma-separated summary
            // logged after paging.
            errList += "EXY_CODE=" + scode + " MED_ID=" + spLoad.ParamByName("AMED_ID").Value().AsString();
          }
        }
        return pz::TPzApi::TPageInfo{doc.next, doc.message, doc.results.size()};
      });
    }
    if (errors > 0) TLogger::LogStrTime("ВНИМАНИЕ! Есть ошибки загрузки товаров " + errList);
    if (dmConnect->trWrite.Active()) dmConnect->trWrite.Commit();
    TLogger::LogStr("Всего позиций справочника : " + std::to_string(total) + " добавлено новых : " +
                    std::to_string(added) + " привязано товаров  : " + std::to_string(linked) +
                    " ошибок : " + std::to_string(errors));
    return true;
  } catch (...) {
    if (dmConnect->trWrite.Active()) {
      try {
        dmConnect->trWrite.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
}

const TPzProduct* TdmPharmZakaz::FindProduct(const std::string& code) const {
  // Add passes to_string(product_id), so the id reads back. A code that is not numeric finds
  // nothing.
  std::optional<int64_t> id = TryStrToInt(code);
  if (!id) return nullptr;
  auto it = FProductIndex.find(*id);
  return it == FProductIndex.end() ? nullptr : &FProducts[it->second];
}

// --- Price lists ------------------------------------------------------------------------------------------

void TdmPharmZakaz::ConvertPlList() {
  TStringList& last = *FParams.PriceLastDT;
  // The first entry of PriceLastDT holds the last load time; an empty list reads as never loaded.
  const std::string stored = last.Empty() ? std::string() : last.ValueFromIndex(0);
  const std::optional<TDateTime> readDt = TryStrToDateTime(stored);
  // Never taken for "never loaded": every run would fetch every price list
  // whole while the date stays as it is.
  if (!readDt && !Trim(stored).empty())
    throw Exception("Сохранённая дата прайс-листов не читается : " +
                    TStoredDate{FParams.Name + "_ДатаПрайсЛиста", last.Name(0), stored}.Text() +
                    ". Прайс-листы не загружены, дата оставлена без изменений");
  const TDateTime lastDt = readDt.value_or(0);
  // The absolute value counts a clock set back as elapsed time. The 1e-9 keeps a value such as
  // 1.9999999 from truncating to 1 hour. Example: interval 6, last load 5.5 h ago: hours = 5, so
  // the load is skipped.
  const int64_t hours = static_cast<int64_t>(std::fabs(Now() - lastDt) * 24.0 + 1e-9);
  // A zero date, meaning never loaded, always loads.
  if (lastDt != 0 && hours < FParams.plInterval) {
    TLogger::LogStr("   Интервал загрузки прайс-листов ещё не истек.");
    return;
  }
  TLogger::LogStrTime("   Найдено прайс-листов " + std::to_string(FSuppliers.size()));
  FApi->SetDefParams(FApi->reqGet);
  size_t done = 0;
  for (const TPzSupplier& s : FSuppliers) {
    // Example: supplier "X" at node 7 gives "X_ФЗ_АПТ7".
    const std::string name = s.SUPPLIER_NAME + "_ФЗ_АПТ" + std::to_string(s.NODE_ID);
    try {
      TLogger::LogStrTime("Прайс-лист : " + name);
      const std::string store = std::to_string(s.STORE_ID);
      const std::string path = "/stocks/" + store + "/?distributor_id=" + std::to_string(s.SUPPLIER_ID) +
                               "&store_id=" + store + "&fields=" + kStockFields;
      // Each page goes into the packet as it arrives, so a price list of
      // any length takes the memory of one page. The packet is complete
      // only once the last page is in; a failure on the way leaves none.
      TPriceListPacket packet(*this, s.NODE_ID, name, s.SUPPLIER_CODE);
      FApi->Pages(path, FApi->reqGet, [&](int, const std::string& text) {
        const pz::TStockS doc = pz::ParseDoc<pz::TStockS>(text, "/stocks/" + store + "/");
        for (const pz::TStockItem& it : doc.results) packet.Add(it);
        return pz::TPzApi::TPageInfo{doc.next, doc.message, doc.results.size()};
      });
      packet.Commit();
      ++done;
    } catch (const EPriceListNotWritten& e) {
      // The marketplace answered; only the packet could not be written.
      TLogger::LogStr("   Внимание! Прайс-лист " + name + " не обработан : " + e.what());
      // Counted as done, so the total of errors below covers only price lists the marketplace did
      // not deliver.
      ++done;
    } catch (const std::exception& e) {
      TLogger::LogStrTime("   Ошибка загрузки : " + std::string(e.what()));
    }
  }
  TLogger::LogStrTime("   Всего " + std::to_string(FSuppliers.size()) + " ошибок " +
                      std::to_string(FSuppliers.size() - done));
  // The date is moved on even when some price lists failed. It is moved only if the list already
  // has an entry.
  if (!last.Empty()) last.SetValue(last.Name(0), DateTimeToStr(Now()));
}

TdmPharmZakaz::TPriceListPacket::TPriceListPacket(TdmPharmZakaz& owner, int32_t nodeId, const std::string& name,
                                                  const std::string& code)
    : FOwner(owner) {
  // Creating the stream is wrapped too, so a failure to create the file is reported as
  // EPriceListNotWritten.
  Written([&] {
    const TeSysParams& p = owner.FParams;
    const std::string fileName = PricePacketFileName(p.LocalDir, ClientId(p.PredId, nodeId), code);
    // The callback ignores its arguments; it creates the IN directory when the stream asks for the
    // name, then returns the file name built beforehand.
    FOut.emplace([&p, fileName](TPacketKind, std::string_view) {
      ForceDirEx(p.LocalDir + std::string(cInDir));
      return fileName;
    });
    StartPriceList(*FOut, code, DateTimeToStr(Now()), name);
  });
}

template <class F>
void TdmPharmZakaz::TPriceListPacket::Written(F write) {
  try {
    write();
  } catch (const std::exception& e) {
    throw EPriceListNotWritten(e.what());
  }
}

void TdmPharmZakaz::TPriceListPacket::Add(const pz::TStockItem& it) {
  // Read before anything is written: a date that does not read is the
  // marketplace's failure, not the packet's.
  const std::optional<TDateTime> validDate = ParseExpiry(it.expiration_date);
  Written([&] {
    TPacketOut& out = *FOut;
    const std::string code = std::to_string(it.product_id);
    // A product missing from the catalogue, or a run without LoadDic, leaves name, vendor,
    // country, barcode and NDS empty.
    const TPzProduct* p = FOwner.FindProduct(code);
    out.Open("ITEM");
    // A max_plan of 0 is shown as unlimited.
    if (!it.offer_type.empty())
      out.Text("COMMENT", "Акция :  Всего товаров = " +
                              (it.max_plan == 0 ? std::string("Не огр.") : std::to_string(it.max_plan)) +
                              " Заказано = " + std::to_string(it.offer_quantity) + " Базовый бонус = " +
                              std::to_string(it.base_bonus) + " Доп. Бонус = " + std::to_string(it.offer_bonus));
    out.Text("CODE", code);
    out.TextIfAny("XCODE", it.offer_id);
    out.Text("NAME", p ? p->PRODUCT_NAME : "");
    out.Text("VENDOR", p ? p->VENDOR : "");
    out.Text("COUNTRY", p ? p->COUNTRY : "");
    out.Text("VENDORBARCODE", p ? p->EAN13 : "");
    out.Text("QTTY", PacketInt(it.stock_quantity));
    out.Text("VALID_DATE", PacketDate(validDate));
    out.Text("PACKQTTY", PacketInt(it.order_rate));
    out.Text("MINQTTY", PacketInt(it.order_min));
    out.Text("NDS", p ? PacketInt(p->NDS) : "");
    // HAS_TAGS is written only for products with a GTIN.
    if (p && !p->GTIN.empty()) out.Text("HAS_TAGS", "1");
    out.Open("PRICES");
    out.Text("Основная", it.price_with_vat.ToString());
    if (!it.offer_type.empty()) {
      const std::string elem = OfferElementName(it.offer_type);
      // Each renamed offer type is reported once per price list.
      if (elem != it.offer_type && std::find(FRenamed.begin(), FRenamed.end(), it.offer_type) == FRenamed.end()) {
        FRenamed.push_back(it.offer_type);
        TLogger::LogStr("   Внимание! Тип акции \"" + it.offer_type + "\" записан как " + elem);
      }
      out.Text(elem, it.potential_price_with_offers_with_vat.ToString());
    }
    // The first Close ends PRICES and the second ends ITEM; they must match the two Opens above.
    out.Close();
    out.Close();
  });
  // Counted only after the item was written without error.
  ++FRows;
}

void TdmPharmZakaz::TPriceListPacket::Commit() {
  Written([&] { FOut->Commit(); });
  // The row count is logged only when the commit succeeds; on failure Written throws first.
  TLogger::LogStr("   Строк : " + std::to_string(FRows));
}

}  // namespace zv
