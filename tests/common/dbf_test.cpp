/*
 * Tests the DBF reader TDbfTable and the writer TDbfWriter, mostly by comparing what they read or
 * write with an independent source. Tables come from three places: the python dbf helper,
 * TDbfWriter through WriteSample, and byte-by-byte assembly in WriteRawTable; broken or variant
 * files are made by editing bytes of a good one at known offsets. Reading goes through a cursor:
 * First, Next and Eof move it, and a field reference from FieldByName or Field shows the record
 * under the cursor. The writer builds its table in a temporary file that Close turns into the
 * final name, so the write tests check both files. Failures are zv::Exception, checked by
 * ExpectFailure for the file name and a fragment of the message.
 */
#include "common/dbf.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "common/errors.h"
#include "common/formats.h"
#include "common/text.h"
#include "support/dbf_python.h"
#include "support/tempdir.h"

namespace zv {
namespace {

using json = nlohmann::json;

// Reads AsString of every column at the current cursor position, in column order, so a whole
// record can be compared as one vector.
std::vector<std::string> RowTexts(const TDbfTable& t) {
  std::vector<std::string> row;
  for (const auto& f : t.Fields()) row.push_back(f.AsString());
  return row;
}

// Expects a zv::Exception whose message names the file and holds `part`.
void ExpectFailure(const std::function<void()>& action, const std::string& file, const std::string& part) {
  // If the action returns normally, ADD_FAILURE reports it but the test goes on. An exception of
  // any other type is not caught here and escapes to the test body.
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << part;
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
  }
}

// --- Reading tables written by python3-dbf -----------------------------------

TEST(DbfReadTest, DBaseIIIValuesInTheirTextForms) {
  // The file is written by the python dbf library, so the reader is checked against another
  // program's output rather than against our own writer.
  zvtest::TempDir dir;
  const std::string file = dir / "price.dbf";
  // Field specs use the library's "NAME C(len)" form. A null in a record leaves that field blank.
  // Indexes in "deleted" count from 0, so 1 marks the second record, as the expected deleted
  // vector below confirms.
  zvtest::MakeDbfWithPython(dir.Path(), file, {
      {"type", "db3"}, {"codepage", "cp866"},
      {"fields", "CODEPST C(12); NAME C(30); QNT N(9,2); CODE N(11,0); BIG N(17,6); GDATE D; NEWFLG L"},
      {"records", json::array({
          json::array({"A-1", "Аспирин Ёё", 2.5, 12345678901LL, 1234.5, "2023-09-13", true}),
          json::array({"", "Но-шпа", -0.75, 0, 0.25, "2000-01-01", false}),
          json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})})},
      {"deleted", json::array({1})}});

  // The code page given here has to match the cp866 the table was written in, or the Cyrillic text
  // would not read back as written.
  TDbfTable t(file, TDbfCodePage::Oem866);
  EXPECT_EQ(t.Version(), 0x03);
  EXPECT_FALSE(t.IsVisualFoxPro());
  ASSERT_EQ(t.RecordCount(), 3);
  // Numbers read with a decimal comma and no trailing zeros: 1234.5 in N(17,6) gives "1234,5".
  // Dates read as dd.mm.yyyy and logicals as True or False. The 11-digit code is larger than 32
  // bits and still reads whole.
  const std::vector<std::vector<std::string>> expected = {
      {"A-1", "Аспирин Ёё", "2,5", "12345678901", "1234,5", "13.09.2023", "True"},
      {"", "Но-шпа", "-0,75", "0", "0,25", "01.01.2000", "False"},
      {"", "", "", "", "", "", ""},
  };
  std::vector<bool> deleted;
  // Eof is checked before each record is read. Next still stops on the deleted second record, and
  // only Deleted() marks it as deleted.
  for (const auto& row : expected) {
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(RowTexts(t), row) << "record " << t.RecNo();
    deleted.push_back(t.Deleted());
    t.Next();
  }
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(deleted, (std::vector<bool>{false, true, false}));
  // The last record, all blank, reads as no value in every column.
  for (const auto& f : t.Fields()) EXPECT_TRUE(f.IsNull()) << f.Name();
}

// Covers the binary column types written only in the Visual FoxPro format: I, B, Y, T and F, next
// to the text-stored N, D and L.
TEST(DbfReadTest, VisualFoxProBinaryTypes) {
  zvtest::TempDir dir;
  const std::string file = dir / "nakl.dbf";
  zvtest::MakeDbfWithPython(dir.Path(), file, {
      {"type", "vfp"}, {"codepage", "cp1251"},
      {"fields", "NAME C(20); QTY N(9,2); D D; L L; I I; B B; Y Y; T T; F F(10,3)"},
      {"records", json::array({
          json::array({"Привет", 1.5, "2023-09-13", true, -5, 2.25, "12.3456", "2023-09-13T08:05:07.250", 1.25}),
          json::array({"", 0, "2023-09-14", false, 7, -0.5, "-2.5", "2023-09-14T00:00:00", 0})})}});

  TDbfTable t(file, TDbfCodePage::Ansi1251);
  EXPECT_TRUE(t.IsVisualFoxPro());
  // A datetime reads without a leading zero on the hour and without its milliseconds. The second
  // record's midnight value, further down, reads as the date alone.
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"Привет", "1,5", "13.09.2023", "True", "-5", "2,25", "12,3456",
                                                   "13.09.2023 8:05:07", "1,25"}));
  EXPECT_EQ(t.FieldByName("I").AsInteger(), -5);
  // The currency value 12.3456 read as a whole number rounds to 12.
  EXPECT_EQ(t.FieldByName("Y").AsInteger(), 12);
  EXPECT_DOUBLE_EQ(t.FieldByName("Y").AsFloat(), 12.3456);
  EXPECT_DOUBLE_EQ(t.FieldByName("B").AsFloat(), 2.25);
  // A datetime is a fraction of a day. 250 ms is about 2.9e-6 of a day, so a tolerance of 1e-9
  // still catches a wrong millisecond.
  EXPECT_NEAR(t.FieldByName("T").AsDateTime(), EncodeDateTime(2023, 9, 13, 8, 5, 7, 250), 1e-9);
  EXPECT_EQ(t.FieldByName("D").AsDateTime(), EncodeDate(2023, 9, 13));
  t.Next();
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"", "0", "14.09.2023", "False", "7", "-0,5", "-2,5",
                                                   "14.09.2023", "0"}));
  EXPECT_EQ(t.FieldByName("Y").AsInteger(), -2);  // halves to the even neighbour

  // Text read in the wrong code page differs; the caller may switch after opening.
  t.First();
  // The same stored bytes convert again under the new code page on the next read, without
  // reopening the table.
  t.SetCodePage(TDbfCodePage::Oem866);
  EXPECT_NE(t.FieldByName("NAME").AsString(), "Привет");
  t.SetCodePage(TDbfCodePage::Ansi1251);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Привет");
}

// 300 pseudo-random records are written by python, then dumped by python and read by us. Every
// column, deletion flag and value has to agree.
TEST(DbfReadTest, AgreesWithPythonDbfOnManyRecords) {
  zvtest::TempDir dir;
  const std::string file = dir / "many.dbf";
  const char* words[] = {"Анальгин", "табл. 500мг", "No-Spa", "Ёлка ЁЁ", "", "x"};
  json records = json::array();
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so the records are the same on every run.
  // The shift drops the low bits, which repeat with short periods.
  auto next = [&seed](uint32_t mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  for (int i = 0; i < 300; ++i) {
    // About one in seven quantities is null. The rest are thousandths from -1000 to 999.999, which
    // fit N(12,3).
    json qnt = next(7) == 0 ? json(nullptr) : json((static_cast<double>(next(2000000)) - 1000000.0) / 1000.0);
    // Days run from 10 to 28 in February or November, so every generated date is valid in any
    // year.
    json date = next(9) == 0 ? json(nullptr)
                             : json(std::to_string(1990 + next(40)) + "-" + (next(2) ? "02" : "11") + "-" +
                                    std::to_string(10 + next(19)));
    json flag = next(5) == 0 ? json(nullptr) : json(next(2) == 1);
    // Codes are multiples of 1000 up to 99,999,000 and fit N(11,0).
    records.push_back(json::array({words[next(6)], qnt, static_cast<int64_t>(next(100000)) * 1000, date, flag}));
  }
  zvtest::MakeDbfWithPython(dir.Path(), file, {{"type", "db3"}, {"codepage", "cp866"},
                             {"fields", "NAME C(20); QNT N(12,3); CODE N(11,0); GDATE D; FLAG L"},
                             {"records", records}, {"deleted", json::array({3, 77, 299})}});
  // The dump holds "fields" as [name, type, length, decimals], and "records" as objects with
  // "deleted" and "values".
  const json dump = zvtest::DumpDbfWithPython(file, "cp866");

  TDbfTable t(file, TDbfCodePage::Oem866);
  ASSERT_EQ(t.FieldCount(), static_cast<int>(dump["fields"].size()));
  for (int i = 0; i < t.FieldCount(); ++i) {
    const json& d = dump["fields"][i];
    EXPECT_EQ(t.Field(i).Name(), d[0].get<std::string>());
    EXPECT_EQ(std::string(1, t.Field(i).Type()), d[1].get<std::string>());
    EXPECT_EQ(t.Field(i).Length(), d[2].get<int>());
    EXPECT_EQ(t.Field(i).Decimals(), d[3].get<int>());
  }
  ASSERT_EQ(t.RecordCount(), static_cast<int64_t>(dump["records"].size()));
  for (const json& rec : dump["records"]) {
    ASSERT_FALSE(t.Eof());
    SCOPED_TRACE("record " + std::to_string(t.RecNo()));
    EXPECT_EQ(t.Deleted(), rec["deleted"].get<bool>());
    const json& v = rec["values"];
    EXPECT_EQ(t.FieldByName("NAME").AsString(), v[0].get<std::string>());
    // Quantity and code are compared as exact doubles: our parse of the stored digits must produce
    // the same double as python's.
    for (int col : {1, 2}) {
      if (v[col].is_null()) {
        EXPECT_TRUE(t.Field(col).IsNull());
      } else {
        EXPECT_EQ(t.Field(col).AsFloat(), v[col].get<double>());
      }
    }
    // A null date reads as empty text. Otherwise python's ISO yyyy-mm-dd is rearranged into our
    // dd.mm.yyyy, so 2003-11-15 becomes 15.11.2003.
    if (v[3].is_null()) {
      EXPECT_EQ(t.FieldByName("GDATE").AsString(), "");
    } else {
      const std::string iso = v[3].get<std::string>();  // yyyy-mm-dd
      EXPECT_EQ(t.FieldByName("GDATE").AsString(), iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4));
    }
    EXPECT_EQ(t.FieldByName("FLAG").IsNull(), v[4].is_null());
    if (!v[4].is_null()) {
      EXPECT_EQ(t.FieldByName("FLAG").AsBoolean(), v[4].get<bool>());
    }
    t.Next();
  }
  EXPECT_TRUE(t.Eof());
}

// In Visual FoxPro a nullable column is marked null by a bit in a hidden trailing column, not by
// its own bytes.
TEST(DbfReadTest, VisualFoxProNullFlagsMeanNoValue) {
  zvtest::TempDir dir;
  const std::string file = dir / "nulls.dbf";
  zvtest::MakeDbfWithPython(dir.Path(), file, {{"type", "vfp"}, {"codepage", "cp1251"},
                             {"fields", "NAME C(10) NULL; QTY N(9,2) NULL; I I NULL"},
                             {"records", json::array({json::array({"a", 1.5, 3})})}});
  // Every column is nullable, so column n owns bit n of the hidden flags
  // column, the last byte of the record. Mark the text and the integer as null.
  std::string bytes = zvtest::ReadFile(file);
  // The header length is little-endian in bytes 8 and 9, and the record length in bytes 10 and 11.
  // Their sum minus one is the last byte of the first record.
  const size_t headerLen = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  const size_t recordLen = static_cast<unsigned char>(bytes[10]) | (static_cast<unsigned char>(bytes[11]) << 8);
  // 0x05 sets bits 0 and 2, the bits of columns 0 and 2. Bit 1 for QTY stays clear.
  bytes[headerLen + recordLen - 1] = 0x05;  // NAME and I
  zvtest::WriteFile(file, bytes);

  TDbfTable t(file, TDbfCodePage::Ansi1251);
  EXPECT_EQ(t.FieldCount(), 3);  // the flags column stays hidden
  // NAME still holds "a" in its bytes but reads as empty: the flag decides over the stored value.
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"", "1,5", ""}));
  EXPECT_TRUE(t.FieldByName("NAME").IsNull());
  EXPECT_FALSE(t.FieldByName("QTY").IsNull());
  EXPECT_TRUE(t.FieldByName("I").IsNull());
  // A null integer reads as 0 rather than throwing.
  EXPECT_EQ(t.FieldByName("I").AsInteger(), 0);
}

// --- Columns, cursor and values ---------------------------------------------------

void WriteSample(const std::string& file, const std::vector<double>& quantities) {
  // Three columns give a record of 1 + 12 + 9 + 8 = 30 bytes and a header of 32 + 3 * 32 + 1 =
  // 129. The broken-file tests below edit bytes at these offsets. Record i gets code К(i+1) and
  // the date 1 January 2024 plus i days.
  TDbfWriter w(file, {{"CODEPST", 'C', 12, 0}, {"QNT", 'N', 9, 2}, {"GDATE", 'D', 8, 0}}, TDbfCodePage::Oem866);
  for (size_t i = 0; i < quantities.size(); ++i) {
    w.Append();
    w.SetString("CODEPST", "К" + std::to_string(i + 1));
    w.SetFloat("QNT", quantities[i]);
    w.SetDate("GDATE", EncodeDate(2024, 1, 1) + static_cast<double>(i));
  }
  // Close writes the table under its final name. Before that only the temporary file exists, as
  // the write tests show.
  w.Close();
}

TEST(DbfReadTest, ColumnsAreFoundWithoutLetterCase) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  WriteSample(file, {1});
  TDbfTable t(file, TDbfCodePage::Oem866);
  // FieldByName returns the same object as Field, not a copy, and matches names in any letter
  // case.
  EXPECT_EQ(&t.FieldByName("codepst"), &t.Field(0));
  EXPECT_EQ(t.FindField("Qnt"), &t.Field(1));
  // FindField returns nullptr for an unknown column, where FieldByName throws with the column
  // named.
  EXPECT_EQ(t.FindField("GTIN"), nullptr);
  ExpectFailure([&] { t.FieldByName("GTIN"); }, file, "нет поля GTIN");
}

TEST(DbfReadTest, CursorKeepsTheLastRecordAfterTheEnd) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  WriteSample(file, {1, 2, 3});
  TDbfTable t(file, TDbfCodePage::Oem866);
  // The reference is taken once and read after each move of the cursor.
  const TDbfField& code = t.FieldByName("CODEPST");  // follows the cursor
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(code.AsString(), "К1");
  t.Next();
  t.Next();
  EXPECT_FALSE(t.Eof());
  // The third Next passes the last record. Eof turns true, yet the fields keep showing record 3.
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(code.AsString(), "К3");
  // Next at Eof does not move on: RecNo stays 3.
  t.Next();
  EXPECT_EQ(t.RecNo(), 3);
  // First clears Eof and returns to record 1.
  t.First();
  EXPECT_FALSE(t.Eof());
  EXPECT_EQ(code.AsString(), "К1");
}

// With no records the table starts at Eof with RecNo 0. Every field reads as empty text, 0 or date
// 0 instead of throwing.
TEST(DbfReadTest, TableWithoutRecordsReadsAsNoValue) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  WriteSample(file, {});
  TDbfTable t(file, TDbfCodePage::Oem866);
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(t.FieldByName("QNT").AsInteger(), 0);
  EXPECT_EQ(t.FieldByName("GDATE").AsDateTime(), 0.0);
}

// Each value is stored with two decimals, so the reader sees "2.50" and the like. AsInteger rounds
// exact halves to the even neighbour, both above and below zero.
TEST(DbfReadTest, FractionsRoundToTheEvenNeighbour) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  const std::vector<std::pair<double, int64_t>> cases = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.49, 2}, {7, 7}};
  std::vector<double> values;
  for (auto& c : cases) values.push_back(c.first);
  WriteSample(file, values);
  TDbfTable t(file, TDbfCodePage::Oem866);
  for (auto& c : cases) {
    EXPECT_EQ(t.FieldByName("QNT").AsInteger(), c.second) << c.first;
    t.Next();
  }
}

TEST(DbfReadTest, ReadsAcrossBufferedBlocks) {
  zvtest::TempDir dir;
  const std::string file = dir / "big.dbf";
  const int count = 5000;  // records of 111 bytes: several read blocks
  {
    // Records of 1 + 100 + 10 = 111 bytes; 5000 of them make about 555,000 bytes.
    TDbfWriter w(file, {{"NAME", 'C', 100, 0}, {"N", 'N', 10, 0}}, TDbfCodePage::Ansi1251);
    for (int i = 0; i < count; ++i) {
      w.Append();
      w.SetString("NAME", "строка " + std::to_string(i));
      w.SetInteger("N", i);
    }
    w.Close();
  }
  TDbfTable t(file, TDbfCodePage::Ansi1251);
  const TDbfField& name = t.FieldByName("NAME");
  const TDbfField& n = t.FieldByName("N");
  int seen = 0;
  // ASSERT stops at the first mismatch instead of reporting thousands of them.
  for (; !t.Eof(); t.Next(), ++seen) {
    ASSERT_EQ(n.AsInteger(), seen);
    ASSERT_EQ(name.AsString(), "строка " + std::to_string(seen));
  }
  EXPECT_EQ(seen, count);
}

// --- Text forms straight from the stored bytes ------------------------------------------

// A dBase III table of the given columns whose records hold exactly the
// bytes given (numbers right-aligned, the rest left-aligned in their width);
// a record starting with '*' is marked as deleted.
void WriteRawTable(const std::string& file, const std::vector<TDbfFieldDef>& fields,
                   const std::vector<std::vector<std::string>>& records) {
  // The extra byte is the deletion flag at the start of each record. The header is 32 bytes, plus
  // 32 per field, plus one terminator byte.
  int recordLength = 1;
  for (const auto& f : fields) recordLength += f.Length;
  const int headerLength = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  // Only the low byte of the record count is filled, so callers keep below 256 records.
  bytes[4] = static_cast<char>(records.size());
  bytes[8] = static_cast<char>(headerLength & 0xFF);
  bytes[9] = static_cast<char>(headerLength >> 8);
  bytes[10] = static_cast<char>(recordLength & 0xFF);
  bytes[11] = static_cast<char>(recordLength >> 8);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.Name.size(), f.Name);
    d[11] = f.Type;
    d[16] = static_cast<char>(f.Length);
    d[17] = static_cast<char>(f.Decimals);
    bytes += d;
  }
  bytes += '\r';
  for (const auto& r : records) {
    // r[0] is the deletion flag byte, " " or "*"; column values follow from r[1]. Each value must
    // be no wider than its column.
    bytes += r[0];
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& v = r[i + 1];
      const std::string pad(static_cast<size_t>(fields[i].Length) - v.size(), ' ');
      bytes += fields[i].Type == 'N' ? pad + v : v + pad;
    }
  }
  // 0x1A is the end-of-file marker after the last record.
  bytes += '\x1A';
  zvtest::WriteFile(file, bytes);
}

// What the double path makes of a stored number: the whole number as it
// stands when it is one, else the double's 15 significant digits; nothing
// for a text that is no number.
std::optional<std::string> DoublePath(std::string_view stored) {
  // The oracle for numeric text: blanks are trimmed at both ends, an empty text means no value, a
  // comma counts as a point, and one leading '+' is skipped.
  std::string text(stored);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.empty()) return "";
  for (char& c : text)
    if (c == ',') c = '.';
  const char* b = text.data() + (text[0] == '+' ? 1 : 0);
  const char* e = text.data() + text.size();
  int64_t whole = 0;
  // A whole number that fits int64 keeps every digit: "007" gives 7. "99999999999999999999"
  // overflows int64, so it falls through to the double parse.
  if (auto r = std::from_chars(b, e, whole); r.ec == std::errc() && r.ptr == e) return IntToStr(whole);
  double v = 0;
  // Used only when the whole text parses as a finite double. "5." gives 5; trailing text such as
  // "12x" rejects it.
  if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e && std::isfinite(v)) return FloatToStr(v);
  return std::nullopt;
}

// The reader is checked against DoublePath on edge cases of sign, leading zeros, precision and
// malformed text. All cases fit the 25-byte column. The declared 2 decimals do not limit how many
// digits are read.
TEST(DbfReadTest, NumbersReadFromTheirDigitsAsTheDoublePathGivesThem) {
  const std::vector<std::string> cases = {
      "5", "+5", "-5", "007", "-0", "0", "5.", "-0.00", "0.5", "-0.5", "2.50", "85.50", "123.456", "1,5",
      "0.001", "0.0001", "0.00001", "-0.00001234", "123456789012345", "1234567890.12345", "1234567890.123456",
      "0.1234567890123456", "999999999999999.5", "999999999999999.4", "12345678901234567", "123456789012345678",
      "1234567890123456789", "99999999999999999999", "1000000000000000.0", "100000000000000.0",
      "100000000000000.5", "10000000000000000", "+7.25", "+-5", "--5", "1e5", ".5", "-.5", "1 2", "abc", "5.5.5",
      "", "0000000000.0000001", "-000000000000123.4500"};
  zvtest::TempDir dir;
  const std::string file = dir / "numbers.dbf";
  std::vector<std::vector<std::string>> records;
  for (const std::string& c : cases) records.push_back({" ", c});
  WriteRawTable(file, {{"N", 'N', 25, 2}}, records);
  TDbfTable t(file, TDbfCodePage::Oem866);
  const TDbfField& n = t.FieldByName("N");
  for (const std::string& c : cases) {
    SCOPED_TRACE("\"" + c + "\"");
    // AsString and Text must both give the oracle's text. A case with no oracle value must make
    // both throw with "неверное число".
    if (const std::optional<std::string> expected = DoublePath(c)) {
      EXPECT_EQ(n.AsString(), *expected);
      EXPECT_EQ(n.Text(), *expected);
    } else {
      ExpectFailure([&] { n.AsString(); }, file, "неверное число");
      ExpectFailure([&] { n.Text(); }, file, "неверное число");
    }
    t.Next();
  }
}

// Valid dates span years 1 to 9999. 1900 is not a leap year, while 2000 is, being divisible by
// 400. Blanks and all zeros read as no date, marked 0.0.
TEST(DbfReadTest, DatesReadFromTheirDigitsAsTheCalendarGivesThem) {
  struct Case {
    const char* stored;
    std::optional<TDateTime> day;  // none: a bad date
  };
  const std::vector<Case> cases = {
      {"20240229", EncodeDate(2024, 2, 29)}, {"20000229", EncodeDate(2000, 2, 29)},
      {"00010101", EncodeDate(1, 1, 1)},     {"99991231", EncodeDate(9999, 12, 31)},
      {"20231231", EncodeDate(2023, 12, 31)}, {"20230229", std::nullopt},
      {"19000229", std::nullopt},            {"20241301", std::nullopt},
      {"20240100", std::nullopt},            {"20240431", std::nullopt},
      {"00000101", std::nullopt},            {"2024 101", std::nullopt},
      {"2024-1-1", std::nullopt},            {"        ", 0.0},
      {"00000000", 0.0},
  };
  zvtest::TempDir dir;
  const std::string file = dir / "dates.dbf";
  std::vector<std::vector<std::string>> records;
  for (const Case& c : cases) records.push_back({" ", c.stored});
  WriteRawTable(file, {{"D", 'D', 8, 0}}, records);
  // Each call reopens the table, so the cursor starts again at the first record.
  auto check = [&](const std::string& format) {
    TDbfTable t(file, TDbfCodePage::Oem866);
    const TDbfField& d = t.FieldByName("D");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.stored) + " in " + format);
      if (!c.day) {
        ExpectFailure([&] { d.AsString(); }, file, "неверная дата");
      } else {
        // An expected 0.0 means empty text. Every other date is formatted by DateToStr under the
        // settings in force at that moment.
        const std::string expected = *c.day == 0 ? std::string() : DateToStr(*c.day);
        EXPECT_EQ(d.AsString(), expected);
        EXPECT_EQ(d.Text(), expected);
      }
      t.Next();
    }
  };
  check("dd/MM/yyyy");
  // Another date format in force: every date takes the general way and still reads right.
  TFormatSettings& fs = FormatSettings();
  const TFormatSettings saved = fs;
  // The expected texts also come from DateToStr, so both sides follow the changed format; the test
  // proves only that the digits parse correctly under it.
  fs.ShortDateFormat = "yyyy/mm/dd";
  fs.DateSeparator = '-';
  check(fs.ShortDateFormat);
  fs = saved;
}

// A character column's stored bytes: without the padding, an embedded NUL
// kept, a deleted record read like the others; Text is their conversion.
TEST(DbfReadTest, CharacterBytesAreWhatTextConverts) {
  // Each record holds the deletion flag and one 12-byte column.
  const std::vector<std::vector<std::string>> records = {
      {" ", "\x80\xa0\xe1 \xf0"},                      // А а с ё
      {"*", "A&B<C>"},                              // deleted
      {" ", std::string("ab\0cd", 5)},              // an embedded NUL
      {" ", std::string("x \0 \0", 5)},            // padded with blanks and NULs
      {" ", std::string("\0hidden", 7)},
      {" ", "\xb0\xdb\xf9\xfb\xfe\xff"},              // what Windows-1251 lacks, and NBSP
      {" ", ""},
  };
  // What Bytes must return, one entry per record, the deleted one included. Only trailing blanks
  // and NULs go, so "x \0 \0" becomes "x", while "\0hidden" keeps its leading NUL and all 7 bytes.
  const std::vector<std::string> bytes = {"\x80\xa0\xe1 \xf0", "A&B<C>", std::string("ab\0cd", 5), "x",
                                          std::string("\0hidden", 7), "\xb0\xdb\xf9\xfb\xfe\xff", ""};
  zvtest::TempDir dir;
  const std::string file = dir / "texts.dbf";
  WriteRawTable(file, {{"C", 'C', 12, 0}}, records);
  // Bytes does not depend on the code page, but Text does: it must equal the library's converter
  // applied to exactly those bytes.
  for (const TDbfCodePage cp : {TDbfCodePage::Oem866, TDbfCodePage::Ansi1251}) {
    TDbfTable t(file, cp);
    const TDbfField& c = t.FieldByName("C");
    EXPECT_EQ(c.CodePage(), cp);
    for (const std::string& expected : bytes) {
      SCOPED_TRACE(t.RecNo());
      EXPECT_EQ(c.Bytes(), expected);
      EXPECT_EQ(c.Text(), cp == TDbfCodePage::Oem866 ? Cp866ToUtf8(expected) : Cp1251ToUtf8(expected));
      t.Next();
    }
  }
}

// --- Broken files ------------------------------------------------------------------

TEST(DbfReadTest, BrokenFilesGiveClearErrors) {
  zvtest::TempDir dir;
  const std::string good = dir / "good.dbf";
  WriteSample(good, {1, 2, 3});
  const std::string base = zvtest::ReadFile(good);  // fields at 32, 64, 96; header 129 bytes
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* message;
  };
  // Offsets follow WriteSample's layout. Byte 4 is the record count, so claiming 100 records with
  // only 3 present reads as a cut file. Bytes 10 and 11 are the record length, and 5 is shorter
  // than the 29 bytes of fields. Byte 48 is the first field's length and byte 112 the date field's
  // length, which must be 8. Keeping 100 bytes leaves a header that should end at 129.
  const std::vector<Case> cases = {
      {"empty", [](std::string) { return std::string(); }, "пуста"},
      {"text", [](std::string) { return std::string(64, 'x'); }, "не является таблицей DBF"},
      {"short header", [](std::string b) { return b.substr(0, 20); }, "повреждена"},
      {"header past the end", [](std::string b) { return b.substr(0, 100); }, "повреждена"},
      {"last record cut", [](std::string b) { return b.substr(0, b.size() - 10); }, "обрезана"},
      {"count too large", [](std::string b) { b[4] = 100; return b; }, "обрезана"},
      {"record shorter than fields", [](std::string b) { b[10] = 5; b[11] = 0; return b; }, "повреждена"},
      {"zero-length field", [](std::string b) { b[32 + 16] = 0; return b; }, "повреждена"},
      {"date of 7 bytes", [](std::string b) { b[96 + 16] = 7; return b; }, "повреждена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / (std::string(c.name) + ".dbf");
    zvtest::WriteFile(file, c.damage(base));
    // The constructor itself must throw, and the message must name the damaged file.
    ExpectFailure([&] { TDbfTable t(file, TDbfCodePage::Oem866); }, file, c.message);
  }
  const std::string missing = dir / "missing.dbf";
  ExpectFailure([&] { TDbfTable t(missing, TDbfCodePage::Oem866); }, missing, "Ошибка открытия таблицы DBF");
}

// What other writers put into their tables reads as the same table: a date
// filled with zeros is an empty date, a field list ended by 0x00 instead of
// 0x0D is a field list.
TEST(DbfReadTest, VariantsOfOtherWritersRead) {
  zvtest::TempDir dir;
  const std::string good = dir / "good.dbf";
  WriteSample(good, {1, 2, 3});
  const std::string base = zvtest::ReadFile(good);  // header 129 bytes, records of 30 bytes
  // Second record start 129 + 30, plus the flag byte 1, plus CODEPST 12 and QNT 9, gives 181, the
  // first byte of its GDATE.
  const size_t secondDate = 129 + 30 + 1 + 12 + 9;
  struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
    std::vector<std::string> dates;
  };
  const std::vector<Case> cases = {
      {"date filled with zeros", [&](std::string b) { return b.replace(secondDate, 8, "00000000"); },
       {"01.01.2024", "", "03.01.2024"}},
      {"field list ended by 0x00", [](std::string b) { b[128] = '\0'; return b; },
       {"01.01.2024", "02.01.2024", "03.01.2024"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / (std::string(c.name) + ".dbf");
    zvtest::WriteFile(file, c.change(base));
    TDbfTable t(file, TDbfCodePage::Oem866);
    ASSERT_EQ(t.Fields().size(), 3u);
    std::vector<std::string> dates;
    for (; !t.Eof(); t.Next()) {
      // Codes still read as К1 to К3, so the change moved no record offsets.
      EXPECT_EQ(t.FieldByName("CODEPST").AsString(), "К" + std::to_string(t.RecNo()));
      dates.push_back(t.FieldByName("GDATE").AsString());
    }
    EXPECT_EQ(dates, c.dates);
  }
}

TEST(DbfReadTest, UnreadableValuesNameColumnAndRecord) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  WriteSample(file, {1, 2});
  std::string bytes = zvtest::ReadFile(file);
  // The second record starts at 159. Adding 13 skips the flag and CODEPST to reach QNT, 9 wide;
  // adding 22 reaches GDATE, and month 13 makes that date invalid.
  const size_t second = 129 + 30;  // header, then records of 30 bytes
  bytes.replace(second + 13, 9, "   12x.45");
  bytes.replace(second + 22, 8, "20231345");
  zvtest::WriteFile(file, bytes);

  TDbfTable t(file, TDbfCodePage::Oem866);
  // The damaged values are in record 2, so the messages must name that record as well as the
  // column and the file.
  t.Next();
  ExpectFailure([&] { t.FieldByName("QNT").AsString(); }, file, "Поле QNT");
  ExpectFailure([&] { t.FieldByName("QNT").AsFloat(); }, file, "запись 2");
  ExpectFailure([&] { t.FieldByName("GDATE").AsString(); }, file, "неверная дата");
}

// --- Writing ----------------------------------------------------------------------

const std::vector<TDbfFieldDef> kOrderFields = {
    {"NUMZ", 'N', 19, 5}, {"DATEZ", 'D', 8, 0},   {"CODEPST", 'C', 12, 0}, {"PAYID", 'N', 19, 5},
    {"DATE", 'D', 8, 0},  {"PODR", 'C', 40, 0},   {"QNT", 'N', 19, 5},     {"PRICE", 'N', 19, 5},
    {"PODRCD", 'C', 12, 0}};

TEST(DbfWriteTest, OrderTableReadsBackInPythonDbf) {
  zvtest::TempDir dir;
  const std::string file = dir / "000120003_55.DBF";
  {
    // The code page given here also goes into the header, which python uses to choose its
    // decoding.
    TDbfWriter w(file, kOrderFields, TDbfCodePage::Oem866);
    const TDateTime day = EncodeDate(2023, 9, 13);
    w.Append();
    w.SetFloat("NUMZ", 120003);
    // 0.75 of a day is dropped: only 13.09.2023 is written.
    w.SetDate("DATEZ", day + 0.75);  // the time of day is not stored
    w.SetString("CODEPST", "А-100");
    w.SetInteger("PAYID", 0);
    w.SetDate("DATE", day);
    w.SetFloat("QNT", 2.5);
    w.SetFloat("PRICE", 123.45);
    w.SetString("PODR", "  склад");  // leading blanks are data
    w.SetString("PODRCD", "Отдел 1");
    // Post commits the record. The next Append starts a new one with every field empty.
    w.Post();
    w.Append();
    w.SetString("codepst", "ДЛИННЫЙКОД-1");  // the whole 12 characters
    // A string set into a numeric column is parsed, decimal comma included.
    w.SetString("QNT", "3,5");
    // 0.1 + 0.2 is 0.30000000000000004 as a double; written with 5 decimals it reads back as 0.3.
    w.SetFloat("PRICE", 0.1 + 0.2);
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing under the final name yet
    w.Close();  // posts the pending record
    // Two records, one posted by Post and one by Close.
    EXPECT_EQ(w.RecordCount(), 2);
  }
  // The table is under its final name once the writer has closed.
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "000120003_55.DBF");

  // Read in the code page the header names.
  const json dump = zvtest::DumpDbfWithPython(file);
  EXPECT_EQ(dump["codepage"], "cp866");
  json fields = json::array();
  for (const auto& f : kOrderFields) fields.push_back({f.Name, std::string(1, f.Type), f.Length, f.Decimals});
  EXPECT_EQ(dump["fields"], fields);
  const json& r1 = dump["records"][0]["values"];
  // The last value shows that leading blanks in text survive the round trip.
  EXPECT_EQ(r1, json::parse(R"([120003.0, "2023-09-13", "А-100", 0.0, "2023-09-13", "  склад", 2.5, 123.45, "Отдел 1"])"));
  const json& r2 = dump["records"][1]["values"];
  // Columns never set read as null in python when numeric or dated, and as empty text when
  // character.
  EXPECT_EQ(r2, json::parse(R"([null, null, "ДЛИННЫЙКОД-1", null, null, "", 3.5, 0.3, ""])"));

  const std::string bytes = zvtest::ReadFile(file);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x65);  // Russian MS-DOS
  // The file ends with the 0x1A marker.
  EXPECT_EQ(bytes.back(), 0x1A);
  TDbfTable t(file, TDbfCodePage::Oem866);
  // 120003 stored with 5 decimals reads back without the zeros.
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"120003", "13.09.2023", "А-100", "0", "13.09.2023", "  склад",
                                                   "2,5", "123,45", "Отдел 1"}));
}

TEST(DbfWriteTest, TableIsCompleteAfterEveryPostedRecord) {
  zvtest::TempDir dir;
  const std::string file = dir / "order.DBF";
  const std::string temp = dir / "$$$order.DBF.tmp";  // removed by the tidying of working folders
  TDbfWriter w(file, kOrderFields, TDbfCodePage::Oem866);
  // Nine fields plus the table header at 32 bytes each, plus the terminator: 321 bytes.
  const size_t header = 32 * (kOrderFields.size() + 1) + 1;
  // The deletion flag plus the nine widths: 157 bytes per record.
  const size_t record = 1 + 19 + 8 + 12 + 19 + 8 + 40 + 19 + 19 + 12;
  // After every Post the temporary file is read as a complete table: its count, its size and its
  // closing 0x1A. For example, 2 posted records give 321 + 2 * 157 + 1 = 636 bytes.
  for (int posted = 0; posted <= 3; ++posted) {
    SCOPED_TRACE(posted);
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::string bytes = zvtest::ReadFile(temp);
    EXPECT_EQ(bytes.size(), header + posted * record + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    TDbfTable t(temp, TDbfCodePage::Oem866);
    ASSERT_EQ(t.RecordCount(), posted);
    for (int i = 1; i <= posted; ++i, t.Next()) EXPECT_EQ(t.FieldByName("NUMZ").AsInteger(), i);
    // Leaves the loop after checking three records, before a fourth is appended.
    if (posted == 3) break;
    w.Append();
    w.SetInteger("NUMZ", posted + 1);
    // 40 characters fill PODR exactly, so a full-width text value is accepted.
    w.SetString("PODR", std::string(40, 'x'));
    w.Post();
  }
  w.Close();
  // Close removes the temporary file and leaves the final one with all three records.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(TDbfTable(file, TDbfCodePage::Oem866).RecordCount(), 3);
}

TEST(DbfWriteTest, AbandonedTableLeavesNoFile) {
  zvtest::TempDir dir;
  {
    TDbfWriter w(dir / "order.DBF", kOrderFields, TDbfCodePage::Oem866);
    w.Append();
    w.SetFloat("NUMZ", 1);
  }
  // The writer is destroyed without Close. The unposted record is discarded and no file, temporary
  // or final, is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(DbfWriteTest, BadFieldListsAreRefused) {
  zvtest::TempDir dir;
  // In order: no columns, unknown type X, zero length, length 255, 18 decimals in a width of 19, a
  // date 10 wide, an 11-character name, a Cyrillic name, and two names that differ only in letter
  // case, which count as the same column.
  const std::vector<std::vector<TDbfFieldDef>> cases = {
      {},
      {{"A", 'X', 5, 0}},
      {{"A", 'C', 0, 0}},
      {{"A", 'C', 255, 0}},
      {{"A", 'N', 19, 18}},
      {{"A", 'D', 10, 0}},
      {{"ELEVENCHARS", 'C', 5, 0}},
      {{"Б", 'C', 5, 0}},
      {{"A", 'C', 5, 0}, {"a", 'N', 5, 0}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The constructor throws, and no file is left in the folder afterwards.
    EXPECT_THROW(TDbfWriter(dir / "t.dbf", cases[i], TDbfCodePage::Oem866), Exception) << "case " << i;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// A value that does not fit whole is refused with the column and the value
// named, never cut: a cut product code is another product's. The refused
// value leaves the field as it was.
TEST(DbfWriteTest, ValuesThatDoNotFitAreRefused) {
  zvtest::TempDir dir;
  const std::string file = dir / "t.dbf";
  // A date column declared with length 0 is accepted here, unlike width 10 in the test above.
  TDbfWriter w(file, {{"QNT", 'N', 5, 2}, {"D", 'D', 0, 0}, {"F", 'L', 1, 0}, {"CODE", 'C', 12, 0}},
               TDbfCodePage::Oem866);
  // Setters throw before the first Append.
  ExpectFailure([&] { w.SetFloat("QNT", 1); }, file, "нет добавляемой записи");
  w.Append();
  // 99.994 at two decimals is "99.99", exactly 5 characters, so it fits.
  w.SetFloat("QNT", 99.994);  // "99.99" fits
  w.SetString("CODE", "ДЛИННЫЙКОД-1");  // twelve characters, twelve bytes in DOS text
  // Each setter must fail with a message naming the column, the quoted file, the value in
  // decimal-comma form, and the column's type and size. For example, 123.5 needs "123.50", 6
  // characters, in N 5.2.
  const struct {
    const char* Case;
    std::function<void()> Set;
    std::string Message;
  } cases[] = {
      {"number wider than its column", [&] { w.SetFloat("QNT", 123.5); },
       "Поле QNT таблицы DBF \"" + file + "\": значение 123,5 не помещается в поле N 5.2"},
      {"whole number wider than its column", [&] { w.SetInteger("QNT", 1000); }, "значение 1000 не помещается"},
      {"text that is no number", [&] { w.SetString("QNT", "1x"); }, "не является числом"},
      {"unknown column", [&] { w.SetFloat("GTIN", 1); }, "нет поля GTIN"},
      {"number into a date", [&] { w.SetFloat("D", 1); }, "Поле D"},
      {"code of 17 characters", [&] { w.SetString("CODE", "ABCDEFGHIJKLMNOPQ"); },
       "Поле CODE таблицы DBF \"" + file + "\": значение \"ABCDEFGHIJKLMNOPQ\" не помещается в поле C 12"},
      {"one Cyrillic character too many", [&] { w.SetString("CODE", "ДЛИННЫЙКОД-12"); },
       "значение \"ДЛИННЫЙКОД-12\" не помещается в поле C 12"},
      {"character DOS text lacks", [&] { w.SetString("CODE", "A-1 €"); },
       "Поле CODE таблицы DBF \"" + file + "\": в значении \"A-1 €\" есть знаки, которых нет в кодировке"},
      {"number into a text column too narrow", [&] { w.SetFloat("CODE", 1234567890.125); },
       "значение \"1234567890,125\" не помещается в поле C 12"},
      {"date past the year 9999", [&] { w.SetDate("D", EncodeDate(9999, 12, 31) + 1); },
       "Поле D таблицы DBF \"" + file + "\": значение 2958466 не является датой с 1 по 9999 год"},
      {"date before the year 1", [&] { w.SetDate("D", EncodeDate(1, 1, 1) - 1); }, "не является датой"},
      {"date that is no number", [&] { w.SetDate("D", std::nan("")); }, "не является датой"},
  };
  // After each refusal the fields keep their earlier values, as the final read checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    ExpectFailure(c.Set, file, c.Message);
  }
  // F is set last to show the record is still usable after all the refused values.
  w.SetBoolean("F", true);
  w.Close();
  TDbfTable t(file, TDbfCodePage::Oem866);
  // The refused values left no trace. QNT keeps 99,99 and CODE keeps the full 12-character code,
  // and D was never set.
  EXPECT_EQ(RowTexts(t), (std::vector<std::string>{"99,99", "", "True", "ДЛИННЫЙКОД-1"}));
}

}  // namespace
}  // namespace zv
