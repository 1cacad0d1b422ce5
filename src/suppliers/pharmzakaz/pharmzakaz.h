#pragma once
// Adapter of the slot PharmZakaz: the marketplace's REST API. Before
// anything else it learns which of the back office's pharmacies the
// marketplace knows and which distributors serve them; then it loads the
// catalogue (head office), turns every distributor's stock at every pharmacy
// into a price list, posts the order packets and follows placed orders and
// auto orders, turning what will not be delivered into refusal packets.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/formats.h"
#include "common/money.h"
#include "common/strlist.h"
#include "exchange/exchange_base.h"
#include "exchange/journal.h"
#include "exchange/packet_out.h"
#include "suppliers/pharmzakaz/pz_posts.h"

namespace zv {

namespace pz {
class TPzApi;
struct TOrders;
struct TOrderRes;
struct TStockItem;
}  // namespace pz

// The run's in-memory tables; nothing in them outlives the run.
struct TPzNode {
  int32_t NODE_ID = 0;
  std::string NODE_NAME;
  int64_t STORE_ID = 0;
};
struct TPzSupplier {
  int32_t NODE_ID = 0;
  int64_t SUPPLIER_ID = 0;
  std::string SUPPLIER_NAME;
  std::string SUPPLIER_CODE;
  int64_t STORE_ID = 0;
};
struct TPzProduct {
  int64_t PRODUCT_ID = 0;
  std::string PRODUCT_NAME, EAN13;
  int64_t NDS = 0;
  std::string GTIN, VENDOR, COUNTRY;
};
struct TPzOtkaz {
  int64_t PRODUCT_ID = 0;
  int64_t REF_QTTY = 0;
  std::string ORDER_ID;  // the back office's order number
  std::string SUPPLIER_CODE;
  std::string APTEKA_ID;
};

class TdmPharmZakaz : public TdmExchangeBase {
public:
  TdmPharmZakaz();
  ~TdmPharmZakaz() override;

  void doPrepare() override;
  bool LoadDic(const std::string& fName, const std::string& SupplySID) override;
  void ConvertPlList() override;
  bool SaveOrder(const std::string& fName) override;
  void OrderFiledAway(const std::string& fName) override;
  bool CountsSentOrders() const override { return true; }
  void ConvertOtkazList(bool mdAuto) override;

  // Order states by code; "не определен" for an unknown one.
  std::string GetStattus(const std::string& code) const;

  // The API (tests reach the HTTP client's settings through it).
  pz::TPzApi& Api() { return *FApi; }
  const std::vector<TPzNode>& tbNodes() const { return FNodes; }
  const std::vector<TPzSupplier>& tbSuppliers() const { return FSuppliers; }
  const std::vector<TPzProduct>& tbProducts() const { return FProducts; }
  const std::vector<TPzOtkaz>& tbOtkaz() const { return FOtkaz; }

  // Supplier code of a distributor: "ФАРМЗАКАЗ" + id.
  static std::string SupplierCode(int64_t distributorId);
  // Client id of a node: PredId * 10000 + node, nine digits with leading zeros.
  static std::string ClientId(int32_t predId, int64_t nodeId);
  // Element name for an offer type: characters not allowed in an XML name
  // become "_", a name that cannot start with its first character gets "_"
  // in front.
  static std::string OfferElementName(const std::string& offerType);

private:
  void FillStatus();
  void PrepareApi();
  // One distributor's price list at one pharmacy, written into its packet
  // item by item as the stock pages arrive. A failure to write it raises
  // EPriceListNotWritten; the packet is there only once committed.
  class TPriceListPacket {
  public:
    TPriceListPacket(TdmPharmZakaz& owner, int32_t nodeId, const std::string& name, const std::string& code);
    void Add(const pz::TStockItem& item);
    void Commit();

  private:
    template <class F>
    void Written(F write);

    TdmPharmZakaz& FOwner;
    std::optional<TPacketStream> FOut;
    size_t FRows = 0;
    std::vector<std::string> FRenamed;  // offer types already reported for this list
  };
  // The product row of a price line, or null.
  const TPzProduct* FindProduct(const std::string& code) const;
  // Writes the collected rows as one refusal packet and empties the table;
  // returns the packet's name in IN, "" when it could not be written (logged).
  std::string CreateRefuseFile();
  // The refusal of a followed event's final state (the collected rows), as a
  // document of the journal named `event`: written once, whatever happened
  // to an earlier run. `carried`: the packet an older version named in the
  // event's entry before writing it. False while the refusal waits.
  bool WriteEventRefusal(const std::string& event, const std::string& supplier, const std::string& carried);
  // Keeps the token and the order lists in the configuration now; a failure
  // is logged (the state is still written at the end of the run).
  void KeepPeerState();
  // The same, raising when the state could not be kept.
  void KeepPeerStateOrFail();
  void AutOrderRefuse();
  void StatusOrderRefuse();
  // Decides what a cut-off run left (a refusal's rename, a post without an
  // answer) and closes the records of packets no longer in OUT.
  void SettleOrders();
  // A packet whose very bytes were posted under a record since closed: held
  // as that post's twin. Nullopt when there is none.
  std::optional<THandoffRecord> SamePostedBefore(const std::string& fName);
  // Posts the loaded order packet and records the answer; true when the
  // packet may leave OUT.
  bool PostOrder(const std::string& fName);
  // Records an order the marketplace placed; returns the lines still refused.
  TPzRefusedLines RecordPlacedOrder(const pz::TOrderRes& res, const std::string& orderNo, const std::string& from,
                                    const std::string& code, int64_t storeId);
  // Writes what a recorded answer (`post`) left to do, the refusal; true
  // when the packet may leave OUT.
  bool FinishOrder(const std::string& fName, const THandoffRecord& post);
  // Logs a held post or refusal with what the operator can do.
  void HoldOrder(const std::string& fName, const THandoffRecord& held);

  std::unique_ptr<pz::TPzApi> FApi;
  TStringList FStatusList;
  std::vector<TPzNode> FNodes;
  std::vector<TPzSupplier> FSuppliers;
  std::vector<TPzProduct> FProducts;
  std::unordered_map<int64_t, size_t> FProductIndex;
  std::vector<TPzOtkaz> FOtkaz;
  // The order packet being handled and its journal document.
  struct TOrderRef {
    std::string Name;
    int64_t Doc = 0;
  };
  TOrderRef FOrder;
};

}  // namespace zv
