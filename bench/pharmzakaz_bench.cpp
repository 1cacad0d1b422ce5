// The PharmZakaz catalogue against the fake marketplace: 200,000 products in
// pages of 5,000 loaded through the load procedure. Prints the time per
// 10,000 products beside its floor (the same pages fetched and decoded
// without being read), the peak memory and the connections opened. (The
// slot's price list is measured through the program itself: exe_bench.)
//
//   bench_pharmzakaz_bench [products]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "bench_measure.h"
#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/logger.h"
#include "suppliers/pharmzakaz/pharmzakaz.h"
#include "suppliers/pharmzakaz/pz_api.h"
#include "support/fake_marketplace.h"
#include "support/testdb.h"
#include "transport/http.h"

namespace {

using nlohmann::json;

using zvbench::ResetPeak;
using zvbench::Seconds;
using zvbench::StatusKb;

// Fetches every page of a generated list without reading it: the floor.
double FetchOnly(const zvtest::FakeMarketplace& m, const std::string& first, int pages) {
  // This client has the server's base URL and CA file, as the adapter does. It asks for compressed
  // pages, so the floor includes decoding them.
  zv::THttpClient c;
  c.Settings().BaseUrl = m.BaseUrl();
  c.Settings().TlsCaFile = m.CaFile();
  c.Settings().AcceptEncoding = "gzip,deflate ";
  // Only the page loop is timed; setting up the client is not.
  return Seconds([&] {
    for (int p = 1; p <= pages; ++p) {
      zv::THttpRequest r;
      // Page 1 uses the path as given. Later pages append their number, e.g. page 3 becomes
      // "/products/?page_size=5000&page=3".
      r.Path = p == 1 ? first : first + "&page=" + std::to_string(p);
      // Any status other than 200 aborts, so a floor is never taken from failed requests.
      if (c.Execute(r).Status != 200) std::abort();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int products = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int pageSize = 5000;

  // One store, 9012, has the INN given to firm 1 below and one distributor, 501.
  json stores = {{"count", 1},
                 {"results",
                  {{{"store_id", 9012}, {"inn", "7701234567"},
                    {"distributors", {{{"distributor_id", 501}, {"distributor_name", "Альфа"}}}}}}}};
  // The stores list gets a fixed reply. Any path starting with /products/ gets generated pages of
  // the given total and page size.
  json rules = {{"rules",
                 {zvtest::FakeMarketplace::Rule("GET", "/stores/?page_size=500", {zvtest::FakeMarketplace::Json(stores)}),
                  {{"method", "GET"}, {"prefix", "/products/"},
                   {"generate", {{"kind", "products"}, {"total", products}, {"page_size", pageSize}}}}}}};
  zvtest::FakeMarketplace server(rules);

  zvtest::TestDb db;
  db.InstallTivDbIni();
  db.AddOrganization(3, 1, true);
  db.Exec("insert into NODES (NODE_ID, NODE_NAME) values (12, 'Аптека')");
  db.Exec("insert into FIRMS (FIRM_ID, NAME, INN) values (1, 'ООО Здоровье', '7701234567')");
  db.Exec("insert into DEPARTMENT (DEP_ID, NODE_ID, FIRM_ID) values (1, 12, 1)");
  db.AddPartner(1, "ФАРМЗАКАЗ501", 5446);
  // The test connection is dropped before the global connection opens its own.
  db.Disconnect();
  zv::TLogger::Init(4, true);
  // The adapter uses this global connection; it is deleted at the end of main.
  zv::dmConnect = new zv::TdmConnect();
  zv::dmConnect->OpenDB();

  zvtest::TempDir mailbox;
  pugi::xml_document doc;
  zv::TdmPharmZakaz a;
  zv::TeSysParams& p = a.Params();
  p.Name = "ФармЗаказ";
  p.SourceType = zv::stAPI;
  p.url = server.BaseUrl();
  p.Token = "bench-token-0123456789";
  p.TlsCaFile = server.CaFile();
  p.PredId = 3;
  p.AptekaID = "000030001";
  p.isOffice = true;
  p.plInterval = 1;
  p.LocalDir = mailbox.Path();
  p.Doc = &doc;
  p.Suppliers = std::make_shared<zv::TStringList>(true);
  p.Deps = std::make_shared<zv::TStringList>();
  // This pairs node 12, inserted above, with store_id 9012 from the fake stores reply.
  p.Deps->Add("12=9012");
  p.PriceLastDT = std::make_shared<zv::TStringList>();
  // The key is the distributor name from the stores reply.
  p.PriceLastDT->Add("Альфа=01.01.2020");
  p.AutoOrderList = std::make_shared<zv::TStringList>();
  p.OrderList = std::make_shared<zv::TStringList>();
  // doPrepare runs once, before the load.
  a.doPrepare();

  // Rounds the page count up: 200000 gives 40 pages, 200001 gives 41.
  const int productPages = (products + pageSize - 1) / pageSize;
  // The floor is fetched with a separate client before the load. Its connections are not counted
  // in the adapter's total.
  double floorProducts = FetchOnly(server, "/products/?page_size=5000", productPages);

  const long rssBefore = StatusKb("VmRSS");
  ResetPeak();
  double tDic = Seconds([&] { a.LoadDic("", ""); });
  // This is the process's whole high-water mark, not what the load added. rssBefore is printed
  // beside it for comparison.
  const long peakDic = StatusKb("VmHWM");
  // The stores and every catalogue page.
  const int connections = a.Api().Client().ConnectionsOpened();

  // Scales a total to 10,000 products, e.g. 8 s for 200000 gives 0.4 s.
  auto per10k = [](double s, int n) { return s * 10000.0 / n; };
  std::printf("catalogue %d products (%d pages), through the load procedure:\n", products, productPages);
  std::printf("  %.3f s per 10,000 (floor: pages fetched and decoded %.3f s per 10,000)\n", per10k(tDic, products),
              per10k(floorProducts, products));
  std::printf("  peak memory %ld MB (%ld MB before)\n", peakDic / 1024, rssBefore / 1024);
  std::printf("connections opened for the stores and all catalogue pages: %d\n", connections);
  delete zv::dmConnect;
  zv::dmConnect = nullptr;
  return 0;
}
