/*
 * Looks up direct child elements and attributes of a pugixml node by exact, case-sensitive name
 * and takes the first match. The three lookups differ only in what an absent name gives: an
 * exception, an empty string, or the caller's default.
 */
#include "common/xmlnode.h"

#include "common/errors.h"

namespace zv {

namespace {

pugi::xml_node ChildElement(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) return child;
  return pugi::xml_node();
}

}  // namespace

pugi::xml_node NodeByNameEx(pugi::xml_node node, std::string_view name) {
  pugi::xml_node child = ChildElement(node, name);
  if (!child) throw Exception("Не найден узел " + std::string(name));
  return child;
}

std::string NodeByNameValue(pugi::xml_node node, std::string_view name) {
  pugi::xml_node child = ChildElement(node, name);
  return child ? std::string(child.text().get()) : std::string();
}

std::string ReadAttrStrDef(pugi::xml_node node, std::string_view name, std::string_view def) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (name == a.name()) return a.value();
  return std::string(def);
}

}  // namespace zv
