// Display texts of database errors and the split of user exceptions, on
// errors built by hand (the real engine's texts are checked in query_test).
#include <gtest/gtest.h>

#include "common/db/dberrors.h"
#include "common/db/dbvalue.h"

namespace {

const std::string kMarker(zv::EXCEPT_ORIGINAL_HEADER);

TEST(DbErrorDisplayText, ByFirebirdNumber) {
  struct Case {
    int64_t number;
    std::string text;
  } cases[] = {
      {335544336, "Запись блокирована другим пользователем."},
      {335544345, "Запись блокирована другим пользователем."},
      {335544466, "Запись нельзя удалить, так как на нее ссылаются другие записи."},
      {335544528, "Подключение к базе приостановлено"},
      {335544665, "Запись не уникальна. В таблице уже имеется запись с данным ключем."},
      {335544856, "Подключение к базе закрыто"},
      {335544569, ""},  // any other: nothing added
  };
  for (const Case& c : cases) {
    zv::EIBCError e("firebird text", -901, c.number);
    EXPECT_EQ(zv::DbErrorDisplayText(e), c.text) << c.number;
    EXPECT_EQ(e.Message(), c.text.empty() ? "firebird text" : c.text + kMarker + "firebird text") << c.number;
    EXPECT_EQ(zv::GetOriginalMessage(e), "firebird text");
  }
}

TEST(DbErrorDisplayText, OtherExceptionsAreLeftAlone) {
  zv::Exception e("Не найден файл x");
  EXPECT_EQ(zv::DbErrorDisplayText(e), "");
  EXPECT_EQ(e.Message(), "Не найден файл x");
}

TEST(GetOriginalMessage, PartAfterTheFirstMarker) {
  zv::Exception plain("a");
  EXPECT_EQ(zv::GetOriginalMessage(plain), "a");
  zv::Exception twice("x" + kMarker + "y" + kMarker + "z");
  EXPECT_EQ(zv::GetOriginalMessage(twice), "y" + kMarker + "z");
}

TEST(IsDbExcept, SplitsUserExceptions) {
  struct Case {
    std::string message;
    std::string name, text, params;
  } cases[] = {
      // Lines as the engine reports them, separated by CR alone or by CR LF.
      {"exception 5\rE_TEST\rНеверные данные!.\rAt procedure 'P_TEST' line: 1, col: 54", "E_TEST",
       "Неверные данные!", ""},
      {"exception 5\r\ne_test\r\nНеверные данные!.\r\nAt procedure 'P_TEST' line: 1, col: 54", "E_TEST",
       "Неверные данные!", ""},
      {"exception 7\r\nE_STOP.\r\nОстановлено..\r\nAt trigger 'T_BI' line: 3, col: 1", "E_STOP", "Остановлено.", ""},
      {"exception 7\r\nE_GOOD\r\nТекст с точкой.", "E_GOOD", "Текст с точкой.", ""},
      {"exception 9\r\nE_P\r\nНет товара & ID=5 \r\nAt procedure 'X'", "E_P", "Нет товара", "& ID=5"},
      {"Одна строка!.", "", "Одна строка!", ""},
      // Without a line end after the number line nothing is removed.
      {"exception 4", "", "exception 4", ""},
      // The procedure line counts only after a line end.
      {"At procedure 'P' line: 1", "", "At procedure 'P' line: 1", ""},
      // Bytes that are not UTF-8 before the procedure line do not shift the cut.
      {"exception 6\r\nE_B\r\n\xC0\xC1\xC2 \xD0\xE5\r\nAt procedure 'P' line: 1", "E_B", "\xC0\xC1\xC2 \xD0\xE5", ""},
      // A display text in front does not disturb the split.
      {"Ранее добавлено" + kMarker + "exception 1\rE_A\rТекст", "E_A", "Текст", ""},
  };
  for (const Case& c : cases) {
    zv::EIBCError e(c.message, -836, 335544517);
    zv::TDbExceptRec rec;
    ASSERT_TRUE(zv::IsDbExcept(e, rec)) << c.message;
    EXPECT_EQ(rec.Name, c.name) << c.message;
    EXPECT_EQ(rec.Text, c.text) << c.message;
    EXPECT_EQ(rec.Params, c.params) << c.message;
  }
}

TEST(IsDbExcept, OnlyForSqlCodeMinus836) {
  zv::TDbExceptRec rec{"old", "old", "old"};
  zv::EIBCError other("exception 1\rE_X\rТекст", -803, 335544665);
  EXPECT_FALSE(zv::IsDbExcept(other, rec));
  EXPECT_EQ(rec.Name + rec.Text + rec.Params, "");
  zv::Exception notDb("exception 1\rE_X\rТекст");
  EXPECT_FALSE(zv::IsDbExcept(notDb, rec));
}

TEST(DbErrorDisplayText, UserExceptionShowsItsText) {
  zv::EIBCError e("exception 3\r\nE_CODE\r\nНе определен код!.\r\nAt procedure 'P' line: 2, col: 3", -836, 335544517);
  EXPECT_EQ(zv::DbErrorDisplayText(e), "Не определен код!");
  EXPECT_EQ(e.Message().substr(0, e.Message().find(kMarker)), "Не определен код!");
}

TEST(TBcd, TextForms) {
  struct Case {
    std::string in;
    int64_t unscaled;
    int scale;
    std::string out;
  } cases[] = {
      {"12345678901,23", 1234567890123, 2, "12345678901,23"},
      {"-0.005", -5, 3, "-0,005"},
      {"7", 7, 0, "7"},
      {"1,50", 150, 2, "1,5"},
      {" 42.000 ", 42000, 3, "42"},
  };
  for (const Case& c : cases) {
    zv::TBcd b = zv::TBcd::Parse(c.in);
    EXPECT_EQ(b.Unscaled, c.unscaled) << c.in;
    EXPECT_EQ(b.Scale, c.scale) << c.in;
    EXPECT_EQ(b.ToString(), c.out) << c.in;
  }
  for (const char* bad : {"", "1,2,3", "abc", "1e5", "99999999999999999999"})
    EXPECT_THROW(zv::TBcd::Parse(bad), zv::Exception) << bad;
}

}  // namespace
