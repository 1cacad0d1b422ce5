#include "exchange/status_export.h"

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "exchange/sysparams.h"
#include "exchange/workdir.h"

namespace zv {

void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  if (const int err = WriteFileThrough(dir + TransferTmpName(name), dir + name, bytes))
    throw Exception("Ошибка записи файла " + name + " : " + LastErrorMessage(err));
}

TStatusExportStart StartStatusExport(const std::string& supplDir, const TeSysParams& p) {
  const std::string dir = NormalDir(supplDir);
  TStatusExportStart s;
  s.Key = ExtractFileName(dir.substr(0, dir.size() - 1));
  s.LastDt = StrToDateTime(p.StatusLastDT->Value(s.Key));
  s.StatusDir = NormalDir(dir + p.StatusDir);
  ForceDirEx(s.StatusDir);
  TLogger::LogStrTime("***Подготовка файлов статусов документов");
  TLogger::LogStrTime("   Просмотр с : " + FormatDateTime("dd.mm.yyyy hh:nn:ss", s.LastDt));
  return s;
}

void LogStatusRowError(const std::string& docId, const std::string& reason) {
  TLogger::LogStrTime("   Ошибка : Документ ИД :" + docId + " :" + reason);
}

void LogStatusExportEnd(int rows, int errors) {
  if (rows == 0) return;
  TLogger::LogStrTime("   Подготовлено файлов статусов документов : " + IntToStr(rows - errors));
  TLogger::LogStrTime("   Ошибок : " + IntToStr(errors));
}

}  // namespace zv
