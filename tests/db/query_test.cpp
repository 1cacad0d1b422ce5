// The query class and the error path on a real embedded database.
#include <gtest/gtest.h>

#include <fstream>

#include "common/db/connect.h"
#include "common/db/dberrors.h"
#include "common/logger.h"
#include "common/text.h"
#include "support/testdb.h"

namespace {

using zv::TIBCQueryEx;
using zv::TVarValue;
using zvtest::TestDb;

// Message() joins a display text, this marker and the engine's original text. The tests take the
// part before the marker as what the user sees.
const std::string kMarker(zv::EXCEPT_ORIGINAL_HEADER);

// All tests share one TestDb and one TdmConnect. The procedures, the exception and the memo table
// are created before the connection opens, and each test clears the data tables in SetUp.
class QueryTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = new TestDb();
    // The procedure both inserts a row and returns output values. This lets one test read ISADD
    // and ISLINK after ExecSQL and check when the insert becomes visible.
    db->Exec(
        "create procedure PR_TEST_ADD (ID integer, NAME varchar(40)) "
        "returns (ISADD smallint, ISLINK varchar(200)) as "
        "begin "
        "  insert into PARTNERS (PARTNER_ID, NAME) values (:ID, :NAME); "
        "  ISADD = 1; "
        "  ISLINK = 'связан ' || :NAME; "
        "end");
    // The stored text ends in "!.". The tests expect the trailing period dropped, leaving "Не
    // определен код поставщика!".
    db->Exec("create exception E_TEST_CODE 'Не определен код поставщика!.'");
    db->Exec("create procedure PR_TEST_FAIL as begin exception E_TEST_CODE; end");
    // Two text blobs with different character sets, so the Cyrillic round trip is checked in both.
    db->Exec("create table T_MEMO (ID integer, M1 blob sub_type text character set WIN1251, "
             "M2 blob sub_type text character set UTF8)");
    db->InstallTivDbIni();
    dm = new zv::TdmConnect();
    dm->OpenDB();
  }
  static void TearDownTestSuite() {
    delete dm;
    delete db;
  }
  void SetUp() override {
    db->InstallTivDbIni();
    // T_MEMO is not cleared here, so the test that fills it deletes its own rows.
    for (const char* t : {"ORGANIZATION", "EXS_MAILBOX", "PARTNERS", "UPD_EXE"})
      db->Exec(std::string("delete from ") + t);
    // Each test reads fresh: the read transaction may hold an older view.
    dm->trRead.Commit();
  }
  void TearDown() override {
    // Rolling back both transactions means a test that fails midway leaves nothing open for the
    // next one.
    dm->trWrite.Rollback();
    dm->trReadRep.Rollback();
    zv::TLogger::Reset();
  }

  // The query is bound to the shared connection under the name "qrTest". The transaction argument
  // is optional.
  TIBCQueryEx Query(const std::string& sql, zv::TIBCTransaction* tr = nullptr) {
    return TIBCQueryEx(&dm->Connect, tr, "qrTest", sql);
  }

  static TestDb* db;
  static zv::TdmConnect* dm;
};
TestDb* QueryTest::db = nullptr;
zv::TdmConnect* QueryTest::dm = nullptr;

// Parameter names are collected in order of first use, without duplicates and upper-cased, so ":b"
// gives "B". Colons inside string literals, q'{…}' literals, quoted identifiers and both comment
// styles are skipped. An &NAME macro is not a parameter.
TEST(QueryParams, NamesInOrderOfFirstUseOutsideLiteralsAndComments) {
  struct Case {
    std::string sql;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from T where A = :A and B = :b or C = :A", {"A", "B"}},
      {"select ':X', \"COL:Y\" from T where A = :Z", {"Z"}},
      {"select 1 from T -- :NOT\nwhere A = :A /* :NOT2 */", {"A"}},
      {"select q'{:NOT}' from T where A = :A", {"A"}},
      {"select 'it''s :NOT' from T where A = :A_1$", {"A_1$"}},
      {"select * from T where D in (&DEPS) and X = :X", {"X"}},
  };
  for (const Case& c : cases) {
    // No connection or transaction is given: the parameter list comes from parsing the text alone,
    // when the query is constructed.
    TIBCQueryEx q(nullptr, nullptr, "q", c.sql);
    std::vector<std::string> names;
    for (size_t i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params(i).Name());
    EXPECT_EQ(names, c.names) << c.sql;
  }
}

// ParamByName ignores case, setting an empty string makes the parameter null, and an unknown name
// throws.
TEST(QueryParams, EmptyTextIsNull) {
  TIBCQueryEx q(nullptr, nullptr, "q", "select :A from T");
  q.ParamByName("a").SetString("x");
  EXPECT_FALSE(q.ParamByName("A").IsNull());
  q.ParamByName("A").SetString("");
  EXPECT_TRUE(q.ParamByName("A").IsNull());
  EXPECT_THROW(q.ParamByName("B"), zv::Exception);
}

// A macro value must be one name or a comma list of integers. An empty value, a trailing comma,
// parentheses, a semicolon, a quoted literal or a blank-separated list throws EFatal. A macro name
// absent from the text throws a plain Exception.
TEST(QueryParams, MacroTakesOnlyListsOfNumbersOrNames) {
  TIBCQueryEx q(nullptr, nullptr, "q", "select * from DOCS where DEP_ID in (&SDEPS)");
  for (const char* ok : {"1", "1,2, 3", "-5", "DEP_ID"}) EXPECT_NO_THROW(q.SetMacro("SDEPS", ok)) << ok;
  for (const char* bad : {"", "1,", "1) or (1=1", "1; drop table X", "'a'", "1 2"})
    EXPECT_THROW(q.SetMacro("SDEPS", bad), zv::EFatal) << bad;
  EXPECT_THROW(q.SetMacro("OTHER", "1"), zv::Exception);
}

// OpenWP binds its values to the parameters in order. The SQL compares Upper(EXE_NAME) with the
// parameter, so only an upper-cased argument finds the row. The blob with an embedded NUL reads
// back as all 4 bytes.
TEST_F(QueryTest, OpenWPFindsTheExecutableByUpperCasedName) {
  db->AddUpdExe(1, "Zavelix.exe", "1.0.12.8", std::string("MZ\0\1", 4));
  db->AddUpdExe(2, "Other.exe", "2.0.0.0", std::nullopt);
  TIBCQueryEx qrExe(&dm->Connect, &dm->trRead, "qrExe",
                    "select e.*\nfrom UPD_EXE e\nwhere Upper(e.EXE_NAME) = :exe_name");
  qrExe.OpenWP({zv::UpperCase("zavelix.exe")});
  ASSERT_FALSE(qrExe.Eof());
  EXPECT_EQ(qrExe.FieldByName("EXE_NAME").AsString(), "Zavelix.exe");
  EXPECT_EQ(qrExe.FieldByName("EXE_VERSION").AsString(), "1.0.12.8");
  EXPECT_EQ(qrExe.FieldByName("EXE_FILE").AsString(), std::string("MZ\0\1", 4));
  EXPECT_EQ(qrExe.RecordCount(), 1u);

  qrExe.OpenWP({"zavelix.exe"});  // not upper-cased: no row
  EXPECT_TRUE(qrExe.Eof());
  EXPECT_TRUE(qrExe.IsEmpty());

  qrExe.OpenWP({"OTHER.EXE"});
  ASSERT_FALSE(qrExe.Eof());
  EXPECT_TRUE(qrExe.FieldByName("EXE_FILE").IsNull());

  // Two values for a query with one parameter throw.
  EXPECT_THROW(qrExe.OpenWP({"A", "B"}), zv::Exception);
}

// The name S appears three times, and one SetString fills every place. The count is 1 only if all
// three comparisons received "АПТЕКА".
TEST_F(QueryTest, OneNameBoundAtEveryPlace) {
  db->AddPartner(1, "АПТЕКА", 3);
  db->Exec("update PARTNERS set NAME = :N where PARTNER_ID = 1", {"АПТЕКА"});
  auto q = Query("select count(*) as CNT from PARTNERS where EXS_ID = :S and NAME = :S and :S = 'АПТЕКА'");
  q.ParamByName("S").SetString("АПТЕКА");
  q.Open();
  EXPECT_EQ(q.FieldByName("CNT").AsInteger(), 1);
}

TEST_F(QueryTest, ParameterTestedForNullTakesTextAndNull) {
  for (int id : {1, 2}) db->AddPartner(id, "S" + std::to_string(id), 1);
  // Expected counts for (:EXS is null or EXS_ID = :EXS): "S2" matches 1 row, null matches both
  // rows, "" also matches both because empty text binds as null, and "S9" matches none.
  auto q = Query("select count(*) as CNT from PARTNERS where (:EXS is null or EXS_ID = :EXS)");
  struct Case {
    TVarValue value;
    int count;
  } cases[] = {{"S2", 1}, {TVarValue(), 2}, {"", 2}, {"S9", 0}};
  for (const Case& c : cases) {
    q.OpenWP({c.value});
    EXPECT_EQ(q.FieldByName("CNT").AsInteger(), c.count) << c.value.AsString();
  }
}

// The insert has no explicitly started transaction, so ExecSQL commits it. Its three trailing
// blanks stay in the table: octet_length is 15, which is 12 letters plus 3 blanks in single-byte
// WIN1251. AsString trims them, and the char(30) padding too.
TEST_F(QueryTest, TextsAreTrimmedAndConvertedAndEmptyTextStoresNull) {
  auto ins = Query("insert into PARTNERS (PARTNER_ID, NAME, EXS_ID) values (:ID, :NAME, :EXS)", &dm->trWrite);
  ins.ParamByName("ID").SetInteger(7);
  ins.ParamByName("NAME").SetString("Аптека №1 ёЁ   ");
  ins.ParamByName("EXS").SetString("");
  ins.ExecSQL();
  EXPECT_EQ(ins.RowsAffected(), 1);
  EXPECT_FALSE(dm->trWrite.Active());  // committed: not started explicitly

  auto q = Query("select NAME, EXS_ID, cast(NAME as char(30)) as FIXED, octet_length(NAME) as LEN "
                 "from PARTNERS where PARTNER_ID = 7");
  q.Open();
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "Аптека №1 ёЁ");
  EXPECT_EQ(q.FieldByName("FIXED").AsString(), "Аптека №1 ёЁ");
  EXPECT_EQ(q.FieldByName("LEN").AsInteger(), 15);  // single bytes in WIN1251, blanks kept in the table
  EXPECT_TRUE(q.FieldByName("EXS_ID").IsNull());
  EXPECT_EQ(db->Scalar("select count(*) from PARTNERS where EXS_ID is null"), "1");
}

// Flag columns read as Boolean whether they come from a domain or a native type. A null NO_ZIP
// reports IsNull and AsBoolean false. A smallint column such as CODETYPE stays Smallint. APTEKAID
// is 12*10000+34 = 120034, padded to nine digits as "000120034".
TEST_F(QueryTest, FlagsReadAsBooleanFromDomainAndNativeColumns) {
  db->AddOrganization(12, 34, true);
  for (auto [id, noZip] : {std::pair<int, std::optional<bool>>{1, true}, {2, false}, {3, std::nullopt}}) {
    zvtest::MailBoxRow box;
    box.MboxId = id;
    box.Dir = "/mail/" + std::to_string(id);
    box.NoZip = noZip;
    db->AddMailBox(box);
  }

  auto org = Query("select lpad(PRED_ID * 10000 + NODE_ID, 9, '0') as APTEKAID, PRED_ID, isOFFICE from ORGANIZATION");
  org.Open();
  EXPECT_EQ(org.FieldByName("APTEKAID").AsString(), "000120034");
  EXPECT_EQ(org.FieldByName("PRED_ID").AsInteger(), 12);
  EXPECT_EQ(org.FieldByName("ISOFFICE").DataType(), zv::TFieldType::Boolean);
  EXPECT_TRUE(org.FieldByName("ISOFFICE").AsBoolean());

  auto mb = Query("select EM.DIR, EM.NO_ZIP from EXS_MAILBOX EM where EM.MBOX_ID = :MBOX_ID");
  struct Case {
    int id;
    bool isNull, value;
  } cases[] = {{1, false, true}, {2, false, false}, {3, true, false}};
  for (const Case& c : cases) {
    // The query is closed before the parameter changes and then reopened for each mailbox.
    mb.Close();
    mb.ParamByName("MBOX_ID").SetInteger(c.id);
    mb.Open();
    EXPECT_EQ(mb.FieldByName("NO_ZIP").DataType(), zv::TFieldType::Boolean);
    EXPECT_EQ(mb.FieldByName("NO_ZIP").IsNull(), c.isNull) << c.id;
    EXPECT_EQ(mb.FieldByName("NO_ZIP").AsBoolean(), c.value) << c.id;
  }

  db->AddPartner(1, "S1", 5);
  auto p = Query("select P.CODETYPE from PARTNERS P where P.EXS_ID = :EXS_ID");
  p.OpenWP({"S1"});
  EXPECT_EQ(p.FieldByName("CODETYPE").DataType(), zv::TFieldType::Smallint);
  EXPECT_EQ(p.FieldByName("CODETYPE").AsInteger(), 5);
}

// Exact values must survive the round trip. 12345678901234,56 comes back with unscaled
// 1234567890123456 at scale 2. "-0.005" in numeric(9,3) becomes {-5, 3}. The 250 ms timestamp
// compares equal. A date in 1850 formats as "01.03.1850", and the time cast keeps 08:05:07.
TEST_F(QueryTest, ExactDecimalsAndDatesRoundTrip) {
  auto q = Query("select cast(:A as numeric(18,2)) as A, cast(:B as numeric(9,3)) as B, "
                 "cast(:D as timestamp) as D, cast(:E as date) as E, cast(:D as time) as T, "
                 "cast(:F as double precision) as F from rdb$database");
  q.ParamByName("A").SetBcd(zv::TBcd::Parse("12345678901234,56"));
  q.ParamByName("B").SetString("-0.005");
  const zv::TDateTime when = zv::EncodeDateTime(2023, 9, 13, 8, 5, 7, 250);
  q.ParamByName("D").SetDateTime(when);
  q.ParamByName("E").SetDateTime(zv::EncodeDate(1850, 3, 1));
  q.ParamByName("F").SetDouble(0.1);
  q.Open();
  EXPECT_EQ(q.FieldByName("A").DataType(), zv::TFieldType::Bcd);
  EXPECT_EQ(q.FieldByName("A").AsBcd().Unscaled, 1234567890123456);
  EXPECT_EQ(q.FieldByName("A").AsString(), "12345678901234,56");
  EXPECT_EQ(q.FieldByName("B").AsBcd(), (zv::TBcd{-5, 3}));
  EXPECT_EQ(zv::CompareDateTime(q.FieldByName("D").AsDateTime(), when), 0);
  EXPECT_EQ(zv::DateToStr(q.FieldByName("E").AsDateTime()), "01.03.1850");
  EXPECT_EQ(zv::FormatDateTime("hh:nn:ss", q.FieldByName("T").AsDateTime()), "08:05:07");
  EXPECT_DOUBLE_EQ(q.FieldByName("F").AsDouble(), 0.1);
}

// With AutoCommit off, ExecSQL leaves trWrite active. The output fields can be read at once, yet
// the separate connection behind db->Scalar sees no row until a commit. After Rollback, only ID is
// reset: NAME keeps "Фарма", and the commit then makes row 51 visible.
TEST_F(QueryTest, StoredProcedureOnWriteTransactionWaitsForCommit) {
  auto sp = Query("EXECUTE PROCEDURE PR_TEST_ADD(:ID, :NAME)", &dm->trWrite);
  sp.AutoCommit = false;
  sp.ParamByName("ID").SetInteger(50);
  sp.ParamByName("NAME").SetString("Фарма");
  sp.ExecSQL();
  EXPECT_EQ(sp.FieldByName("ISADD").AsInteger(), 1);
  EXPECT_EQ(sp.FieldByName("ISLINK").AsString(), "связан Фарма");
  EXPECT_TRUE(dm->trWrite.Active());
  EXPECT_EQ(db->Scalar("select count(*) from PARTNERS"), "0");
  dm->trWrite.Rollback();
  EXPECT_EQ(db->Scalar("select count(*) from PARTNERS"), "0");

  sp.ParamByName("ID").SetInteger(51);  // NAME keeps its value
  sp.ExecSQL();
  dm->trWrite.Commit();
  EXPECT_EQ(db->Scalar("select NAME from PARTNERS where PARTNER_ID = 51"), "Фарма");
}

// The error carries the display text for the number, the marker, and the engine text. LogExcept
// writes them around a "--original--" line, together with the engine error number. After the
// failure, the write transaction is no longer active.
TEST_F(QueryTest, UniqueKeyViolationReachesTheLogWithDisplayTextAndFirebirdText) {
  db->AddPartner(1, "S1", 1);
  auto ins = Query("insert into PARTNERS (PARTNER_ID) values (:ID)", &dm->trWrite);
  ins.ParamByName("ID").SetInteger(1);
  try {
    ins.ExecSQL();
    FAIL() << "no exception";
  } catch (const zv::EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), zv::isc_unique_key_violation_num);
    EXPECT_EQ(e.SqlCode(), -803);
    const std::string display = "Запись не уникальна. В таблице уже имеется запись с данным ключем.";
    // rfind(x, 0) == 0 is a starts-with check.
    ASSERT_EQ(e.Message().rfind(display + kMarker, 0), 0u) << e.Message();
    EXPECT_EQ(zv::GetOriginalMessage(e).rfind("violation of PRIMARY or UNIQUE KEY constraint", 0), 0u);

    zv::TLogger::Init(3, true);
    zv::TLogger::LogExcept(e, "", false);
    std::string log = zvtest::ReadFile(zv::TLogger::GetLogFile());
    if (!zv::IsValidUtf8(log)) log = zv::Cp1251ToUtf8(log);
    EXPECT_NE(log.find(display + "\n--original--\nviolation of PRIMARY or UNIQUE KEY"), std::string::npos) << log;
    EXPECT_NE(log.find("IB Error number: 335544665"), std::string::npos) << log;
  }
  EXPECT_FALSE(dm->trWrite.Active());
}

// trWrite was started explicitly and holds the updated row, so the update through trReadRep
// conflicts. Either a lock conflict or a deadlock number is accepted. Its display text is the
// "locked by another user" message.
TEST_F(QueryTest, LockConflictRollsBackTheWriteTransaction) {
  db->AddPartner(1, "S1", 1);
  dm->trWrite.StartTransaction();
  auto upd1 = Query("update PARTNERS set NAME = :N where PARTNER_ID = 1", &dm->trWrite);
  upd1.ParamByName("N").SetString("first");
  upd1.ExecSQL();
  EXPECT_TRUE(dm->trWrite.Active());  // started explicitly: no automatic commit

  auto upd2 = Query("update PARTNERS set NAME = :N where PARTNER_ID = 1", &dm->trReadRep);
  upd2.ParamByName("N").SetString("second");
  try {
    upd2.ExecSQL();
    FAIL() << "no exception";
  } catch (const zv::EIBCError& e) {
    EXPECT_TRUE(e.ErrorNumber() == zv::isc_lock_conflict_num || e.ErrorNumber() == zv::isc_deadlock_num)
        << e.ErrorNumber();
    EXPECT_EQ(e.Message().rfind("Запись блокирована другим пользователем." + kMarker, 0), 0u) << e.Message();
    EXPECT_NE(zv::GetOriginalMessage(e).find("update conflicts with concurrent update"), std::string::npos)
        << e.Message();
  }
  // The error handler rolled the write transaction back: its change is gone.
  EXPECT_FALSE(dm->trWrite.Active());
  dm->trReadRep.Rollback();
  // Nothing trWrite wrote survives. Once no transaction holds the row, the same update succeeds
  // and is committed.
  EXPECT_EQ(db->Scalar("select coalesce(NAME, '') from PARTNERS where PARTNER_ID = 1"), "");
  upd2.ExecSQL();
  EXPECT_EQ(db->Scalar("select NAME from PARTNERS where PARTNER_ID = 1"), "second");
}

// A user exception gets SqlCode cSqlCodeUserException. Its message starts with the exception text,
// trailing period removed, then the marker and the raw "exception " lines. IsDbExcept splits these
// into name and text.
TEST_F(QueryTest, UserExceptionOfAProcedureIsSplitIntoNameAndText) {
  auto sp = Query("execute procedure PR_TEST_FAIL", &dm->trWrite);
  try {
    sp.ExecSQL();
    FAIL() << "no exception";
  } catch (const zv::EIBCError& e) {
    EXPECT_EQ(e.SqlCode(), zv::cSqlCodeUserException);
    EXPECT_EQ(e.Message().rfind("Не определен код поставщика!" + kMarker + "exception ", 0), 0u) << e.Message();
    zv::TDbExceptRec rec;
    ASSERT_TRUE(zv::IsDbExcept(e, rec));
    EXPECT_EQ(rec.Name, "E_TEST_CODE");
    EXPECT_EQ(rec.Text, "Не определен код поставщика!");
    EXPECT_EQ(rec.Params, "");
  }
}

// An engine error without a display text has no marker, keeps the engine's text naming the column,
// and leaves the query closed.
TEST_F(QueryTest, SqlErrorCarriesFirebirdTextOnly) {
  auto q = Query("select NO_SUCH_COLUMN from PARTNERS");
  try {
    q.Open();
    FAIL() << "no exception";
  } catch (const zv::EIBCError& e) {
    EXPECT_EQ(e.Message().find(kMarker), std::string::npos);
    EXPECT_NE(e.Message().find("NO_SUCH_COLUMN"), std::string::npos) << e.Message();
    EXPECT_EQ(e.SqlCode(), -206);
  }
  EXPECT_FALSE(q.Active());
}

// Open fails while the macro is unset. With "1, 3" substituted and X = "S3", only partner 1 is
// left, so the count is 1.
TEST_F(QueryTest, MacroValueGoesIntoTheText) {
  for (int id : {1, 2, 3}) db->AddPartner(id, "S" + std::to_string(id), 1);
  auto q = Query("select count(*) as CNT from PARTNERS where PARTNER_ID in (&IDS) and EXS_ID <> :X");
  EXPECT_THROW(q.Open(), zv::Exception);  // macro not set
  q.SetMacro("IDS", "1, 3");
  q.ParamByName("X").SetString("S3");
  q.Open();
  EXPECT_EQ(q.FieldByName("CNT").AsInteger(), 1);
}

// One parameter fills both blobs. Each reads back unchanged with char_length 24, which counts
// characters, not bytes, in either character set.
TEST_F(QueryTest, TextBlobsKeepCyrillicInEitherCharacterSet) {
  const std::string text = "Аптека «Здоровье» №1, ёЁ";
  auto ins = Query("insert into T_MEMO (ID, M1, M2) values (:ID, :M, :M)", &dm->trWrite);
  ins.ParamByName("ID").SetInteger(1);
  ins.ParamByName("M").SetString(text);
  ins.ExecSQL();
  auto q = Query("select M1, M2, char_length(M1) as L1, char_length(M2) as L2 from T_MEMO where ID = 1");
  q.Open();
  EXPECT_EQ(q.FieldByName("M1").DataType(), zv::TFieldType::Memo);
  EXPECT_EQ(q.FieldByName("M1").AsString(), text);
  EXPECT_EQ(q.FieldByName("M2").AsString(), text);
  EXPECT_EQ(q.FieldByName("L1").AsInteger(), 24);
  EXPECT_EQ(q.FieldByName("L2").AsInteger(), 24);
  db->Exec("delete from T_MEMO");
}

// 5 MiB + 123 bytes are read through the blob stream in 64 KiB chunks, each compared with the
// source at its offset. 5 MiB / 64 KiB is 80, so the extra 123 bytes force at least 81 reads. The
// loop ends when Read returns 0.
TEST_F(QueryTest, LargeBlobIsReadAsAStreamInChunks) {
  const size_t size = 5 * 1024 * 1024 + 123;
  std::string bytes(size, '\0');
  uint32_t x = 12345;  // every byte value occurs, no runs of one value
  for (char& c : bytes) {
    // A linear congruential step. Taking its top byte gives data with no long runs of one value.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  db->AddUpdExe(1, "Zavelix.exe", "1.0.0.2", bytes);

  TIBCQueryEx q(&dm->Connect, &dm->trRead, "qrExe", "select e.* from UPD_EXE e where Upper(e.EXE_NAME) = :exe_name");
  q.OpenWP({"ZAVELIX.EXE"});
  ASSERT_FALSE(q.Eof());
  auto blob = q.FieldByName("EXE_FILE").OpenBlob();
  EXPECT_EQ(blob->Size(), static_cast<int64_t>(size));
  std::vector<char> chunk(64 * 1024);
  size_t total = 0, reads = 0;
  bool same = true;
  while (size_t got = blob->Read(chunk.data(), chunk.size())) {
    ASSERT_LE(got, chunk.size());
    same = same && std::equal(chunk.begin(), chunk.begin() + got, bytes.begin() + total);
    total += got;
    ++reads;
  }
  EXPECT_EQ(total, size);
  EXPECT_TRUE(same);
  EXPECT_GT(reads, size / chunk.size());

  // Copying into a file goes the same way.
  const std::string file = db->Dir() + "copy.bin";
  {
    std::ofstream out(file, std::ios::binary);
    q.FieldByName("EXE_FILE").OpenBlob()->CopyTo(out);
  }
  std::ifstream in(file, std::ios::binary);
  // The buffer is one byte larger than expected, so a copy that is too long shows up as a size
  // mismatch after resizing to gcount.
  std::string copy(size + 1, '\0');
  in.read(copy.data(), static_cast<std::streamsize>(copy.size()));
  copy.resize(static_cast<size_t>(in.gcount()));
  EXPECT_TRUE(copy == bytes);
}

}  // namespace
