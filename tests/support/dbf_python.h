#pragma once
// DBF tables made and read by python3-dbf (tests/support/make_dbf.py), an
// implementation of the format of its own, to check ours against.
#include <nlohmann/json.hpp>
#include <string>

namespace zvtest {

// Writes the table `recipe` describes (see make_dbf.py) as `file`; the
// recipe is kept beside it as table.json in `workDir`.
void MakeDbfWithPython(const std::string& workDir, const std::string& file, nlohmann::json recipe);

// The table as python3-dbf reads it: {"codepage": name, "fields": [[name,
// type, length, decimals], ...], "records": [{"deleted": bool, "values":
// [...]}, ...]}. An empty `codePage` reads the text in the code page that the
// header's language driver mark names.
nlohmann::json DumpDbfWithPython(const std::string& file, const std::string& codePage = "");

}  // namespace zvtest
