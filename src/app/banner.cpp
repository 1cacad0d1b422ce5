#include "app/banner.h"

#include <unistd.h>

#include <cstdio>

#include "common/formats.h"

namespace zv {

namespace {

// Console colours of the banner as ANSI codes.
const char* const kBrightWhite = "\033[97m";
const char* const kBrightMagenta = "\033[95m";
const char* const kBrightRed = "\033[91m";
const char* const kReset = "\033[0m";

}  // namespace

void FillText() {
  bool tty = isatty(STDOUT_FILENO);
  auto colour = [tty](const char* code) {
    if (tty) std::fputs(code, stdout);
  };
  colour(kBrightWhite);
  std::fputs("Система автоматизации аптечного бизнеса ", stdout);
  colour(kBrightMagenta);
  std::fputs("\"Тавирон\"\n", stdout);
  colour(kBrightWhite);
  std::puts("Модуль обработки пакетов из сторонних систем");
  std::puts(FormatDateTime("hh:nn:ss dd.mm.yyyy", Now()).c_str());
  colour(kBrightRed);
  std::puts("Внимание! Не закрывайте это окно. Сверните!");
  colour(kBrightWhite);
  // Leave the terminal as it was found.
  colour(kReset);
  std::fflush(stdout);
}

}  // namespace zv
