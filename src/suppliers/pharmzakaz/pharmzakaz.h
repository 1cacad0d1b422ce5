#pragma once
// Adapter of the slot PharmZakaz: the marketplace's REST API. Before
// anything else it learns which of the back office's pharmacies the
// marketplace knows and which distributors serve them; then it loads the
// catalogue (head office), turns every distributor's stock at every pharmacy
// into a price list, posts the order packets and follows placed orders and
// auto orders, turning what will not be delivered into refusal packets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/formats.h"
#include "common/money.h"
#include "common/strlist.h"
#include "exchange/exchange_base.h"

namespace zv {

namespace pz {
class TPzApi;
struct TOrders;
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
struct TPzPrice {
  std::string CODE;
  int64_t QTTY = 0;
  std::optional<TDateTime> VALID_DATE;
  int64_t MINQTTY = 0, PACKQTTY = 0;
  TMoney PRICE, PRICE_OFFER;
  std::string OFFER_TYPE, COMMENT, OFFER_ID;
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
  void savePlist(int32_t nodeId, const std::string& name, const std::string& code);
  // The product row of a price line, or null.
  const TPzProduct* FindProduct(const std::string& code) const;
  void CreateFullRefuse(const pz::TOrders& orders, const std::string& orderNo, const std::string& code);
  // True when the collected rows are written (or there are none).
  bool CreateRefuseFile();
  // Keeps the token and the order lists in the configuration now.
  void KeepPeerState();
  void AutOrderRefuse();
  void StatusOrderRefuse();
  // Posts the loaded order packet and evaluates the answer; true when the
  // packet is done with (order placed, or refused by the marketplace).
  bool PostOrder();

  std::unique_ptr<pz::TPzApi> FApi;
  TStringList FStatusList;
  std::vector<TPzNode> FNodes;
  std::vector<TPzSupplier> FSuppliers;
  std::vector<TPzProduct> FProducts;
  std::unordered_map<int64_t, size_t> FProductIndex;
  std::vector<TPzPrice> FPrice;
  std::vector<TPzOtkaz> FOtkaz;
};

}  // namespace zv
