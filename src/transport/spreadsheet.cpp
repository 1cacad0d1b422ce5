#include "transport/spreadsheet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/text.h"
#include "transport/ftp_session.h"

extern char** environ;

namespace zv {

namespace {

namespace fs = std::filesystem;

const char* const kNoOffice = "Пакет OpenOffice/LibreOffice не установлен.";
const char* const kNotLoaded = "Не удается открыть документ OpenOffice\\Calc";

// The office program as a path, or empty when there is none.
std::string FindProgram(const std::string& program) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string();
  const char* path = ::getenv("PATH");
  for (const std::string& dir : SplitNonEmpty(path ? path : "/usr/bin:/bin", ':'))
    if (runnable(NormalDir(dir) + program)) return NormalDir(dir) + program;
  return {};
}

const char* const kConversionPrefix = "zv-office-";

// Where the conversion folders go.
std::string ConversionBase() {
  std::string base = OfficeSettings().TempDir;
  if (base.empty()) {
    const char* tmp = ::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  return NormalDir(base);
}

// When a process started (clock ticks after boot, field 22 of its stat
// line): with its id it names the process for good, as ids come round again.
std::optional<uint64_t> ProcessStart(pid_t pid) {
  std::string stat;
  try {
    stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const std::vector<std::string> fields = SplitNonEmpty(stat.substr(close + 1), ' ');
  if (fields.size() < 20) return std::nullopt;
  std::optional<int64_t> v = TryStrToInt(fields[19]);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// The owner written into a conversion folder's name: "<pid>-<start>-".
std::string OwnerTag() {
  const pid_t pid = ::getpid();
  return std::to_string(pid) + "-" + std::to_string(ProcessStart(pid).value_or(0)) + "-";
}

// Whether the run that made the folder `name` still lives.
bool OwnerAlive(std::string_view name) {
  name.remove_prefix(std::string_view(kConversionPrefix).size());
  const std::vector<std::string> parts = SplitFields(std::string(name), '-');
  if (parts.size() < 3) return false;  // made before owners were named
  const std::optional<int64_t> pid = TryStrToInt(parts[0]), start = TryStrToInt(parts[1]);
  if (!pid || !start || *pid <= 0) return false;
  const std::optional<uint64_t> now = ProcessStart(static_cast<pid_t>(*pid));
  return now && *now == static_cast<uint64_t>(*start);
}

// A private folder of one conversion (profile and output), removed with
// everything in it.
class TConversionDir {
public:
  TConversionDir() {
    const std::string base = ConversionBase();
    std::string tmpl = base + kConversionPrefix + OwnerTag() + "XXXXXX";
    if (!::mkdtemp(tmpl.data()))
      throw Exception("Ошибка создания временного каталога в " + base + ": " + LastErrorMessage());
    FPath = tmpl + "/";
  }
  ~TConversionDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TConversionDir(const TConversionDir&) = delete;
  TConversionDir& operator=(const TConversionDir&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Starts `argv` in a process group of its own, with the Russian locale, no
// input and its output into `logFile`.
pid_t StartOffice(std::vector<std::string> argv, const std::string& logFile) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v = *e;
    if (v.starts_with("LC_ALL=") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=ru_RU.UTF-8");
  env.emplace_back("LANG=ru_RU.UTF-8");
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> args = pointers(argv), envp = pointers(env);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The office must not hold the program's files (the database among them).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    if (err == ENOENT || err == EACCES) throw EWarning(kNoOffice);
    throw Exception("Ошибка запуска " + argv[0] + ": " + LastErrorMessage(err));
  }
  return pid;
}

// Waits for the office to end within `timeoutSec`; true when it ended with
// exit code 0. Whatever it started is ended with it; on time-out the whole
// group is killed and false returned with `timedOut` set.
bool WaitOffice(pid_t pid, int timeoutSec, bool& timedOut) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSec);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  timedOut = true;
  for (;;) {
    siginfo_t info {};
    // WNOWAIT keeps the ended child unreaped, so its group id stays ours
    // until the group has been killed below.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      timedOut = false;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Number text as the fields take it: leading blanks skipped, blanks between
// digit groups ("1 234,5" as the Russian locale shows it) dropped.
std::optional<double> ParseNumber(std::string_view text) {
  const std::u32string s = Utf8ToU32(TrimLeft(text));
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= U'0' && s[i] <= U'9'; };
  std::string plain;
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    const bool group = c == U' ' || c == U'\u00A0' || c == U'\u202F';
    if (group && i > 0 && digit(i - 1) && digit(i + 1)) continue;
    if (c >= 128) return std::nullopt;
    plain += static_cast<char>(c);
  }
  std::optional<double> v = TryStrToFloat(plain);
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string InQuotes(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

int RemoveOrphanOfficeDirs() {
  const std::string base = ConversionBase();
  std::vector<std::string> orphans;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!name.starts_with(kConversionPrefix) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || OwnerAlive(name))
      continue;
    orphans.push_back(name);
  }
  if (orphans.empty()) return 0;
  // An office left running by a killed run still works in its folder.
  std::vector<std::string> commandLines;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      commandLines.push_back(ReplaceAll(ReadFileBytes("/proc/" + pid + "/cmdline"), std::string(1, '\0'), " "));
    } catch (const std::exception&) {
      // Ended in the meantime.
    }
  }
  int removed = 0;
  for (const std::string& name : orphans) {
    const std::string dir = base + name + "/";
    const bool used = std::any_of(commandLines.begin(), commandLines.end(),
                                  [&](const std::string& c) { return c.find(dir) != std::string::npos; });
    if (used) continue;
    fs::remove_all(dir, ec);
    if (!ec) ++removed;
  }
  return removed;
}

TOfficeSettings& OfficeSettings() {
  static TOfficeSettings settings;
  return settings;
}

// --- TSpreadsheet -----------------------------------------------------------------

// One row of the office's comma-separated text: its cells' texts one after
// another, each cell an offset and length in them.
struct TSpreadsheet::TCsvRow {
  std::string Text;
  std::vector<std::pair<uint32_t, uint32_t>> Cells;
};

// The conversion of the sheet (UTF-8, quoted cells with doubled quotes, rows
// ending in LF or CR LF), read from its file: the rows read last, and the
// folder that holds the file for as long as the sheet is read.
struct TSpreadsheet::TRows {
  static constexpr size_t kKept = 2;

  TConversionDir Dir;
  std::ifstream In;
  int First = 0;  // number of the first row of Window
  std::deque<TCsvRow> Window;
  std::optional<int> Count;  // known once the end was reached

  // Back to the first row.
  void Rewind() {
    In.clear();
    In.seekg(0);
    char bom[3] = {};
    if (!In.read(bom, 3) || std::string_view(bom, 3) != "\xEF\xBB\xBF") {
      In.clear();
      In.seekg(0);
    }
    Window.clear();
    First = 0;
  }

  // The next row of the file into `row`; false at the end.
  bool Read(TCsvRow& row) {
    using Traits = std::char_traits<char>;
    std::streambuf& in = *In.rdbuf();
    const auto end = Traits::eof();
    row.Text.clear();
    row.Cells.clear();
    if (Traits::eq_int_type(in.sgetc(), end)) return false;
    for (;;) {  // one cell
      const size_t from = row.Text.size();
      auto c = in.sgetc();
      if (c == '"') {
        in.sbumpc();
        for (;;) {
          c = in.sbumpc();
          if (Traits::eq_int_type(c, end)) break;
          if (c == '"') {
            if (in.sgetc() != '"') break;
            in.sbumpc();
          }
          row.Text += Traits::to_char_type(c);
        }
      }
      while (!Traits::eq_int_type(c = in.sgetc(), end) && c != ',' && c != '\n' && c != '\r') {
        row.Text += Traits::to_char_type(c);
        in.sbumpc();
      }
      if (row.Text.size() >= std::numeric_limits<uint32_t>::max()) throw Exception("Слишком большой лист");
      row.Cells.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(row.Text.size() - from));
      if (c == ',') {
        in.sbumpc();
        continue;
      }
      if (c == '\r') c = (in.sbumpc(), in.sgetc());
      if (c == '\n') in.sbumpc();
      return true;
    }
  }
};

TSpreadsheet::TSpreadsheet(std::string FileName, int SheetNum)
    : FFileName(std::move(FileName)), FSheetNum(SheetNum) {}

TSpreadsheet::~TSpreadsheet() = default;

void CheckOfficeInstalled() {
  if (FindProgram(OfficeSettings().Program).empty()) throw EWarning(kNoOffice);
}

void TSpreadsheet::Load() {
  const TOfficeSettings& settings = OfficeSettings();
  const std::string program = FindProgram(settings.Program);
  if (program.empty()) throw EWarning(kNoOffice);
  if (!FileExists(FFileName)) throw Exception(kNotLoaded);
  std::error_code ec;
  const std::string source = fs::absolute(FFileName, ec).string();

  auto rows = std::make_unique<TRows>();
  const TConversionDir& dir = rows->Dir;
  const std::string outDir = dir.Path() + "out";
  // Cells as shown, UTF-8, separated by commas, the one sheet asked for.
  const std::string filter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1049,false,true,true,false,false," +
                             IntToStr(FSheetNum + 1);
  // The profile folder as a file URL, percent-encoded as URL paths are for FTP.
  const std::string profileUrl = "file://" + FtpUrlEncode(dir.Path() + "profile", true);
  pid_t pid = StartOffice({program, "-env:UserInstallation=" + profileUrl, "--headless",
                           "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
                           "--convert-to", filter, "--outdir", outDir, source},
                          dir.Path() + "office.log");
  bool timedOut = false;
  bool ok = WaitOffice(pid, settings.TimeoutSec, timedOut);
  if (timedOut)
    throw Exception("Чтение файла " + FFileName + " через LibreOffice не завершилось за " +
                    IntToStr(settings.TimeoutSec) + " с и прервано");
  std::string csvFile;
  for (fs::directory_iterator it(outDir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) csvFile = it->path().string();
  if (!ok || csvFile.empty()) throw Exception(kNotLoaded);
  rows->In.open(csvFile, std::ios::binary);
  if (!rows->In) throw Exception(kNotLoaded);
  rows->Rewind();
  FRows = std::move(rows);
}

const TSpreadsheet::TCsvRow* TSpreadsheet::RowAt(int Row) {
  if (!FRows) Load();
  TRows& s = *FRows;
  if (Row < 0 || (s.Count && Row >= *s.Count)) return nullptr;
  if (Row < s.First) s.Rewind();
  while (Row >= s.First + static_cast<int>(s.Window.size())) {
    // The row that leaves the window makes room for the next one.
    TCsvRow next = s.Window.size() == TRows::kKept ? std::move(s.Window.front()) : TCsvRow();
    if (s.Window.size() == TRows::kKept) {
      s.Window.pop_front();
      ++s.First;
    }
    if (!s.Read(next)) {
      s.Count = s.First + static_cast<int>(s.Window.size());
      return nullptr;
    }
    s.Window.push_back(std::move(next));
  }
  return &s.Window[static_cast<size_t>(Row - s.First)];
}

std::string_view TSpreadsheet::CellText(int Row, int Col) {
  const TCsvRow* r = RowAt(Row);
  if (!r || Col < 0 || static_cast<size_t>(Col) >= r->Cells.size()) return {};
  const auto [offset, length] = r->Cells[static_cast<size_t>(Col)];
  return std::string_view(r->Text).substr(offset, length);
}

int TSpreadsheet::RowCount() {
  if (!FRows) Load();
  while (!FRows->Count) RowAt(FRows->First + static_cast<int>(FRows->Window.size()));
  return *FRows->Count;
}

// --- Fields -------------------------------------------------------------------------

void SetFieldText(std::string& field, std::string_view text, size_t size) {
  std::u32string s = Utf8ToU32(text);
  if (size > 0 && s.size() > size) s.resize(size);
  field = U32ToUtf8(s);
}

void SetFieldText(std::optional<int32_t>& field, std::string_view text) {
  if (text.empty()) {
    field.reset();
    return;
  }
  std::optional<double> v = ParseNumber(text);
  // A whole number also when shown with decimals ("12,00"); a fraction is refused.
  if (!v || *v != std::trunc(*v))
    throw Exception(InQuotes(text) + " не является допустимым целым числом");
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    throw Exception(InQuotes(text) + " вне диапазона целых чисел");
  field = static_cast<int32_t>(*v);
}

void SetFieldText(std::optional<double>& field, std::string_view text) {
  if (text.empty()) {
    field.reset();
    return;
  }
  std::optional<double> v = ParseNumber(text);
  if (!v) throw Exception(InQuotes(text) + " не является допустимым числом");
  field = *v;
}

std::string PrepareString(std::string_view s) { return ReplaceAll(TrimRight(s), "\u2010", " "); }

// --- Reading procedures ---------------------------------------------------------------

void OpenOfficeReadHeader(TSpreadsheet& Sheet, std::vector<TSheetHeader>& DS) {
  try {
    for (int c = 0;; ++c) {
      std::string_view caption = Sheet.CellText(0, c);
      if (caption.empty()) break;
      TSheetHeader rec;
      SetFieldText(rec.FName, caption, 100);
      SetFieldText(rec.FValue, Sheet.CellText(1, c), 255);
      DS.push_back(std::move(rec));
    }
  } catch (Exception& e) {
    e.SetMessage("Ошибка разбора файла " + Sheet.FileName() + " строка :\r\n" + e.Message());
    throw;
  } catch (const std::exception& e) {
    throw Exception("Ошибка разбора файла " + Sheet.FileName() + " строка :\r\n" + e.what());
  }
}

void OpenOfficeToDataSet(TSpreadsheet& Sheet, TSheetTable& DS, int StartRow, int StopEmptyCol,
                         const TImportProgressEvent& OnProgress) {
  int r = StartRow;
  bool pending = false;
  auto wrap = [&](const std::string& message) {
    return message + ".\r\nФайл: " + ExtractFileName(Sheet.FileName()) + ", строка: " + IntToStr(r + 1) + ".";
  };
  try {
    if (Sheet.CellText(StartRow, StopEmptyCol).empty())
      throw Exception("Стартовая ячейка R" + IntToStr(StartRow + 1) + "C" + IntToStr(StopEmptyCol + 1) +
                      " содержит пустое значение");
    int count = 0;
    while (!Sheet.CellText(StartRow + count, StopEmptyCol).empty()) ++count;
    for (int i = 0; i < count; ++i) {
      r = StartRow + i;
      DS.Append();
      pending = true;
      for (int f = 0; f < DS.FieldCount(); ++f) {
        const int tag = DS.FieldTag(f);
        if (tag <= 0) continue;
        const int c = tag - 1;
        const std::string text = PrepareString(Sheet.CellText(r, c));
        try {
          DS.SetField(f, text);
        } catch (const std::exception& e) {
          throw Exception("Ячейка R" + IntToStr(r + 1) + "C" + IntToStr(c + 1) + " содержит неверное значение \"" +
                          text + "\" для поля \"" + std::string(DS.FieldLabel(f)) + "\". " + e.what());
        }
      }
      DS.Post();
      pending = false;
      if (OnProgress) OnProgress(count, i);
    }
  } catch (Exception& e) {
    if (pending) DS.Cancel();
    e.SetMessage(wrap(e.Message()));
    throw;
  } catch (const std::exception& e) {
    if (pending) DS.Cancel();
    throw Exception(wrap(e.what()));
  }
}

}  // namespace zv
