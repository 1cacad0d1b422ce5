#pragma once
// The JSON documents of the PharmZakaz API, member by member: a member the
// document does not have is ignored, a missing one leaves its field at zero,
// empty text or no array. Money is fixed-point with four decimals, taken
// from the number's own text (never through binary floating point).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/money.h"

namespace zv::pz {

// Money from a JSON number's text ("12.5", "-3", "1.23456e2"); more than
// four decimals are rounded half away from zero. Raises on other text.
TMoney MoneyFromText(std::string_view text);

struct TToken {
  std::string access_token;
};

struct TDistribItem {
  int64_t distributor_id = 0;
  std::string distributor_name2;
  std::string distributor_name;
};

struct TStoreItem {
  int64_t store_id = 0;
  std::string comment_address, full_address, fias_code, inn;
  int64_t chain_id = 0;
  std::string chain_name;
  std::vector<TDistribItem> distributors;
};

struct TStores {
  int64_t count = 0;
  std::string next, previous;
  std::vector<TStoreItem> results;
  std::string message;
};

struct TProductItem {
  int64_t product_id = 0;
  std::string product_name, ean, gtin;
  TMoney price, price_with_vat;
  int64_t vat_rate = 0, vat = 0;
  std::string country, manufacturer, brand, category;
};

struct TProductS {
  int64_t count = 0;
  std::string next, previous;
  std::vector<TProductItem> results;
  std::string message;
};

struct TStockItem {
  int64_t product_id = 0, stock_quantity = 0, base_bonus = 0, vat = 0;
  TMoney price_with_vat, potential_price_with_offers_with_vat;
  std::string expiration_date;
  int64_t distributor_id = 0;
  std::string offer_id;
  int64_t offer_bonus = 0, offer_quantity = 0, order_min = 0, max_plan = 0;
  std::string offer_type;
  int64_t order_rate = 0;
};

struct TStockS {
  int64_t page_count = 0;
  std::string next, previous;
  std::vector<TStockItem> results;
  std::string message;
};

struct TOrderItem {
  int64_t product_id = 0;
  std::string offer_id;  // empty goes out as null
  int64_t quantity = 0;
};

struct TOrders {
  int64_t store_id = 0, distributor_id = 0;
  std::string app_name;
  std::vector<TOrderItem> items;
};

struct TNewOrderItem {
  int64_t product_id = 0;
  std::string offer_id;
  int64_t quantity = 0;
  std::string expiration_date;
  int64_t oos = 0;
};

struct TNewOrder {
  int64_t order_id = 0, store_id = 0;
  TMoney total_sum_with_vat;
  std::vector<TNewOrderItem> items;
  std::string app_name, order_status, order_type;
  int64_t distributor_order_id = 0;
};

struct TAutoOrderItem {
  int64_t autoorder_id = 0;
  std::string product_id, product_name;  // product_id is text here
  int64_t quantity = 0;
};

struct TOrderErrorItem {
  std::string field, value, reason;
};

struct TOrderRes {
  std::optional<TNewOrder> order;  // absent or null: no order
  std::vector<TAutoOrderItem> auto_orders;
  std::vector<TOrderErrorItem> errors;
  std::string message;
};

struct TAutoOrder {
  int64_t autoorder_id = 0, store_id = 0, product_id = 0;
  std::string product_name;
  int64_t distributor_id = 0, quantity = 0;
  std::string created_date, deleted_date;
  int64_t order_id = 0;
  std::string auto_order_type;
};

struct TAutoOrders {
  int64_t count = 0;
  std::string next, previous;
  std::vector<TAutoOrder> results;
  std::string message;
};

struct TOrderInfoItem {
  int64_t order_item_id = 0, product_id = 0;
  std::string offer_id;
  int64_t quantity = 0;
  std::string expiration_date;
  int64_t oos = 0;
};

struct TOrderInfo {
  int64_t order_id = 0, store_id = 0;
  std::string order_type;
  int64_t distributor_order_id = 0;
  std::string order_status;
  TMoney total_sum_with_vat;
  std::string date_new, date_delivered;
  std::vector<TOrderInfoItem> items;
};

// Reads a document from the answer's text. Raises zv::Exception naming
// `source` (the request's path) when the text is not a JSON object or a
// member has a type its field cannot take.
template <class TDoc>
TDoc ParseDoc(std::string_view text, std::string_view source);

// The order as compact JSON: members in declaration order, an empty
// offer_id as null.
std::string OrdersToJson(const TOrders& orders);

}  // namespace zv::pz
