#include "app/help.h"

#include <vector>

#include "app/run_metrics.h"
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

constexpr const char* kSwitches[][2] = {
    {"-TYPE <слот>", "обработать только этот слот (имя как в конфигурации, регистр букв важен)"},
    {"-check", "проверить установку, ничего не изменяя; код завершения 1, если есть ошибки"},
    {"-runs [N]", "последние N запусков (по умолчанию 10) из runs.jsonl: итог каждого, слоты с ошибками, "
                  "документы в ERR, задержанные заявки и журнал, где искать подробности; ничего не запускает"},
    {"-held", "задержанные заявки из журнала передач: с какого времени, почему и как отпустить; "
              "ждёт окончания идущего запуска"},
    {"-release <файл>", "отпустить задержанную заявку (заказа нет на площадке): следующий запуск отправит её "
                        "один раз; с -TYPE <слот>, если имя есть в двух слотах; код завершения 1, если такой "
                        "задержанной заявки нет"},
    {"-wait <с>", "сколько -held, -release и -retry ждут окончания идущего запуска (по умолчанию 60 с)"},
    {"-trail [текст]", "документы, в имени источника, пакета или в номере заказа которых есть текст (без текста: "
                       "все за последний день): откуда, чем стали и где сейчас; при одном найденном все его шаги; "
                       "читает только журнал передач и работает рядом с идущим запуском"},
    {"-days <N>", "за сколько дней -trail ищет документы (с текстом по умолчанию все, что хранит журнал)"},
    {"-retry <файл>", "вернуть документ из ERR в рабочий каталог: его обработает следующий запуск слота, а с "
                      "-TYPE <слот> этот же запуск; код завершения 1, если вернуть нечего"},
    {"--json", "ответ -trail, -held и -runs одним документом JSON (имена полей в README)"},
    {"-debug", "подробный журнал обработки"},
    {"-log_console", "выводить строки журнала и на консоль"},
    {"-log_verbose", "подробная запись о запуске в журнале"},
    {"-pass", "ни этот ключ, ни всё после него не попадает в журнал"},
    {"--help, -h, -?", "эта справка"},
    {"--version", "версия программы"},
    {"--man", "эта справка страницей руководства man (для сборки пакета)"},
    {"--bash-completion", "дополнение ключей и имён слотов для bash (для сборки пакета)"},
};

constexpr const char* kExitCodes =
    "Обычный запуск всегда завершается с кодом 0; его итог записан в журнал. Команды -check, -release и -retry "
    "завершаются с кодом 1, если есть ошибки или сделать нечего.";

// The switches of an entry of kSwitches: "--help, -h, -?" gives three.
std::vector<std::string> SwitchesOf(const char* entry) {
  std::vector<std::string> out;
  for (const std::string& part : SplitNonEmpty(entry, ',')) {
    const std::string word = Trim(part).substr(0, Trim(part).find(' '));
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

// Text for roff: a line starting with "." or "'" would be a request, "\" an escape.
std::string Roff(const std::string& text) {
  std::string out = ReplaceAll(text, "\\", "\\e");
  out = ReplaceAll(out, "-", "\\-");
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The log folder as the logger will choose it, worked out without creating
// or testing anything.
std::string LogDirText() {
  const std::string tail = TLogger::GetAppSuffix() + "Log/";
  const std::string fallback = NormalDir(CommonAppDataDir()) + tail;
  if (LogRootDir.empty() || LogRootDir[0] != '/') return fallback;
  return NormalDir(LogRootDir) + tail + " (если каталог недоступен для записи: " + fallback + ")";
}

}  // namespace

TInfoRequest InfoRequested() {
  bool version = false;
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string p = ParamStr(i);
    if (p == "--help" || p == "-h" || p == "-?" || p == "/?") return TInfoRequest::irHelp;
    if (p == "--man") return TInfoRequest::irMan;
    if (p == "--bash-completion") return TInfoRequest::irCompletion;
    if (p == "--version") version = true;
  }
  return version ? TInfoRequest::irVersion : TInfoRequest::irNone;
}

std::string InfoText(TInfoRequest request) {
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
  std::string t = ".TH " + UpperCase(name) + " 1 \"\" \"" + name + " " + BuildFileVersion() + "\"\n";
  t += ".SH ИМЯ\n" + name + " \\- модуль обмена с поставщиками бэк\\-офиса аптеки\n";
  t += ".SH ОБЗОР\n.B " + name + "\n[\\fIключи\\fR]\n";
  t += ".SH ОПИСАНИЕ\nОбрабатывает включённые слоты поставщиков (прайс\\-листы, накладные, отказы, заявки, статусы) "
       "и завершается. Ключи начинаются с \"\\-\" или \"/\", регистр букв не важен.\n";
  t += ".SH КЛЮЧИ\n";
  for (const auto& s : kSwitches) t += ".TP\n.B " + Roff(s[0]) + "\n" + Roff(s[1]) + "\n";
  t += ".SH ФАЙЛЫ\n.TP\n.B TivDB.ini\nфайл установки рядом с программой:\n";
  for (const auto& s : kInstallKeys) t += ".br\n" + Roff(std::string(s.Sections) + " " + s.Keys) + "\n";
  t += ".TP\n.B " + name + ".ini\nконфигурация слотов; для каждого слота S:\n";
  for (const auto& s : kSlotSections) t += ".br\n" + Roff(std::string(s.Sections) + ": " + s.Keys) + "\n";
  t += ".TP\n.B journal.db\nжурнал передач (шаги каждого документа) в <AppData>/TIV/" + Roff(name) + "/\n";
  t += ".SH КОД ЗАВЕРШЕНИЯ\n" + Roff(kExitCodes) + "\n";
  t += ".SH СМ. ТАКЖЕ\nREADME.md рядом с программой.\n";
  return t;
}

std::string BashCompletion() {
  const std::string name = ExeBaseName();
  std::string switches, slots;
  for (const auto& s : kSwitches)
    for (const std::string& sw : SwitchesOf(s[0])) switches += (switches.empty() ? "" : " ") + sw;
  for (std::string_view slot : eSysNames) slots += (slots.empty() ? "" : " ") + std::string(slot);
  std::string t = "# bash completion for " + name + "\n";
  t += "_" + name + "() {\n";
  t += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  t += "  case \"$prev\" in\n";
  t += "    -TYPE|-type) COMPREPLY=($(compgen -W \"" + slots + "\" -- \"$cur\")); return ;;\n";
  t += "    -runs|-wait|-days|-trail) return ;;\n";
  t += "    -retry|-release) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  t += "  esac\n";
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
  t += "Ключи (начинаются с \"-\" или \"/\", регистр букв не важен):\n";
  for (const auto& s : kSwitches) {
    const size_t width = Utf8ToU32(s[0]).size();
    t += "  " + std::string(s[0]) + std::string(width < 16 ? 16 - width : 1, ' ') + s[1] + "\n";
  }
  t += std::string(kExitCodes) + "\n\n";

  t += "Файл установки: " + ExeDir() + "TivDB.ini\n";
  for (const auto& s : kInstallKeys) t += "  " + std::string(s.Sections) + " " + s.Keys + "\n";
  t += "\n";

  t += "Конфигурация: " + ExeDir() + ExeBaseName() + ".ini; для каждого слота S (";
  for (size_t i = 0; i < eSysNames.size(); ++i) t += (i ? ", " : "") + std::string(eSysNames[i]);
  t += "):\n";
  for (const auto& s : kSlotSections) t += "  " + std::string(s.Sections) + ": " + s.Keys + "\n";
  t += "\n";

  t += "Журнал: " + LogDirText() + "\n";
  t += "Итоги запусков: файл " + std::string(cRunsFileName) + " в каталоге журнала";
  t += "; метрики Prometheus: файл из [Metrics] TextFile\n";
  t += "Журнал передач (шаги каждого документа): " + InstallationJournalFile() + "\n";
  return t;
}

}  // namespace zv
