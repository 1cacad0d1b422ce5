#pragma once
// Helpers on XML nodes.
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace zv {

// Child element named `name`; raises "Не найден узел " + name when absent.
pugi::xml_node NodeByNameEx(pugi::xml_node node, std::string_view name);
// Text of the child element `name`; empty when absent.
std::string NodeByNameValue(pugi::xml_node node, std::string_view name);
std::string ReadAttrStrDef(pugi::xml_node node, std::string_view name, std::string_view def);

}  // namespace zv
