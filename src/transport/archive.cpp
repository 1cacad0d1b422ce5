#include "transport/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "common/errors.h"
#include "common/fileutil.h"
#include "common/text.h"

namespace zv {

namespace {

// Entry names are handed over as UTF-8 whatever the process locale: libarchive
// converts names into the calling thread's locale.
class TUtf8Names {
public:
  TUtf8Names() {
    FLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (FLocale) FOld = ::uselocale(FLocale);
  }
  ~TUtf8Names() {
    if (!FLocale) return;
    ::uselocale(FOld);
    ::freelocale(FLocale);
  }
  TUtf8Names(const TUtf8Names&) = delete;
  TUtf8Names& operator=(const TUtf8Names&) = delete;

private:
  locale_t FLocale = static_cast<locale_t>(0);
  locale_t FOld = static_cast<locale_t>(0);
};

enum class TArchiveKind { Zip, Rar };

// Links are never unpacked: they could lead a later entry out of the target folder.
[[noreturn]] void RefuseLink(const std::string& entry) {
  throw Exception("Элемент архива \"" + entry + "\" является ссылкой");
}

// A RAR 5 archive marks an encrypted file by an encryption record in its
// header; libarchive 3.6 does not report it and fails later on the cipher
// text with a decoder message that does not tell the operator why. Headers
// of the published format are read here, the data not at all; whatever does
// not parse is left to libarchive.
void RefuseEncryptedRar5(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  constexpr unsigned char kSign[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  unsigned char sign[sizeof kSign] = {};
  if (!f.read(reinterpret_cast<char*>(sign), sizeof sign) || std::memcmp(sign, kSign, sizeof kSign) != 0) return;
  f.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(f.tellg());
  // A number of 7-bit groups, lowest first; false when it runs out.
  auto vint = [](const std::vector<unsigned char>& b, size_t& i, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && i < b.size(); shift += 7) {
      const unsigned char c = b[i++];
      v |= uint64_t{c & 0x7Fu} << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  };
  uint64_t pos = sizeof kSign;
  std::vector<unsigned char> h;
  while (pos < fileSize) {
    // Header CRC (4 bytes), header size (at most 3 bytes), the header.
    h.assign(7, 0);
    f.clear();
    f.seekg(static_cast<std::streamoff>(pos));
    f.read(reinterpret_cast<char*>(h.data()), 7);
    h.resize(static_cast<size_t>(f.gcount()));
    size_t i = 4;
    uint64_t size = 0;
    if (!vint(h, i, size) || size == 0 || size > (uint64_t{2} << 20) || size > fileSize - pos - i) return;
    const uint64_t start = pos + i;
    h.assign(static_cast<size_t>(size), 0);
    f.seekg(static_cast<std::streamoff>(start));
    if (!f.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(size))) return;
    i = 0;
    uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!vint(h, i, type) || !vint(h, i, flags)) return;
    if ((flags & 0x01) && !vint(h, i, extraSize)) return;
    if ((flags & 0x02) && !vint(h, i, dataSize)) return;
    if (type == 4) throw Exception("Архив защищён паролем: зашифрованы и заголовки");
    if (type == 5) return;  // end of the archive
    if (type == 2 && extraSize > 0 && extraSize <= size) {
      bool encrypted = false;
      for (size_t x = static_cast<size_t>(size - extraSize); x < h.size() && !encrypted;) {
        uint64_t recSize = 0, recType = 0;
        if (!vint(h, x, recSize) || recSize == 0 || recSize > h.size() - x) break;
        size_t r = x;
        encrypted = vint(h, r, recType) && recType == 0x01;
        x += static_cast<size_t>(recSize);
      }
      if (encrypted) {
        uint64_t fileFlags = 0, skip = 0, nameSize = 0;
        std::string name = "?";
        if (vint(h, i, fileFlags) && vint(h, i, skip) && vint(h, i, skip)) {
          i += (fileFlags & 0x02 ? 4 : 0) + (fileFlags & 0x04 ? 4 : 0);
          if (vint(h, i, skip) && vint(h, i, skip) && vint(h, i, nameSize) && nameSize <= h.size() - i)
            name.assign(reinterpret_cast<const char*>(h.data()) + i, static_cast<size_t>(nameSize));
        }
        throw Exception("Элемент архива \"" + name + "\" защищён паролем");
      }
    }
    if (dataSize > fileSize - start - size) return;
    pos = start + size + dataSize;
  }
}

// One libarchive reader over a file.
class TArchiveReader {
public:
  TArchiveReader(const std::string& fileName, TArchiveKind kind, const std::string& password = {})
      : FA(archive_read_new()), FFileName(fileName) {
    if (!FA) throw Exception("Недостаточно памяти для чтения архива " + fileName);
    if (kind == TArchiveKind::Zip) {
      archive_read_support_format_zip(FA);
      // Windows packers store names without the UTF-8 flag in the DOS code page.
      archive_read_set_format_option(FA, "zip", "hdrcharset", "CP866");
    } else {
      try {
        RefuseEncryptedRar5(fileName);
      } catch (...) {
        archive_read_free(FA);
        throw;
      }
      archive_read_support_format_rar(FA);
      archive_read_support_format_rar5(FA);
      archive_read_set_format_option(FA, "rar", "hdrcharset", "CP866");
    }
    if (!password.empty()) archive_read_add_passphrase(FA, password.c_str());
    if (archive_read_open_filename(FA, fileName.c_str(), 64 * 1024) != ARCHIVE_OK) {
      // No destructor runs for an object whose constructor throws.
      try {
        Raise();
      } catch (...) {
        archive_read_free(FA);
        throw;
      }
    }
  }
  ~TArchiveReader() { archive_read_free(FA); }
  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;

  // The next entry, or null at the end.
  archive_entry* Next() {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(FA, &e);
    if (r == ARCHIVE_EOF) return nullptr;
    if (r < ARCHIVE_WARN) {
      // The RAR 4 reader gives up on the target of a link whose size is out
      // of bounds without a word, the link's name and kind already read: the
      // link is the reason, as for any other link.
      const char* name = e ? archive_entry_pathname(e) : nullptr;
      if (name && *name && archive_entry_filetype(e) == AE_IFLNK)
        RefuseLink(name);
      Raise();
    }
    return e;
  }
  // Up to `size` bytes of the data of the current entry `entry`; 0 at its end.
  size_t Read(void* buf, size_t size, const std::string& entry) {
    la_ssize_t n = archive_read_data(FA, buf, size);
    if (n < 0) throw Exception("Элемент архива \"" + entry + "\" не читается: " + Why());
    return static_cast<size_t>(n);
  }
  bool IsRar4() const { return archive_format(FA) == ARCHIVE_FORMAT_RAR; }

  // The reader's own words for its last failure.
  std::string Why() const {
    const char* why = archive_error_string(FA);
    return why && *why ? why : "неизвестная ошибка";
  }
  [[noreturn]] void Raise() const {
    throw Exception("Ошибка чтения архива " + ExtractFileName(FFileName) + ": " + Why());
  }

private:
  archive* FA;
  std::string FFileName;
};

// The entry's path below the target folder ("/" between folders), or why it
// may not be written there.
std::string SafeRelativePath(const std::string& stored) {
  std::string name = ReplaceAll(stored, "\\", "/");
  auto refuse = [&](const char* why) -> std::string {
    throw Exception("Элемент архива \"" + stored + "\" " + why);
  };
  if (name.empty()) refuse("не имеет имени");
  if (name.front() == '/') refuse("задан абсолютным путём");
  std::string path;
  for (const std::string& part : SplitFields(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") refuse("ведёт за пределы каталога распаковки");
    if (part.find('\0') != std::string::npos) refuse("содержит недопустимый символ");
    if (!path.empty()) path += '/';
    path += part;
  }
  if (path.empty()) refuse("не имеет имени");
  return path;
}

struct TEntryInfo {
  archive_entry* Entry;
  std::string Path;  // safe, relative
  bool IsDir;
};

// Reads every entry header, refusing what may not be unpacked, and hands each
// entry to `visit`, which may read its data. Returns the number of entries.
int WalkEntries(TArchiveReader& reader, const std::function<void(const TEntryInfo&)>& visit,
                bool withPassword = false) {
  int count = 0;
  while (archive_entry* e = reader.Next()) {
    if (++count > cArchiveMaxEntries)
      throw Exception("В архиве больше " + IntToStr(cArchiveMaxEntries) + " элементов");
    const char* raw = archive_entry_pathname(e);
    const std::string stored = raw ? raw : "";
    const std::string path = SafeRelativePath(stored);
    const mode_t type = archive_entry_filetype(e);
    if (archive_entry_hardlink(e) || archive_entry_symlink(e) || type == AE_IFLNK) RefuseLink(stored);
    if (type != AE_IFREG && type != AE_IFDIR)
      throw Exception("Элемент архива \"" + stored + "\" не является файлом или каталогом");
    if (!withPassword && (archive_entry_is_data_encrypted(e) || archive_entry_is_metadata_encrypted(e)))
      throw Exception("Элемент архива \"" + stored + "\" защищён паролем");
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > cArchiveMaxBytes)
      throw Exception("Архив распаковывается в объём больше 2 ГБ");
    visit({e, path, type == AE_IFDIR});
  }
  return count;
}

// Counts the bytes an archive unpacks to.
class TSizeBudget {
public:
  void Add(size_t n, const std::string& entry) {
    FTotal += static_cast<int64_t>(n);
    if (FTotal > cArchiveMaxBytes)
      throw Exception("Архив распаковывается в объём больше 2 ГБ (на элементе \"" + entry + "\")");
  }

private:
  int64_t FTotal = 0;
};

// Streams the data of the current entry `entry` through `sink`; returns its CRC-32.
uint32_t ReadEntryData(TArchiveReader& reader, TSizeBudget& budget, const std::string& entry,
                       const std::function<void(const char*, size_t)>& sink) {
  std::array<char, 64 * 1024> buf;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size_t n = reader.Read(buf.data(), buf.size(), entry)) {
    budget.Add(n, entry);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    if (sink) sink(buf.data(), n);
  }
  return static_cast<uint32_t>(crc);
}

// Makes every folder of `relDir` below `base`; an existing step that is not
// a folder (a link among them) is an error.
void MakeFolders(const std::string& base, const std::string& relDir) {
  std::string dir = base;
  for (const std::string& part : SplitNonEmpty(relDir, '/')) {
    dir += part;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw Exception("Путь " + dir + " занят файлом или ссылкой");
    } else if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      throw Exception("Ошибка создания каталога " + dir + ": " + LastErrorMessage());
    }
    dir += '/';
  }
}

// Writes the current entry's data to `fileName`, never through a link.
void WriteEntryFile(TArchiveReader& reader, TSizeBudget& budget, archive_entry* e, const std::string& entry,
                    const std::string& fileName) {
  TFd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.Valid()) throw Exception("Ошибка создания файла " + fileName + ": " + LastErrorMessage());
  ReadEntryData(reader, budget, entry, [&](const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd.Get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw Exception("Ошибка записи файла " + fileName + ": " + LastErrorMessage());
      p += w;
      n -= static_cast<size_t>(w);
    }
  });
  if (archive_entry_mtime_is_set(e)) {
    const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
    ::futimens(fd.Get(), times);
  }
  if (int err = fd.Close(); err != 0)
    throw Exception("Ошибка записи файла " + fileName + ": " + LastErrorMessage(err));
}

// Unpacks every entry (or those `wanted` accepts) below `targetDir`.
int UnpackAll(TArchiveReader& reader, const std::string& targetDir, bool restoreFolders,
              const std::function<bool(const std::string&)>& wanted = {}, bool withPassword = false) {
  const std::string base = NormalDir(targetDir);
  TSizeBudget budget;
  return WalkEntries(reader, [&](const TEntryInfo& x) {
    if (wanted && !wanted(x.Path)) return;
    if (x.IsDir) {
      if (restoreFolders) MakeFolders(base, x.Path);
      return;
    }
    std::string rel = restoreFolders ? x.Path : ExtractFileName(x.Path);
    if (restoreFolders) MakeFolders(base, ExtractFilePath(rel));
    WriteEntryFile(reader, budget, x.Entry, x.Path, base + rel);
  }, withPassword);
}

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
unsigned Le16(const unsigned char* p) { return p[0] | p[1] << 8; }

// The data CRCs a RAR 4 archive stores for its files, in header order
// (folders left out), read from the block headers of the published format.
// libarchive does not check them for stored entries.
std::vector<uint32_t> Rar4FileCrcs(const std::string& fileName) {
  auto damaged = [&](const char* why) -> std::vector<uint32_t> {
    throw Exception("Архив " + ExtractFileName(fileName) + " повреждён: " + why);
  };
  std::ifstream f(fileName, std::ios::binary);
  if (!f) damaged("файл не открывается");
  f.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(f.tellg());
  constexpr unsigned char kSign[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  std::vector<uint32_t> crcs;
  std::vector<unsigned char> h(7);
  uint64_t pos = sizeof kSign;
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(h.data()), 7) || std::memcmp(h.data(), kSign, 7) != 0)
    damaged("нет сигнатуры RAR 4");
  while (pos < fileSize) {
    if (fileSize - pos < 7) damaged("неполный заголовок блока");
    h.resize(7);
    f.seekg(static_cast<std::streamoff>(pos));
    f.read(reinterpret_cast<char*>(h.data()), 7);
    const unsigned type = h[2], flags = Le16(&h[3]), size = Le16(&h[5]);
    if (size < 7 || fileSize - pos < size) damaged("неверный размер заголовка блока");
    h.resize(size);
    f.read(reinterpret_cast<char*>(h.data()) + 7, size - 7);
    if (!f) damaged("неполный заголовок блока");
    uint64_t dataSize = 0;
    if (type == 0x74 || type == 0x7A) {  // file or service block: data follow
      if (size < 32) damaged("неполный заголовок файла");
      dataSize = Le32(&h[7]);
      if (flags & 0x100) {
        if (size < 40) damaged("неполный заголовок файла");
        dataSize |= uint64_t{Le32(&h[32])} << 32;
      }
      if (type == 0x74) {
        if ((crc32(0L, h.data() + 2, size - 2) & 0xFFFF) != Le16(&h[0])) damaged("ошибка CRC заголовка");
        if (flags & 0x03) damaged("файл продолжается в другом томе");
        if ((flags & 0xE0) != 0xE0) crcs.push_back(Le32(&h[16]));
      }
    } else if (flags & 0x8000) {
      if (size < 11) damaged("неполный заголовок блока");
      dataSize = Le32(&h[7]);
    }
    if (type == 0x73 && (flags & 0x80)) damaged("заголовки зашифрованы");
    if (type == 0x7B) break;  // end of the archive
    if (dataSize > fileSize - pos - size) damaged("данные блока обрезаны");
    pos += size + dataSize;
  }
  return crcs;
}

bool IsZipSignature(const std::string& fileName, TFileType kind) {
  if (kind == TFileType::ftZip) return true;
  // An archive without entries is its end record alone.
  std::ifstream f(fileName, std::ios::binary);
  char head[4] = {};
  return f.read(head, 4) && std::memcmp(head, "PK\x05\x06", 4) == 0;
}

}  // namespace

int DoUnZip(const std::string& AFileName, const std::string& TagetDir,
            const std::string& TagetFileName, bool ClearTagetDir, const std::string& Password) {
  try {
    if (!FileExists(AFileName)) throw Exception("Не найден файл архива " + AFileName);
    ForceDirEx(TagetDir);
    if (ClearTagetDir) ClearDir(TagetDir, false);
    const TFileType kind = GetFileType(AFileName);
    if (IsZipSignature(AFileName, kind)) {
      TUtf8Names names;
      TArchiveReader reader(AFileName, TArchiveKind::Zip, Password);
      return UnpackAll(reader, TagetDir, true, {}, !Password.empty());
    }
    // Not an archive: the file itself is the document.
    const std::string target =
        NormalDir(TagetDir) + (TagetFileName.empty() ? ExtractFileName(AFileName) : TagetFileName);
    if (FileExists(target) || DirectoryExists(target))
      throw Exception("Файл " + target + " уже существует");
    CopyFileExcept(AFileName, target);
    return 0;
  } catch (Exception& e) {
    e.SetMessage("Ошибка разархивации : " + e.Message());
    throw;
  } catch (const std::exception& e) {
    throw Exception("Ошибка разархивации : " + std::string(e.what()));
  }
}

bool TRAR::Fail(std::string why) {
  FLastError = std::move(why);
  return false;
}

bool TRAR::OpenFile(const std::string& FileName) {
  FFileName = FileName;
  FEntries.clear();
  FLastError.clear();
  try {
    TUtf8Names names;
    TArchiveReader reader(FileName, TArchiveKind::Rar);
    WalkEntries(reader, [&](const TEntryInfo& x) { FEntries.push_back(x.Path); });
    return true;
  } catch (const std::exception& e) {
    FEntries.clear();
    return Fail(e.what());
  }
}

bool TRAR::Test() {
  if (FFileName.empty()) return Fail("Архив не открыт");
  try {
    TUtf8Names names;
    TArchiveReader reader(FFileName, TArchiveKind::Rar);
    std::vector<uint32_t> crcs;
    bool rar4 = false;
    size_t k = 0;
    TSizeBudget budget;
    WalkEntries(reader, [&](const TEntryInfo& x) {
      if (k == 0 && !rar4 && reader.IsRar4()) {
        rar4 = true;
        crcs = Rar4FileCrcs(FFileName);
      }
      if (x.IsDir) return;
      uint32_t crc = ReadEntryData(reader, budget, x.Path, {});
      if (!rar4) return;  // RAR 5 data are checked by the reader itself
      if (k >= crcs.size() || crcs[k] != crc)
        throw Exception("Ошибка CRC данных элемента \"" + x.Path + "\"");
      ++k;
    });
    if (rar4 && k != crcs.size()) return Fail("Архив содержит элементы, которые не прочитаны");
    return true;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

bool TRAR::Extract(const std::string& Path, bool RestoreFolder, const std::vector<std::string>* Files) {
  if (FFileName.empty()) return Fail("Архив не открыт");
  try {
    ForceDirEx(Path);
    TUtf8Names names;
    TArchiveReader reader(FFileName, TArchiveKind::Rar);
    std::function<bool(const std::string&)> wanted;
    if (Files)
      wanted = [Files](const std::string& p) {
        for (const std::string& f : *Files)
          if (SameText(ReplaceAll(f, "\\", "/"), p)) return true;
        return false;
      };
    UnpackAll(reader, Path, RestoreFolder, wanted);
    return true;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace zv
