// PC Apteka orders: an order packet becomes a dBase III order table in the
// supplier's order folder of the working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "exchange/packet.h"
#include "pcapteka_fixture.h"
#include "support/dbf_python.h"
#include "support/log_text.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Line {
  std::string Code, Qtty, Price;
};

std::string OrderXml(const std::string& orderId, const std::string& date, const std::string& depId,
                     const std::vector<Line>& lines) {
  std::string items;
  for (const Line& l : lines)
    items += "<ITEM><CODE>" + l.Code + "</CODE><QTTY>" + l.Qtty + "</QTTY><PRICE>" + l.Price + "</PRICE></ITEM>";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><PACKET FROM=\"000120003\" TO=\"7001\"><ORDER><ORDER_ID>" +
         orderId + "</ORDER_ID><ORDERDATE>" + date + "</ORDERDATE><CLIENT_ID>120003</CLIENT_ID><DEP_ID>" + depId +
         "</DEP_ID><ITEMS>" + items + "</ITEMS></ORDER></PACKET>";
}

// Every plain file below a folder, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class PCAptekaOrderTest : public PCAptekaTest {
protected:
  void SetUp() override {
    PCAptekaTest::SetUp();
    zv::TeSysParams& p = adapter.Params();
    p.TmpDir = work;
    p.OrderDir = "zakaz";
    p.Suppliers->Add("pca=7001");
    p.Suppliers->Add("other=7005");
    deps->Add("3=D20");
  }

  bool Save(const std::string& name, const std::string& xml) {
    zv::LoadXmlDocFromBytes(doc, xml, name);
    return adapter.SaveOrder(name);
  }

  const std::string work = tmp / "work/";
};

TEST_F(PCAptekaOrderTest, OrderTableHoldsTheOrderFieldByField) {
  ASSERT_TRUE(Save("7001_000120003_55.ORD",
                   OrderXml("120003", "13.09.2023 9:05:07", "3",
                            {{"A-100", "2", "123,45"}, {"Б-7 таблетки", "2,5", "0,1"}})))
      << Log();
  const std::string file = work + "7001/zakaz/000120003_55.DBF";
  EXPECT_EQ(FilesBelow(work), std::vector<std::string>{"7001/zakaz/000120003_55.DBF"});

  // python3-dbf reads the text in the code page the header names.
  const json dump = DumpDbfWithPython(file);
  EXPECT_EQ(dump["codepage"], "cp866");
  EXPECT_EQ(dump["fields"], json::parse(R"([["NUMZ","N",19,5],["DATEZ","D",8,0],["CODEPST","C",12,0],
      ["PAYID","N",19,5],["DATE","D",8,0],["PODR","C",40,0],["QNT","N",19,5],["PRICE","N",19,5],
      ["PODRCD","C",12,0]])"));
  ASSERT_EQ(dump["records"].size(), 2u);
  EXPECT_EQ(dump["records"][0]["values"],
            json::parse(R"([120003.0, "2023-09-13", "A-100", 0.0, "2023-09-13", "", 2.0, 123.45, "D20"])"));
  // A code of the column's full 12 characters goes whole.
  EXPECT_EQ(dump["records"][1]["values"],
            json::parse(R"([120003.0, "2023-09-13", "Б-7 таблетки", 0.0, "2023-09-13", "", 2.5, 0.1, "D20"])"));

  // The bytes as the supplier's program reads them: numbers right-aligned
  // with five decimals, dates yyyymmdd, DOS text, blanks kept.
  const std::string bytes = ReadFile(file);
  const size_t header = 32 * 10 + 1;
  ASSERT_EQ(bytes.size(), header + 2 * 157 + 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x65);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(bytes.substr(header + 157, 157),
            " " + std::string("       120003.00000") + "20230913" + zv::Utf8ToCp866("Б-7 таблетки") +
                "            0.00000" + "20230913" + std::string(40, ' ') + "            2.50000" +
                "            0.10000" + "D20         ");
}

TEST_F(PCAptekaOrderTest, OrderWithoutLinesOrUnknownDepartment) {
  ASSERT_TRUE(Save("7001_000120003_56.ORD", OrderXml("56", "13.09.2023", "3", {}))) << Log();
  const json empty = DumpDbfWithPython(work + "7001/zakaz/000120003_56.DBF");
  EXPECT_EQ(empty["fields"].size(), 9u);
  EXPECT_EQ(empty["records"].size(), 0u);

  ASSERT_TRUE(Save("7001_000120003_57.ORD", OrderXml("57", "13.09.2023", "9", {{"A", "1", "1"}}))) << Log();
  const json noDep = DumpDbfWithPython(work + "7001/zakaz/000120003_57.DBF");
  EXPECT_EQ(noDep["records"][0]["values"][8], "");
}

// A failing order leaves no table (under its name or a temporary one) that
// the upload could send, and its packet is reported as not converted.
TEST_F(PCAptekaOrderTest, FailingOrderLeavesNoTable) {
  const std::string name = "7001_000120003_58.ORD";
  const Line good{"A-100", "2", "10"};
  deps->Add("4=D20-SKLAD-001");  // 13 characters: one more than PODRCD holds
  const struct {
    const char* Case;
    std::string Xml;
    const char* Reason;
    const char* Column = nullptr;  // the column the reason names
  } cases[] = {
      {"decimal point in a quantity", OrderXml("58", "13.09.2023", "3", {good, {"B", "2.5", "10"}}),
       "\"2.5\" - неверное значение числа с плавающей точкой"},
      {"decimal point in a price", OrderXml("58", "13.09.2023", "3", {good, {"B", "2", "10.5"}}),
       "\"10.5\" - неверное значение числа с плавающей точкой"},
      {"decimal point in the order number", OrderXml("58.1", "13.09.2023", "3", {good}),
       "\"58.1\" - неверное значение числа с плавающей точкой"},
      {"empty quantity", OrderXml("58", "13.09.2023", "3", {good, {"B", "", "1"}}),
       "\"\" - неверное значение числа с плавающей точкой"},
      {"date that does not parse", OrderXml("58", "2023-09-13", "3", {good}),
       "\"2023-09-13\" - неверное значение даты и времени"},
      {"order number too long for its column", OrderXml("12345678901234", "13.09.2023", "3", {good}),
       "не помещается в поле N 19.5"},
      {"product code of 17 characters", OrderXml("58", "13.09.2023", "3", {good, {"ABCDEFGHIJKLMNOPQ", "1", "1"}}),
       "значение \"ABCDEFGHIJKLMNOPQ\" не помещается в поле C 12", "CODEPST"},
      {"Cyrillic product code of 13 characters", OrderXml("58", "13.09.2023", "3", {{"Б-7 таблетки1", "1", "1"}}),
       "значение \"Б-7 таблетки1\" не помещается в поле C 12", "CODEPST"},
      {"department code longer than its column", OrderXml("58", "13.09.2023", "4", {good}),
       "значение \"D20-SKLAD-001\" не помещается в поле C 12", "PODRCD"},
      {"product code with a character DOS text lacks", OrderXml("58", "13.09.2023", "3", {{"A-100€", "1", "1"}}),
       "в значении \"A-100€\" есть знаки, которых нет в кодировке таблицы", "CODEPST"},
      {"no ORDER element", "<PACKET><ITEMS/></PACKET>", "Не найден узел ORDER"},
      {"no ITEMS element", "<PACKET><ORDER><ORDER_ID>1</ORDER_ID></ORDER></PACKET>", "Не найден узел ITEMS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    EXPECT_FALSE(Save(name, c.Xml));
    EXPECT_EQ(FilesBelow(work), std::vector<std::string>{});
    const std::string line = FailureLine(name);
    EXPECT_NE(line.find(c.Reason), std::string::npos) << Log();
    if (c.Column) {
      EXPECT_NE(line.find(std::string("Поле ") + c.Column + " таблицы DBF"), std::string::npos) << line;
    }
  }
}

TEST_F(PCAptekaOrderTest, OrderTableNameComesFromThePacketName) {
  const struct {
    const char* Packet;
    const char* Table;  // below the working folder; "" when the order is refused
  } cases[] = {
      {"7001_000120003_55.ORD", "7001/zakaz/000120003_55.DBF"},
      {"7001__000120003___55.ORD", "7001/zakaz/000120003_55.DBF"},
      {"7005_000120003_55.1_x.ORD", "7005/zakaz/000120003_55.DBF"},
      {"7002_000120003_55.ORD", ""},   // not a supplier of this slot
      {"7001_.._55.ORD", ""},          // would name the parent folder
      {"7001_000120003.ORD", ""},      // no third word
      {"7001_000120003_.ORD", ""},     // the third word is empty before its point
      {"7001_a\\b_55.ORD", ""},        // not a plain file name part
      {"7001_a:b_55.ORD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Packet);
    fs::remove_all(work);
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    const bool ok = Save(c.Packet, OrderXml("1", "13.09.2023", "3", {{"A", "1", "1"}}));
    EXPECT_EQ(ok, *c.Table != 0);
    EXPECT_EQ(FilesBelow(work), *c.Table ? std::vector<std::string>{c.Table} : std::vector<std::string>{});
    if (!ok) {
      EXPECT_NE(FailureLine(c.Packet), "") << Log();
      EXPECT_FALSE(fs::exists(work)) << "nothing is created for a refused name";
    }
  }
}

// Two packets whose tables share a name, or a packet whose table still waits
// in the working folder (its upload failed, or the supplier has not taken
// the table before it): the later packet waits in OUT with a line naming the
// table, and the waiting table stays as it was, byte for byte. Only the very
// same order, left by a run cut off before its packet was filed away, lets
// the packet go without a second table.
TEST_F(PCAptekaOrderTest, OrderTableNeverReplacesOneNotTaken) {
  const std::string first = OrderXml("1", "13.09.2023", "3", {{"A", "1", "1"}});
  const std::string other = OrderXml("2", "14.09.2023", "3", {{"B", "2", "2"}});
  const struct {
    const char* Case;
    std::vector<std::string> Waiting;  // tables below the working folder before the packet
    const char* First;                 // a packet saved just before (`first`)
    const char* Packet;
    bool Repeat;                       // the packet holds `first` too, otherwise `other`
    const char* Held;                  // the table named in the line; "" when the packet goes
    const char* Written;               // the table the packet writes, if it goes
  } cases[] = {
      {"letters after the number", {}, "7001_000120003_55_A.ORD", "7001_000120003_55_B.ORD", false,
       "000120003_55.DBF", ""},
      {"points after the number", {}, "7001_000120003_60.x.ORD", "7001_000120003_60.y.ORD", false,
       "000120003_60.DBF", ""},
      {"left by an earlier run", {"7001/zakaz/000120003_61.DBF"}, nullptr, "7001_000120003_61.ORD", false,
       "000120003_61.DBF", ""},
      {"letter case apart", {"7001/zakaz/abc_62.DBF"}, nullptr, "7001_ABC_62.ORD", false, "abc_62.DBF", ""},
      {"another supplier's folder", {"7005/zakaz/000120003_63.DBF"}, nullptr, "7001_000120003_63.ORD", false, "",
       "7001/zakaz/000120003_63.DBF"},
      {"its own table, the packet not filed away", {}, "7001_000120003_64.ORD", "7001_000120003_64.ORD", true, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    fs::remove_all(work);
    zv::TLogger::Reset();
    zv::TLogger::Init(4, true);
    for (const std::string& t : c.Waiting) {
      fs::create_directories(fs::path(work + t).parent_path());
      WriteFile(work + t, "waiting " + t);
    }
    if (c.First) {
      ASSERT_TRUE(Save(c.First, first)) << Log();
    }
    std::map<std::string, std::string> before;
    for (const std::string& f : FilesBelow(work)) before[f] = ReadFile(work + f);

    const bool saved = Save(c.Packet, c.Repeat ? first : other);

    EXPECT_EQ(saved, *c.Held == 0);
    std::map<std::string, std::string> after;
    for (const std::string& f : FilesBelow(work)) after[f] = ReadFile(work + f);
    if (*c.Written) {
      ASSERT_EQ(after.count(c.Written), 1u);
      EXPECT_EQ(DumpDbfWithPython(work + c.Written)["records"][0]["values"][2], "B");
      after.erase(c.Written);
    }
    EXPECT_EQ(after, before);
    const std::string line = std::string("      заявка ") + c.Packet + " ждёт : таблица " + c.Held +
                             " ещё не забрана поставщиком";
    EXPECT_EQ(zvtest::Has(zvtest::LogLinesWithoutStamps(Log()), line), *c.Held != 0) << Log();
    EXPECT_EQ(FailureLine(c.Packet), "");
  }
}

// Only the kind folders of a supplier are sent, so without an order folder
// the order waits in OUT rather than in a table that never leaves.
TEST_F(PCAptekaOrderTest, OrderWaitsWithoutAnOrderFolder) {
  adapter.Params().OrderDir = "";
  EXPECT_FALSE(Save("7001_000120003_59.ORD", OrderXml("59", "13.09.2023", "3", {{"A", "1", "1"}})));
  EXPECT_EQ(FailureLine("7001_000120003_59.ORD"),
            "      файл 7001_000120003_59.ORD не обработан : Не указан каталог заявок поставщика");
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace zvtest
