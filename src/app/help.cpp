/*
 * Builds the help text, the version line, the roff manual page and the bash completion script from
 * shared sources: the switch table from SwitchSpecs, the two tables of settings sections below and
 * the exit-code text. Switch entries with a null Syntax are skipped in the help, the manual page
 * and the completion. InfoRequested maps the command line to a request, and InfoText returns the
 * text for it. None of the functions here open the database or the log.
 */
#include "app/help.h"

#include <vector>

#include "app/run_metrics.h"
#include "app/switches.h"
#include "common/cmdline.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "common/text.h"
#include "exchange/journal.h"
#include "exchange/sysparams.h"

namespace zv {

namespace {

// Sections of a settings file and their keys.
struct THelpSection {
  // May name several sections, separated by commas. Keys is either a comma list of keys or a short
  // description in words.
  const char* Sections;
  const char* Keys;
};
constexpr THelpSection kInstallKeys[] = {
    {"[Exe]", "ExeSuffix"},
    {"[Log]", "LogRootDir"},
    {"[Paths]", "AppData"},
    {"[Db]", "Path, Server, Port, User, Password, Role"},
    {"[Security]", "PassKey"},
    {"[Metrics]", "TextFile, NoSuccessMinutes"},
    {"[Journal]", "KeepDays"},
    {"[Run]", "ExitCodes (Linux: коды завершения для systemd, см. выше)"},
};
// For a slot S.
constexpr THelpSection kSlotSections[] = {
    {"[S_Параметры]",
     "ВКЛ, ПрайсЛист, Заявка, Накладная, Отказ, Справочник, Статусы, ИнтервалОбработкиСправочника, "
     "ПочтовыйЯщик, Источник, ВнешнийКодВМаске, ПрайсЛистИнт, СертификатыУЦ, ПроверкаСертификата, ЗащитаДанных, "
     "ПопытокВыгрузкиСтатуса, ВремяОжидания"},
    {"[S_Каталоги]", "Заявка, Накладная, ПрайсЛист, Отказ, Справочник, Статусы"},
    {"[S_Поставщики]", "каталог у поставщика=код поставщика"},
    {"[S_Отделы]", "номер отдела=код отдела у поставщика"},
    {"[S_ДатаПрайсЛиста], [S_ДатаВыгрузкиСтатусов], [S_ПовторСтатусов], [S_ДатаЗагрузкиСправочника], "
     "[S_АвтоДозаказы], [S_Заказы]",
     "состояние работы, его записывает программа"},
    {"[S_Отправка]", "прежняя запись отправленных заявок: первый запуск переносит её в журнал передач и удаляет"},
};

// Shared by the help and the manual page. Its newlines become ".br" line breaks in the manual
// page.
constexpr const char* kExitCodes =
    "Без [Run] ExitCodes=Linux в TivDB.ini запуск всегда завершается с кодом 0 (итог записан в журнал), а "
    "неизвестный ключ или слот только отмечается строкой в stderr.\n"
    "С [Run] ExitCodes=Linux: 0 - все включённые слоты выполнены, 1 - слот с ошибкой или отключён, запуск "
    "завершился ошибкой или журнал не записывается, 2 - неизвестный ключ или слот (ничего не запускается), "
    "75 - уже идёт другой запуск; в конце запуска одна строка итога в stdout.\n"
    "Команды -check, -release и -retry завершаются с кодом 1, если есть ошибки или сделать нечего.\n"
    "Строки ошибок журнала выводятся и в stderr.";

// The switches of a help entry: "--help, -h, -?" gives three.
std::vector<std::string> SwitchesOf(const char* entry) {
  std::vector<std::string> out;
  for (const std::string& part : SplitNonEmpty(entry, ',')) {
    // Each comma part is trimmed and cut at its first space, so "-TYPE <слот>" yields "-TYPE".
    // Parts that are empty after trimming are dropped.
    const std::string word = Trim(part).substr(0, Trim(part).find(' '));
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

// Text for roff: a line starting with "." or "'" would be a request, "\" an escape.
std::string Roff(const std::string& text) {
  // Backslashes are escaped first; escaping them after the hyphens would double the backslash of
  // each "\-".
  std::string out = ReplaceAll(text, "\\", "\\e");
  out = ReplaceAll(out, "-", "\\-");
  // The zero-width "\&" keeps a leading "." or "'" from being read as a roff request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The log folder as the logger will choose it, worked out without creating
// or testing anything.
std::string LogDirText() {
  const std::string tail = TLogger::GetAppSuffix() + "Log/";
  const std::string fallback = NormalDir(CommonAppDataDir()) + tail;
  // An empty or relative LogRootDir means the fallback under the common application data folder.
  // An absolute one, such as "/var/log", is shown together with the fallback used when it is not
  // writable.
  if (LogRootDir.empty() || LogRootDir[0] != '/') return fallback;
  return NormalDir(LogRootDir) + tail + " (если каталог недоступен для записи: " + fallback + ")";
}

}  // namespace

TInfoRequest InfoRequested() {
  // Help is tested first, so it wins when help and version are both given.
  if (SwitchGiven("help") || SwitchGiven("h") || SwitchGiven("?")) return TInfoRequest::irHelp;
  if (SwitchGiven("man")) return TInfoRequest::irMan;
  if (SwitchGiven("bash-completion")) return TInfoRequest::irCompletion;
  return SwitchGiven("version") ? TInfoRequest::irVersion : TInfoRequest::irNone;
}

std::string InfoText(TInfoRequest request) {
  // irNone falls through to an empty string.
  switch (request) {
    case TInfoRequest::irHelp: return HelpText();
    case TInfoRequest::irVersion: return VersionText();
    case TInfoRequest::irMan: return ManPage();
    case TInfoRequest::irCompletion: return BashCompletion();
    case TInfoRequest::irNone: break;
  }
  return {};
}

std::string ManPage() {
  const std::string name = ExeBaseName();
  // Section 1 with an empty date, and the program name and build version as the third title field.
  std::string t = ".TH " + UpperCase(name) + " 1 \"\" \"" + name + " " + BuildFileVersion() + "\"\n";
  t += ".SH ИМЯ\n" + name + " \\- модуль обмена с поставщиками бэк\\-офиса аптеки\n";
  t += ".SH ОБЗОР\n.B " + name + "\n[\\fIключи\\fR]\n";
  t += ".SH ОПИСАНИЕ\nОбрабатывает включённые слоты поставщиков (прайс\\-листы, накладные, отказы, заявки, статусы) "
       "и завершается. Ключи начинаются с \"\\-\" или \"/\", регистр букв не важен.\n";
  t += ".SH КЛЮЧИ\n";
  size_t count = 0;
  // SwitchSpecs returns the table and sets `count` to its number of entries.
  const TSwitchSpec* specs = SwitchSpecs(count);
  for (size_t i = 0; i < count; ++i)
    if (specs[i].Syntax) t += ".TP\n.B " + Roff(specs[i].Syntax) + "\n" + Roff(specs[i].Help) + "\n";
  t += ".SH ФАЙЛЫ\n.TP\n.B TivDB.ini\nфайл установки рядом с программой:\n";
  for (const auto& s : kInstallKeys) t += ".br\n" + Roff(std::string(s.Sections) + " " + s.Keys) + "\n";
  t += ".TP\n.B " + name + ".ini\nконфигурация слотов; для каждого слота S:\n";
  for (const auto& s : kSlotSections) t += ".br\n" + Roff(std::string(s.Sections) + ": " + s.Keys) + "\n";
  t += ".TP\n.B journal.db\nжурнал передач (шаги каждого документа) в <AppData>/TIV/" + Roff(name) + "/\n";
  // Roff runs before the newline replacement, so the inserted ".br" requests are not themselves
  // escaped.
  t += ".SH КОД ЗАВЕРШЕНИЯ\n" + ReplaceAll(Roff(kExitCodes), "\n", "\n.br\n") + "\n";
  t += ".SH СМ. ТАКЖЕ\nREADME.md рядом с программой.\n";
  return t;
}

std::string BashCompletion() {
  const std::string name = ExeBaseName();
  std::string switches, slots;
  size_t count = 0;
  const TSwitchSpec* specs = SwitchSpecs(count);
  // All forms of all switches go into one space-separated word list for compgen.
  for (size_t i = 0; i < count; ++i)
    if (specs[i].Syntax)
      for (const std::string& sw : SwitchesOf(specs[i].Syntax)) switches += (switches.empty() ? "" : " ") + sw;
  for (std::string_view slot : eSysNames) slots += (slots.empty() ? "" : " ") + std::string(slot);
  std::string t = "# bash completion for " + name + "\n";
  t += "_" + name + "() {\n";
  t += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  t += "  case \"$prev\" in\n";
  // After -TYPE, the slot names are offered. After the switches that take numbers, nothing is
  // offered. After -retry and -release, file names are offered.
  t += "    -TYPE|-type) COMPREPLY=($(compgen -W \"" + slots + "\" -- \"$cur\")); return ;;\n";
  t += "    -runs|-wait|-days|-trail) return ;;\n";
  t += "    -retry|-release) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  t += "  esac\n";
  // In every other position, the current word is completed from the switch list.
  t += "  COMPREPLY=($(compgen -W \"" + switches + "\" -- \"$cur\"))\n";
  t += "}\n";
  t += "complete -F _" + name + " " + name + "\n";
  return t;
}

std::string VersionText() { return ExeBaseName() + " " + BuildFileVersion() + "\n"; }

std::string HelpText() {
  std::string t;
  t += "Использование: " + ExeBaseName() + " [ключи]\n";
  t += "Модуль обработки пакетов из сторонних систем: обрабатывает включённые слоты поставщиков и завершается.\n\n";
  t += "Ключи (начинаются с \"-\" или \"/\", регистр букв не важен; длинные формы --check, --runs, --help, "
       "--version пишутся как есть):\n";
  size_t count = 0;
  const TSwitchSpec* specs = SwitchSpecs(count);
  for (size_t i = 0; i < count; ++i) {
    if (!specs[i].Syntax) continue;
    // The width is counted in code points, so Cyrillic syntax pads like ASCII. Syntax is padded to
    // 16 columns with at least one space: a 6-character syntax gets 10 spaces and a 20-character
    // one gets 1.
    const size_t width = Utf8ToU32(specs[i].Syntax).size();
    t += "  " + std::string(specs[i].Syntax) + std::string(width < 16 ? 16 - width : 1, ' ') + specs[i].Help + "\n";
  }
  t += std::string(kExitCodes) + "\n\n";
  t += "Файл установки: " + ExeDir() + "TivDB.ini\n";
  for (const auto& s : kInstallKeys) t += "  " + std::string(s.Sections) + " " + s.Keys + "\n";
  t += "\n";

  t += "Конфигурация: " + ExeDir() + ExeBaseName() + ".ini; для каждого слота S (";
  // Slot names are listed in eSysNames order, separated by commas.
  for (size_t i = 0; i < eSysNames.size(); ++i) t += (i ? ", " : "") + std::string(eSysNames[i]);
  t += "):\n";
  for (const auto& s : kSlotSections) t += "  " + std::string(s.Sections) + ": " + s.Keys + "\n";
  t += "\n";

  // LogDirText only describes the folder and creates nothing, so the help can be printed without
  // touching the file system.
  t += "Журнал: " + LogDirText() + "\n";
  t += "Итоги запусков: файл " + std::string(cRunsFileName) + " в каталоге журнала";
  t += "; метрики Prometheus: файл из [Metrics] TextFile\n";
  t += "Журнал передач (шаги каждого документа): " + InstallationJournalFile() + "\n";
  return t;
}

}  // namespace zv
