#pragma once
// String list with name=value entries, as the system's lists are kept
// (suppliers, departments, dates per supplier, orders).
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class TStringList {
public:
  TStringList() = default;
  // Sorted lists keep their entries in order without letter case and drop
  // entries equal (without letter case) to one already present.
  explicit TStringList(bool sorted) : FSorted(sorted) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& operator[](int i) const { return FItems.at(i); }
  std::string& operator[](int i) { return FItems.at(i); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Returns the index of the new entry (or of the existing one in a sorted list).
  int Add(std::string s);
  void Insert(int index, std::string s);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  // Takes the other list's entries; a sorted list keeps its order and uniqueness.
  void Assign(const TStringList& other);

  int IndexOf(std::string_view s) const;        // letter case ignored; -1 when absent
  int IndexOfName(std::string_view name) const; // letter case ignored; -1 when absent

  // Part before the first '=' (the whole entry when it has none).
  std::string Name(int i) const;
  // Part after the first '=' (empty when it has none).
  std::string ValueFromIndex(int i) const;
  // Value of the first entry with that name; empty when absent.
  std::string Value(std::string_view name) const;
  // Replaces the value of the entry with that name or appends name=value.
  // An empty value keeps the entry (as name=).
  void SetValue(std::string_view name, std::string_view value);

  // All entries joined with "\r\n" (each followed by it).
  std::string Text() const;
  // Splits at CR LF, LF or CR.
  void SetText(std::string_view text);

  const std::vector<std::string>& Items() const { return FItems; }

private:
  std::vector<std::string> FItems;
  bool FSorted = false;
};

}  // namespace zv
