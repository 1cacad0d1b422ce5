// Profile files ("TivDB.ini", the program's configuration): every section and
// value read, a value written back, and the saved file read again.
#include <cstdlib>

#include "common/errors.h"
#include "common/inifile.h"
#include "common/strlist.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = zvfuzz::ScratchFile("config.ini", data, size);
  try {
    zv::TIniFile ini(file);
    const std::vector<std::string> sections = ini.ReadSections();
    for (const std::string& s : sections) {
      zv::TStringList keys, values;
      ini.ReadSection(s, keys);
      ini.ReadSectionValues(s, values);
      for (const std::string& k : keys) {
        (void)ini.ReadString(s, k, "");
        (void)ini.ReadInteger(s, k, 0);
        (void)ini.ValueExists(s, k);
      }
    }
    if (!sections.empty()) ini.ClearSection(sections.front());
    ini.WriteString("ural_ДатаПрайсЛиста", "ural", "13.09.2023 08:05:07");
    ini.UpdateFile();
    zv::TIniFile again(file);
    // What was written reads back.
    if (again.ReadString("ural_ДатаПрайсЛиста", "ural", "") != "13.09.2023 08:05:07") std::abort();
  } catch (const zv::Exception&) {
    // An unreadable file is refused and never written.
  }
  return 0;
}
