#include "common/db/dberrors.h"

#include "common/text.h"

namespace zv {

namespace {

std::string MessageOf(const std::exception& e) {
  if (auto* z = dynamic_cast<const Exception*>(&e)) return z->Message();
  return e.what();
}

std::string DisplayTextByNumber(int64_t errorNumber) {
  switch (errorNumber) {
    case isc_deadlock_num:
    case isc_lock_conflict_num: return "Запись блокирована другим пользователем.";
    case isc_foreign_key_num: return "Запись нельзя удалить, так как на нее ссылаются другие записи.";
    case isc_shutdown_num: return "Подключение к базе приостановлено";
    case isc_unique_key_violation_num:
      return "Запись не уникальна. В таблице уже имеется запись с данным ключем.";
    case isc_conn_shutdown_num: return "Подключение к базе закрыто";
    default: return {};
  }
}

// Firebird's lines are joined with CR LF; a lone CR or LF also ends a line.
size_t FindLineEnd(const std::string& s, size_t from = 0) { return s.find_first_of("\r\n", from); }
size_t SkipLineEnd(const std::string& s, size_t pos) {
  if (pos < s.size() && s[pos] == '\r') ++pos;
  if (pos < s.size() && s[pos] == '\n') ++pos;
  return pos;
}

// Position of `tail` (ASCII upper case) in s, Latin letter case ignored,
// where it directly follows a line end; npos when it does not occur so.
// Searched in s itself, so the position is right whatever bytes precede it.
size_t FindAfterLineEnd(const std::string& s, std::string_view tail) {
  for (size_t p = 1; p + tail.size() <= s.size(); ++p) {
    if (s[p - 1] != '\r' && s[p - 1] != '\n') continue;
    size_t k = 0;
    while (k < tail.size()) {
      char c = s[p + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != tail[k]) break;
      ++k;
    }
    if (k == tail.size()) return p;
  }
  return std::string::npos;
}

}  // namespace

std::string GetOriginalMessage(const std::exception& e) {
  std::string m = MessageOf(e);
  size_t p = m.find(EXCEPT_ORIGINAL_HEADER);
  if (p == std::string::npos) return m;
  return m.substr(p + EXCEPT_ORIGINAL_HEADER.size());
}

void AddDisplayMessage(std::exception& e, std::string_view displayMessage) {
  auto* z = dynamic_cast<Exception*>(&e);
  if (!z) return;  // only our own exceptions carry a changeable message
  z->SetMessage(std::string(displayMessage) + std::string(EXCEPT_ORIGINAL_HEADER) + z->Message());
}

bool IsDbExcept(const std::exception& e, TDbExceptRec& rec) {
  rec = {};
  auto* ib = dynamic_cast<const EIBCError*>(&e);
  if (!ib || ib->SqlCode() != cSqlCodeUserException) return false;

  std::string s = GetOriginalMessage(e);
  for (const char* tail : {"AT PROCEDURE ", "AT TRIGGER "}) {
    size_t p = FindAfterLineEnd(s, tail);
    if (p != std::string::npos) {
      size_t cut = p;
      while (cut > 0 && (s[cut - 1] == '\r' || s[cut - 1] == '\n')) --cut;
      s.resize(cut);
      break;
    }
  }
  // The number line goes; a text of that one line alone stays as it is.
  if (s.rfind("exception ", 0) == 0) {
    if (size_t eol = FindLineEnd(s); eol != std::string::npos) s = s.substr(SkipLineEnd(s, eol));
  }
  if (size_t eol = FindLineEnd(s); eol != std::string::npos) {
    std::string name = UpperCase(s.substr(0, eol));
    if (!name.empty() && name.back() == '.') name.pop_back();
    rec.Name = name;
    s = s.substr(SkipLineEnd(s, eol));
  }
  if (size_t amp = s.find('&'); amp != std::string::npos) {
    rec.Params = Trim(s.substr(amp));
    s = Trim(s.substr(0, amp));
  }
  if (s.size() > 1 && s.back() == '.' && (s[s.size() - 2] == '!' || s[s.size() - 2] == '.'))
    s.pop_back();
  rec.Text = s;
  return true;
}

std::string DbErrorDisplayText(std::exception& e) {
  auto* ib = dynamic_cast<EIBCError*>(&e);
  if (!ib) return {};
  std::string text;
  TDbExceptRec rec;
  if (IsDbExcept(e, rec))
    text = rec.Text;
  else
    text = DisplayTextByNumber(ib->ErrorNumber());
  if (!text.empty()) AddDisplayMessage(e, text);
  return text;
}

}  // namespace zv
