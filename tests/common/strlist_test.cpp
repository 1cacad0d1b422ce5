/*
 * Checks TStringList in its sorted mode, where entries keep case-insensitive order and a case
 * variant of an entry is not added, and its plain mode, which keeps order and duplicates, plus
 * name=value entries and line splitting.
 */
#include "common/strlist.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

std::vector<std::string> Items(const TStringList& l) { return l.Items(); }

TEST(StringListTest, SortedListIgnoresCaseAndDuplicates) {
  TStringList l(true);
  EXPECT_EQ(l.Add("Протек"), 0);
  EXPECT_EQ(l.Add("катрен"), 0);
  // Add returns the index of the entry already there, 1 after "катрен", and adds nothing.
  EXPECT_EQ(l.Add("ПРОТЕК"), 1);  // same supplier in other letter case
  l.Add("Alpha");
  l.Add("ALPHA");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"Alpha", "катрен", "Протек"}));
  EXPECT_EQ(l.IndexOf("пРОТЕК"), 2);
  EXPECT_EQ(l.IndexOf("Нет"), -1);

  TStringList plain;
  plain.SetText("b\nA\na\nB");
  TStringList sorted(true);
  // The first of each case variant wins: "b" over "B", "A" over "a".
  sorted.Assign(plain);
  EXPECT_EQ(Items(sorted), (std::vector<std::string>{"A", "b"}));
  plain.Assign(sorted);
  EXPECT_EQ(Items(plain), (std::vector<std::string>{"A", "b"}));
}

TEST(StringListTest, PlainListKeepsOrderAndDuplicates) {
  TStringList l;
  l.Add("b");
  l.Add("a");
  l.Add("B");
  l.Insert(1, "c");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"b", "c", "a", "B"}));
  // Plain lookup ignores case too: "B" finds "b" at 0, and once that is deleted, the later "B" at
  // 2.
  EXPECT_EQ(l.IndexOf("B"), 0);
  l.Delete(0);
  EXPECT_EQ(l.IndexOf("b"), 2);
}

TEST(StringListTest, NameValueEntries) {
  TStringList l;
  l.Add("Протек=01.09.2023 8:00:00");
  l.Add("noequals");
  l.Add("a=b=c");
  EXPECT_EQ(l.Name(0), "Протек");
  EXPECT_EQ(l.ValueFromIndex(0), "01.09.2023 8:00:00");
  EXPECT_EQ(l.Name(1), "noequals");
  EXPECT_EQ(l.ValueFromIndex(1), "");
  // Only the first "=" splits, so "a=b=c" gives "b=c".
  EXPECT_EQ(l.Value("A"), "b=c");
  EXPECT_EQ(l.IndexOfName("ПРОТЕК"), 0);
  EXPECT_EQ(l.Value("missing"), "");

  l.SetValue("протек", "02.09.2023");
  EXPECT_EQ(l[0], "протек=02.09.2023");
  l.SetValue("new", "");
  EXPECT_EQ(l[3], "new=");
  EXPECT_EQ(l.Count(), 4);
}

TEST(StringListTest, TextSplitsAtEveryLineEnd) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd\r\n");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  l.SetText("x\n\ny");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"x", "", "y"}));
  l.SetText("");
  EXPECT_TRUE(l.Empty());
}

}  // namespace
}  // namespace zv
