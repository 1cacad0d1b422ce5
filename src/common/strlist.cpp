/*
 * Keeps an ordered vector of strings in one of two modes fixed at construction. Unsorted lists
 * keep insertion order and duplicates; sorted lists stay ordered by CompareText and never hold two
 * entries that compare equal. In sorted mode Insert, Assign, SetValue and SetText place their
 * entries through Add, which keeps that order. Name and value access splits an entry at its first
 * '='.
 */
#include "common/strlist.h"

#include <algorithm>

#include "common/text.h"

namespace zv {

namespace {

// Sorted position of `s`: first entry not less than it, letter case ignored.
int LowerBound(const std::vector<std::string>& items, std::string_view s) {
  // Binary search, so it is correct only while FItems is ordered by CompareText, which Add
  // maintains for sorted lists.
  auto it = std::lower_bound(items.begin(), items.end(), s,
                             [](const std::string& a, std::string_view b) {
                               return CompareText(a, b) < 0;
                             });
  return static_cast<int>(it - items.begin());
}

}  // namespace

int TStringList::Add(std::string s) {
  if (!FSorted) {
    FItems.push_back(std::move(s));
    return Count() - 1;
  }
  int pos = LowerBound(FItems, s);
  // A case-insensitive duplicate is not inserted and its index is returned, so Add("ABC") after
  // "abc" gives the index of "abc".
  if (pos < Count() && CompareText(FItems[pos], s) == 0) return pos;
  FItems.insert(FItems.begin() + pos, std::move(s));
  return pos;
}

void TStringList::Insert(int index, std::string s) {
  // A sorted list decides the position itself.
  if (FSorted) {
    Add(std::move(s));
    return;
  }
  // An out-of-range index appends instead of failing.
  if (index < 0 || index > Count()) index = Count();
  FItems.insert(FItems.begin() + index, std::move(s));
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  FItems.erase(FItems.begin() + index);
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  if (!FSorted) {
    FItems = other.FItems;
    return;
  }
  // Re-adding one entry at a time restores the order and drops case-insensitive duplicates, so the
  // result can be shorter than the other list.
  FItems.clear();
  for (const auto& s : other.FItems) Add(s);
}

int TStringList::IndexOf(std::string_view s) const {
  if (FSorted) {
    int pos = LowerBound(FItems, s);
    return pos < Count() && CompareText(FItems[pos], s) == 0 ? pos : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[i], s)) return i;
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  // A linear scan in both modes; the first entry whose name matches wins.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Name(i), name)) return i;
  return -1;
}

std::string TStringList::Name(int i) const {
  const std::string& s = FItems.at(i);
  size_t eq = s.find('=');
  return eq == std::string::npos ? s : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
  const std::string& s = FItems.at(i);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TStringList::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  int i = IndexOfName(name);
  if (i < 0) {
    Add(std::move(entry));
  } else if (FSorted) {
    Delete(i);
    Add(std::move(entry));
  } else {
    FItems[i] = std::move(entry);
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : FItems) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  FItems.clear();
  size_t i = 0;
  while (i < text.size()) {
    // Blank lines in the middle become empty entries, but a final line break adds none:
    // "a\r\n\r\nb\n" gives "a", "", "b".
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(i)));
      break;
    }
    Add(std::string(text.substr(i, end - i)));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

}  // namespace zv
