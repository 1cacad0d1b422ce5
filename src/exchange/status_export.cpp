#include "exchange/status_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/logger.h"
#include "exchange/sysparams.h"
#include "exchange/workdir.h"

namespace zv {

void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::string tmp = dir + TransferTmpName(name);
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    throw Exception("Ошибка записи файла " + name + " : " + LastErrorMessage(err));
  };
  {
    TFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.Valid()) throw Exception("Ошибка записи файла " + name + " : " + LastErrorMessage());
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        fd.Close();
        fail(err);
      }
      done += static_cast<size_t>(w);
    }
    if (::fsync(fd.Get()) != 0) {
      const int err = errno;
      fd.Close();
      fail(err);
    }
    if (const int err = fd.Close()) fail(err);
  }
  if (::rename(tmp.c_str(), (dir + name).c_str()) != 0) fail(errno);
  // The file's name is on the disk before the export time moves past it.
  FlushFolderOf(dir + name);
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

}  // namespace zv
