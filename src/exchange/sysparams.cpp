/*
 * Sets up and releases the parameter records of the fixed slot table, and gives small helpers over
 * their stored lists: clearing a configuration section, finding stored dates that do not read, and
 * spacing out adjacent delimiters. InitSysParams must run before any slot's lists are used, and
 * FreeSysParams drops them again.
 */
#include "exchange/sysparams.h"

#include "common/formats.h"
#include "common/inifile.h"
#include "common/text.h"

namespace zv {

void InitSysParams(TAParams& vAParams, pugi::xml_document* vDoc, TFtpWinInet* vftp) {
  for (int i = 0; i < eSysCount; ++i) {
    TeSysParams& p = vAParams[i];
    // Resets every field first, so a second call keeps nothing from an earlier one.
    p = TeSysParams{};
    p.Name = std::string(eSysNames[i]);
    p.Enabled = false;
    p.Suppliers = std::make_shared<TStringList>(true);
    p.Deps = std::make_shared<TStringList>();
    p.PriceLastDT = std::make_shared<TStringList>();
    p.StatusLastDT = std::make_shared<TStringList>();
    p.StatusRetry = std::make_shared<TStringList>();
    p.DicLastDT = std::make_shared<TStringList>();
    p.AutoOrderList = std::make_shared<TStringList>();
    p.OrderList = std::make_shared<TStringList>();
    p.Doc = vDoc;
    p.ftp = vftp;
  }
}

void FreeSysParams(TAParams& vAParams) {
  for (TeSysParams& p : vAParams) {
    p.Suppliers.reset();
    p.Deps.reset();
    p.PriceLastDT.reset();
    p.StatusLastDT.reset();
    p.StatusRetry.reset();
    p.DicLastDT.reset();
    p.AutoOrderList.reset();
    p.OrderList.reset();
  }
}

void ClearIniSection(TIniFile& ini, std::string_view sectionName) {
  if (ini.SectionExists(sectionName)) ini.ClearSection(sectionName);
}

std::vector<TStoredDate> UnreadableStoredDates(const TeSysParams& p) {
  std::vector<TStoredDate> out;
  // Only these three lists hold plain dates. The section is the slot name plus the suffix, for
  // example "eApteka" + "_ДатаВыгрузкиСтатусов".
  const std::pair<const TStringListPtr*, const char*> lists[] = {{&p.PriceLastDT, "_ДатаПрайсЛиста"},
                                                                 {&p.StatusLastDT, "_ДатаВыгрузкиСтатусов"},
                                                                 {&p.DicLastDT, "_ДатаЗагрузкиСправочника"}};
  for (const auto& [list, suffix] : lists) {
    // A list already released by FreeSysParams is skipped.
    if (!*list) continue;
    for (int i = 0; i < (*list)->Count(); ++i) {
      const std::string value = (*list)->ValueFromIndex(i);
      // A blank or whitespace-only value counts as missing, not as unreadable.
      if (!Trim(value).empty() && !TryStrToDateTime(value)) out.push_back({p.Name + suffix, (*list)->Name(i), value});
    }
  }
  return out;
}

std::string PrepareExtractString(std::string_view s, char32_t ch) {
  std::string delim;
  // The delimiter is encoded as UTF-8, so a multibyte `ch` is matched whole.
  AppendUtf8(delim, ch);
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i).starts_with(delim)) {
      out += delim;
      i += delim.size();
      // For ";;;", the first ";" is followed by ";", so a blank is added; the same happens after
      // the second. The third ends the string, which gives "; ; ;".
      if (s.substr(i).starts_with(delim)) out += ' ';
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace zv
