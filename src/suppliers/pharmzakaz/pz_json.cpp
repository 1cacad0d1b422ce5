/*
 * Turns PharmZakaz answer text into the typed documents and the order into request JSON. Parsing
 * builds a JSON tree in which every fractional or exponent number keeps its own text, stored as a
 * binary value. TReader then walks the document's member table (Members) and converts each member
 * it finds with the Read overload chosen by the field's type. Any type mismatch raises an
 * exception whose message names the source path. MoneyFromText rewrites exponent notation as plain
 * decimal before TMoney::Parse, so money never passes through a double.
 */
#include "suppliers/pharmzakaz/pz_json.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "common/errors.h"
#include "common/formats.h"

namespace zv::pz {

namespace {

using json = nlohmann::json;

// Builds the document like the library's own parser, but keeps the text of
// every number with a fraction or exponent (as a byte string, a type that
// JSON text itself never produces) so that money is read from its digits.
class TNumberTextDom : public nlohmann::detail::json_sax_dom_parser<json> {
public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  // The false turns off exceptions in the base parser: a syntax error only marks it errored, and
  // ParseDoc checks is_errored afterwards.
  explicit TNumberTextDom(json& root) : Base(root, false) {}
  // The lexer's double is dropped. Only the literal text is kept, so "0.1" stays exactly "0.1".
  bool number_float(json::number_float_t, const json::string_t& text) {
    json::binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    return Base::binary(bytes);
  }
};

// Valid only on a value stored by TNumberTextDom::number_float: it returns the bytes as the
// original number text.
std::string NumberText(const json& j) {
  const auto& b = j.get_binary();
  return std::string(b.begin(), b.end());
}

class TReader {
public:
  explicit TReader(std::string_view source) : FSource(source) {}

  // Its message starts with "Неверный ответ". The TMoney overload depends on that prefix to tell
  // this error from a parse failure.
  [[noreturn]] void WrongType(std::string_view name) const {
    throw Exception("Неверный ответ сервера " + std::string(FSource) + " : член \"" + std::string(name) +
                    "\" неверного типа");
  }

  // null reads as 0, and an unsigned value above INT64_MAX is rejected. For fractional text,
  // "3.00" gives 3 because its units divide evenly by cScale, while "2.5" is rejected. Since
  // WrongType never returns, m is always set once the try block is passed.
  void Read(const json& j, std::string_view name, int64_t& out) const {
    if (j.is_null()) out = 0;
    else if (j.is_number_integer()) {
      if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        WrongType(name);
      out = j.get<int64_t>();
    } else if (j.is_binary()) {
      // A whole number written with a fraction ("5.0") is still that number.
      std::optional<TMoney> m;
      try {
        m = MoneyFromText(NumberText(j));
      } catch (const Exception&) {
        WrongType(name);
      }
      if (m->Units() % TMoney::cScale != 0) WrongType(name);
      out = m->Units() / TMoney::cScale;
    } else WrongType(name);
  }

  // Whole numbers are kept as their dumped text and fractional ones as their original text.
  // Booleans, arrays and objects are rejected.
  void Read(const json& j, std::string_view name, std::string& out) const {
    if (j.is_null()) out.clear();
    else if (j.is_string()) out = j.get<std::string>();
    else if (j.is_number_integer()) out = j.dump();
    else if (j.is_binary()) out = NumberText(j);
    else WrongType(name);
  }

  // Accepts numbers and strings alike, so "12.50" and 12.50 both give the same money.
  void Read(const json& j, std::string_view name, TMoney& out) const {
    try {
      if (j.is_null()) out = TMoney();
      else if (j.is_binary()) out = MoneyFromText(NumberText(j));
      else if (j.is_number_integer() || j.is_string()) out = MoneyFromText(j.is_string() ? j.get<std::string>() : j.dump());
      else WrongType(name);
    } catch (const Exception& e) {
      // WrongType is called inside this try, so its own exception is rethrown unchanged. Any other
      // failure from MoneyFromText becomes a WrongType naming the member.
      if (std::string_view(e.what()).rfind("Неверный ответ", 0) == 0) throw;
      WrongType(name);
    }
  }

  // Earlier contents are cleared first. A null member gives an empty vector, and every element
  // must be an object, which is read through its own member table.
  template <class T>
  void Read(const json& j, std::string_view name, std::vector<T>& out) const {
    out.clear();
    if (j.is_null()) return;
    if (!j.is_array()) WrongType(name);
    out.reserve(j.size());
    for (const json& item : j) {
      if (!item.is_object()) WrongType(name);
      out.emplace_back();
      ReadObject(item, out.back());
    }
  }

  // Used for TOrderRes::order: a null member leaves the optional empty, which PostOrder treats as
  // "no order".
  template <class T>
  void Read(const json& j, std::string_view name, std::optional<T>& out) const {
    out.reset();
    if (j.is_null()) return;
    if (!j.is_object()) WrongType(name);
    out.emplace();
    ReadObject(j, *out);
  }

  // Members is found at instantiation by argument-dependent lookup on the document type, so the
  // tables defined further down are visible here. A member absent from the object leaves its field
  // at its constructed default. Object members not listed in the table are never looked at.
  template <class T>
  void ReadObject(const json& obj, T& doc) const {
    Members(doc, [&](std::string_view name, auto& field) {
      auto it = obj.find(name);
      if (it != obj.end()) Read(*it, name, field);
    });
  }

private:
  // A view only, so the source text must outlive the reader. ParseDoc uses it as a temporary
  // within a single statement.
  std::string_view FSource;
};

}  // namespace

// --- Member tables: the member names in declaration order ----------------------------------

template <class V> void Members(TToken& d, V&& m) { m("access_token", d.access_token); }
// Each name must match the marketplace's member name exactly. The field's type, not the name,
// decides how the value is converted.
template <class V> void Members(TDistribItem& d, V&& m) {
  m("distributor_id", d.distributor_id);
  m("distributor_name2", d.distributor_name2);
  m("distributor_name", d.distributor_name);
}
template <class V> void Members(TStoreItem& d, V&& m) {
  m("store_id", d.store_id);
  m("comment_address", d.comment_address);
  m("full_address", d.full_address);
  m("fias_code", d.fias_code);
  m("inn", d.inn);
  m("chain_id", d.chain_id);
  m("chain_name", d.chain_name);
  m("distributors", d.distributors);
}
template <class V> void Members(TStores& d, V&& m) {
  m("count", d.count);
  m("next", d.next);
  m("previous", d.previous);
  m("results", d.results);
  m("message", d.message);
}
template <class V> void Members(TProductItem& d, V&& m) {
  m("product_id", d.product_id);
  m("product_name", d.product_name);
  m("ean", d.ean);
  m("gtin", d.gtin);
  m("price", d.price);
  m("price_with_vat", d.price_with_vat);
  m("vat_rate", d.vat_rate);
  m("vat", d.vat);
  m("country", d.country);
  m("manufacturer", d.manufacturer);
  m("brand", d.brand);
  m("category", d.category);
}
template <class V> void Members(TProductS& d, V&& m) {
  m("count", d.count);
  m("next", d.next);
  m("previous", d.previous);
  m("results", d.results);
  m("message", d.message);
}
template <class V> void Members(TStockItem& d, V&& m) {
  m("product_id", d.product_id);
  m("stock_quantity", d.stock_quantity);
  m("base_bonus", d.base_bonus);
  m("vat", d.vat);
  m("price_with_vat", d.price_with_vat);
  m("potential_price_with_offers_with_vat", d.potential_price_with_offers_with_vat);
  m("expiration_date", d.expiration_date);
  m("distributor_id", d.distributor_id);
  m("offer_id", d.offer_id);
  m("offer_bonus", d.offer_bonus);
  m("offer_quantity", d.offer_quantity);
  m("order_min", d.order_min);
  m("max_plan", d.max_plan);
  m("offer_type", d.offer_type);
  m("order_rate", d.order_rate);
}
// The stock list counts pages in page_count, where the other lists have count.
template <class V> void Members(TStockS& d, V&& m) {
  m("page_count", d.page_count);
  m("next", d.next);
  m("previous", d.previous);
  m("results", d.results);
  m("message", d.message);
}
template <class V> void Members(TNewOrderItem& d, V&& m) {
  m("product_id", d.product_id);
  m("offer_id", d.offer_id);
  m("quantity", d.quantity);
  m("expiration_date", d.expiration_date);
  m("oos", d.oos);
}
template <class V> void Members(TNewOrder& d, V&& m) {
  m("order_id", d.order_id);
  m("store_id", d.store_id);
  m("total_sum_with_vat", d.total_sum_with_vat);
  m("items", d.items);
  m("app_name", d.app_name);
  m("order_status", d.order_status);
  m("order_type", d.order_type);
  m("distributor_order_id", d.distributor_order_id);
}
template <class V> void Members(TAutoOrderItem& d, V&& m) {
  m("autoorder_id", d.autoorder_id);
  m("product_id", d.product_id);
  m("product_name", d.product_name);
  m("quantity", d.quantity);
}
template <class V> void Members(TOrderErrorItem& d, V&& m) {
  m("field", d.field);
  m("value", d.value);
  m("reason", d.reason);
}
template <class V> void Members(TOrderRes& d, V&& m) {
  m("order", d.order);
  m("auto_orders", d.auto_orders);
  m("errors", d.errors);
  m("message", d.message);
}
template <class V> void Members(TAutoOrder& d, V&& m) {
  m("autoorder_id", d.autoorder_id);
  m("store_id", d.store_id);
  m("product_id", d.product_id);
  m("product_name", d.product_name);
  m("distributor_id", d.distributor_id);
  m("quantity", d.quantity);
  m("created_date", d.created_date);
  m("deleted_date", d.deleted_date);
  m("order_id", d.order_id);
  m("auto_order_type", d.auto_order_type);
}
template <class V> void Members(TAutoOrders& d, V&& m) {
  m("count", d.count);
  m("next", d.next);
  m("previous", d.previous);
  m("results", d.results);
  m("message", d.message);
}
template <class V> void Members(TOrderInfoItem& d, V&& m) {
  m("order_item_id", d.order_item_id);
  m("product_id", d.product_id);
  m("offer_id", d.offer_id);
  m("quantity", d.quantity);
  m("expiration_date", d.expiration_date);
  m("oos", d.oos);
}
template <class V> void Members(TOrderInfo& d, V&& m) {
  m("order_id", d.order_id);
  m("store_id", d.store_id);
  m("order_type", d.order_type);
  m("distributor_order_id", d.distributor_order_id);
  m("order_status", d.order_status);
  m("total_sum_with_vat", d.total_sum_with_vat);
  m("date_new", d.date_new);
  m("date_delivered", d.date_delivered);
  m("items", d.items);
}

// For example, "1.23456e2" gives mantissa "1.23456", point 1, digits "123456" and exponent 2. That
// makes pos 3, and the result is "123.456".
TMoney MoneyFromText(std::string_view text) {
  // A number with an exponent becomes plain decimal text first.
  size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return TMoney::Parse(text);
  std::optional<int64_t> exp = TryStrToInt(text.substr(e + 1));
  std::string mant(text.substr(0, e));
  // A leading '+' or '-' is removed from the mantissa, and only '-' is carried into sign.
  bool neg = !mant.empty() && (mant[0] == '-' || mant[0] == '+');
  std::string sign = neg && mant[0] == '-' ? "-" : "";
  if (neg) mant.erase(0, 1);
  size_t point = mant.find('.');
  std::string digits = mant;
  if (point != std::string::npos) digits.erase(point, 1);
  else point = mant.size();
  // Limiting the exponent to ±30 keeps the zero padding below short. A missing or unreadable
  // exponent, an empty mantissa or any non-digit is rejected, and at most 40 characters of the
  // text are quoted.
  if (!exp || *exp > 30 || *exp < -30 || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    throw Exception("Неверное число : " + std::string(text.substr(0, 40)));
  // pos is where the decimal point lands. "-5e-3" gives pos 1-3 = -2, which becomes "0.005".
  // "12e2" gives pos 4, past the 2 digits, which becomes "1200".
  long pos = static_cast<long>(point) + static_cast<long>(*exp);
  if (pos <= 0) digits = "0." + std::string(static_cast<size_t>(-pos), '0') + digits;
  else if (pos >= static_cast<long>(digits.size())) digits += std::string(static_cast<size_t>(pos) - digits.size(), '0');
  else digits.insert(static_cast<size_t>(pos), ".");
  return TMoney::Parse(sign + digits);
}

template <class TDoc>
TDoc ParseDoc(std::string_view text, std::string_view source) {
  json root;
  TNumberTextDom dom(root);
  bool ok = false;
  try {
    // strict = true makes trailing text after the value an error as well.
    ok = json::sax_parse(text.begin(), text.end(), &dom, nlohmann::detail::input_format_t::json, true);
  } catch (const json::exception&) {
    ok = false;
  }
  // A valid JSON array or scalar is refused too: every document must be an object.
  if (!ok || dom.is_errored() || !root.is_object())
    throw Exception("Ответ сервера не является объектом JSON : " + std::string(source));
  TDoc doc;
  TReader(source).ReadObject(root, doc);
  return doc;
}

// The template is defined only in this file, so these seven are the only document types ParseDoc
// can be linked for.
template TToken ParseDoc<TToken>(std::string_view, std::string_view);
template TStores ParseDoc<TStores>(std::string_view, std::string_view);
template TProductS ParseDoc<TProductS>(std::string_view, std::string_view);
template TStockS ParseDoc<TStockS>(std::string_view, std::string_view);
template TOrderRes ParseDoc<TOrderRes>(std::string_view, std::string_view);
template TAutoOrders ParseDoc<TAutoOrders>(std::string_view, std::string_view);
template TOrderInfo ParseDoc<TOrderInfo>(std::string_view, std::string_view);

// ordered_json keeps insertion order, so members go out in the order they are set here.
std::string OrdersToJson(const TOrders& o) {
  nlohmann::ordered_json j;
  j["store_id"] = o.store_id;
  j["distributor_id"] = o.distributor_id;
  j["app_name"] = o.app_name;
  j["items"] = nlohmann::ordered_json::array();
  for (const TOrderItem& item : o.items) {
    nlohmann::ordered_json i;
    i["product_id"] = item.product_id;
    // An empty offer_id is sent as JSON null instead of "".
    i["offer_id"] = item.offer_id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(item.offer_id);
    i["quantity"] = item.quantity;
    j["items"].push_back(std::move(i));
  }
  // Text that is not valid UTF-8 is replaced rather than failing the order.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zv::pz
