#include "app/help.h"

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
    {"-wait <с>", "сколько -held и -release ждут окончания идущего запуска (по умолчанию 60 с)"},
    {"-debug", "подробный журнал обработки"},
    {"-log_console", "выводить строки журнала и на консоль"},
    {"-log_verbose", "подробная запись о запуске в журнале"},
    {"-pass", "ни этот ключ, ни всё после него не попадает в журнал"},
    {"--help, -h, -?", "эта справка"},
    {"--version", "версия программы"},
};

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
    if (p == "--version") version = true;
  }
  return version ? TInfoRequest::irVersion : TInfoRequest::irNone;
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
  t += "Обычный запуск всегда завершается с кодом 0; его итог записан в журнал.\n\n";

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
