/*
 * Checks the pugixml helpers against one packet parsed with comments kept, so a comment node sits
 * among the root's children. NodeByNameEx must return the first direct child element of that exact
 * name and otherwise throw a message naming it. NodeByNameValue and ReadAttrStrDef give empty text
 * or a default instead of throwing.
 */
#include "common/xmlnode.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace zv {
namespace {

class XmlNodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDoc.load_string(
        "<PACKET TYPE=\"11\" NAME=\"Накладная\" EMPTY=\"\">"
        "<!--ПОСТАВКА-->"
        "<SUPPLY DOC_NUM=\"7001\"><ITEM>Аспирин</ITEM><ITEM>второй</ITEM><NOTE/></SUPPLY>"
        "</PACKET>",
        pugi::parse_default | pugi::parse_comments));
    FRoot = FDoc.child("PACKET");
  }
  pugi::xml_document FDoc;
  pugi::xml_node FRoot;
};

TEST_F(XmlNodeTest, NodeByNameExFindsTheFirstChildElement) {
  pugi::xml_node supply = NodeByNameEx(FRoot, "SUPPLY");
  EXPECT_STREQ(supply.attribute("DOC_NUM").value(), "7001");
  EXPECT_STREQ(NodeByNameEx(supply, "ITEM").text().get(), "Аспирин");
}

TEST_F(XmlNodeTest, NodeByNameExNamesTheMissingNode) {
  // A comment whose text is the name, a grandchild and a name in other letter case are all missed.
  for (const char* name : {"ПОСТАВКА", "ITEM", "supply"}) {
    try {
      NodeByNameEx(FRoot, name);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Не найден узел ") + name);
    }
  }
}

TEST_F(XmlNodeTest, NodeByNameValueGivesTextOrEmpty) {
  pugi::xml_node supply = FRoot.child("SUPPLY");
  const std::pair<const char*, const char*> cases[] = {
      {"ITEM", "Аспирин"}, {"NOTE", ""}, {"MISSING", ""}};
  // An empty element and a missing one both give "".
  for (const auto& [name, value] : cases) EXPECT_EQ(NodeByNameValue(supply, name), value) << name;
}

TEST_F(XmlNodeTest, ReadAttrStrDefTellsEmptyFromAbsent) {
  const std::tuple<const char*, const char*> cases[] = {
      {"NAME", "Накладная"}, {"EMPTY", ""}, {"ABSENT", "def"}, {"name", "def"}};
  for (const auto& [name, value] : cases) EXPECT_EQ(ReadAttrStrDef(FRoot, name, "def"), value) << name;
}

}  // namespace
}  // namespace zv
