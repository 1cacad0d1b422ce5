// Fixed-point money: the texts it reads and the general form it writes.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/money.h"

namespace zv {
namespace {

TEST(MoneyTest, ReadsDecimalTextsAndWritesTheGeneralForm) {
  const struct {
    const char* Text;
    int64_t Units;
    const char* Written;
  } cases[] = {
      {"0", 0, "0"},           {"", 0, "0"},                {" 12,5 ", 125000, "12,5"},
      {"12.50", 125000, "12,5"}, {"-0,25", -2500, "-0,25"}, {"+3", 30000, "3"},
      {"0,00005", 1, "0,0001"},  {"0,00004", 0, "0"},       {"-0,00005", -1, "-0,0001"},
      {"1234567890,1234", 12345678901234, "1234567890,1234"}, {",5", 5000, "0,5"},
  };
  for (const auto& c : cases) {
    TMoney m = TMoney::Parse(c.Text);
    EXPECT_EQ(m.Units(), c.Units) << c.Text;
    EXPECT_EQ(m.ToString(), c.Written) << c.Text;
  }
  for (const char* bad : {"abc", "1,2,3", "1e5", "-", "12 5", "99999999999999999999"})
    EXPECT_THROW(TMoney::Parse(bad), Exception) << bad;
}

TEST(MoneyTest, SumsStayExact) {
  TMoney sum;
  for (int i = 0; i < 1000; ++i) sum += TMoney::Parse("0,1");
  EXPECT_EQ(sum.ToString(), "100");
  EXPECT_EQ((TMoney::Parse("0,1") + TMoney::Parse("0,2")).ToString(), "0,3");
}

}  // namespace
}  // namespace zv
