/*
 * Holds the table of command-line switches and the lookups built on it. SpecOf maps one argument
 * to its entry: by long form after "--", or by case-insensitive name after "-" or "/". SwitchAt
 * and CommandLineFault walk the arguments in order and stop at a saRest switch, so nothing after
 * -pass is examined. CommandLineFault also steps over each value a switch takes and checks a -TYPE
 * slot name against eSysNames.
 */
#include "app/switches.h"

#include <iterator>

#include "common/cmdline.h"
#include "common/inifile.h"
#include "common/text.h"
#include "exchange/sysparams.h"

namespace zv {

namespace {

using enum TSwitchArg;

// The entries h and ? have no usage or text and are not shown, yet they still match as switches. A
// null LongForm means only the single-dash form exists.
constexpr TSwitchSpec kSpecs[] = {
    {"TYPE", nullptr, saValue, "-TYPE <слот>",
     "обработать только этот слот (имя как в конфигурации, регистр букв важен)"},
    {"check", "--check", saNone, "-check, --check",
     "проверить установку, ничего не изменяя; код завершения 1, если есть ошибки"},
    {"runs", "--runs", saNumber, "-runs [N], --runs [N]",
     "последние N запусков (по умолчанию 10) из runs.jsonl: итог каждого, слоты с ошибками, "
     "документы в ERR, задержанные заявки и журнал, где искать подробности; ничего не запускает"},
    {"held", nullptr, saNone, "-held",
     "задержанные заявки из журнала передач: с какого времени, почему и как отпустить; "
     "ждёт окончания идущего запуска"},
    {"release", nullptr, saValue, "-release <файл>",
     "отпустить задержанную заявку (заказа нет на площадке): следующий запуск отправит её "
     "один раз; с -TYPE <слот>, если имя есть в двух слотах; код завершения 1, если такой "
     "задержанной заявки нет"},
    {"wait", nullptr, saValue, "-wait <с>",
     "сколько -held, -release и -retry ждут окончания идущего запуска (по умолчанию 60 с)"},
    {"trail", nullptr, saNumber, "-trail [текст]",
     "документы, в имени источника, пакета или в номере заказа которых есть текст (без текста: все за "
     "последний день): откуда, чем стали и где сейчас; при одном найденном все его шаги; читает только "
     "журнал передач и работает рядом с идущим запуском"},
    {"days", nullptr, saValue, "-days <N>",
     "за сколько дней -trail ищет документы (с текстом по умолчанию все, что хранит журнал)"},
    {"retry", nullptr, saValue, "-retry <файл>",
     "вернуть документ из ERR в рабочий каталог: его обработает следующий запуск слота, а с -TYPE <слот> "
     "этот же запуск; код завершения 1, если вернуть нечего"},
    {"json", "--json", saNone, "--json", "ответ -trail, -held, -runs и -check одним документом JSON (поля в README)"},
    {"debug", nullptr, saNone, "-debug", "подробный журнал обработки"},
    {"log_console", nullptr, saNone, "-log_console", "выводить строки журнала и на консоль"},
    {"log_verbose", nullptr, saNone, "-log_verbose", "подробная запись о запуске в журнале"},
    {"pass", nullptr, saRest, "-pass", "ни этот ключ, ни всё после него не попадает в журнал"},
    {"help", "--help", saNone, "--help, -h, -?", "эта справка"},
    {"h", nullptr, saNone, nullptr, nullptr},
    {"?", nullptr, saNone, nullptr, nullptr},
    {"version", "--version", saNone, "--version", "версия программы"},
    {"man", "--man", saNone, "--man", "эта справка страницей руководства man (из неё собирается zavelix(1))"},
    {"bash-completion", "--bash-completion", saNone, "--bash-completion",
     "дополнение ключей и имён слотов для bash (из него собирается дополнение пакета)"},
};

const TSwitchSpec* SpecOf(const std::string& param) {
  // An argument starting with "--" matches long forms only, so "--TYPE" is unknown. "--" alone is
  // too short for this branch; the single-dash lookup then compares "-" against the names and
  // finds nothing.
  if (param.size() > 2 && param.starts_with("--")) {
    for (const TSwitchSpec& s : kSpecs)
      if (s.LongForm && param == s.LongForm) return &s;
    return nullptr;
  }
  if (param.size() < 2 || (param[0] != '-' && param[0] != '/')) return nullptr;
  for (const TSwitchSpec& s : kSpecs)
    if (SameText(std::string_view(param).substr(1), s.Name)) return &s;
  return nullptr;
}

bool IsSwitchLike(const std::string& p) { return !p.empty() && (p[0] == '-' || p[0] == '/'); }

}  // namespace

const TSwitchSpec* SwitchSpecs(size_t& count) {
  count = std::size(kSpecs);
  return kSpecs;
}

int SwitchAt(std::string_view name) {
  for (int i = 1; i <= ParamCount(); ++i) {
    const TSwitchSpec* s = SpecOf(ParamStr(i));
    // Returns the argument's index so callers read its value at i + 1. An earlier saRest switch
    // hides any later one.
    if (s && SameText(s->Name, name)) return i;
    if (s && s->Arg == saRest) break;
  }
  return 0;
}

bool SwitchGiven(std::string_view name) { return SwitchAt(name) > 0; }

// Reads [Run] ExitCodes of TivDB.ini; "Linux" in any letter case turns it on, and a missing key
// leaves it off.
bool LinuxExitCodes() { return SameText(TIniReader::ReadString("TivDB.ini", "Run", "ExitCodes", ""), "Linux"); }

std::string CommandLineFault() {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string p = ParamStr(i);
    const TSwitchSpec* s = SpecOf(p);
    if (!s) return "неизвестный ключ \"" + p + "\"";
    if (s->Arg == saRest) break;
    const std::string next = ParamStr(i + 1);
    if (s->Arg == saValue) {
      // A value that looks like a switch counts as missing, so "-TYPE -check" is refused.
      if (i == ParamCount() || IsSwitchLike(next)) return "после ключа " + p + " нет значения";
      ++i;
    } else if (s->Arg == saNumber && i < ParamCount() && !IsSwitchLike(next)) {
      // Its own reader says what is wrong with a value that is no number.
      ++i;
    }
  }
  // Only the first -TYPE is checked. An exact name passes, and a name differing only in case is
  // refused with the right spelling. Anything else is refused with a list of every slot.
  if (const int at = SwitchAt("TYPE"); at > 0) {
    const std::string slot = ParamStr(at + 1);
    for (std::string_view name : eSysNames)
      if (name == slot) return "";
    for (std::string_view name : eSysNames)
      if (SameText(name, slot))
        return "нет слота \"" + slot + "\" (регистр букв важен: слот называется \"" + std::string(name) + "\")";
    std::string all;
    for (std::string_view name : eSysNames) all += (all.empty() ? "" : ", ") + std::string(name);
    return "нет слота \"" + slot + "\"; слоты: " + all;
  }
  return "";
}

std::string UsageLine() {
  return "Использование: " + ExeBaseName() + " [-TYPE <слот>] [-check] [-runs [N]] [-held] [-release <файл>] "
         "[-debug] [-log_console] [-log_verbose] [-pass ...]; " + ExeBaseName() + " --help : справка";
}

}  // namespace zv
