#pragma once
// Tidying of the working folders between runs.
#include <string>
#include <vector>

namespace zv {

// Removes what an interrupted transfer left behind (temporary "$$$*.tmp"
// files) and every folder that holds no file, below `dir`; `dir` itself stays.
// Files still waiting to be converted or sent are kept: a crash between
// fetching a file (which deletes it at the supplier) and filing it away must
// not lose it, so the next run picks it up again.
void TidyWorkDir(const std::string& dir);

// Name order of files and folders: letter case ignored; names that differ
// only in case keep one fixed order too, so every run handles them alike.
bool NameLess(const std::string& a, const std::string& b);

// Temporary name of a file while it is transferred: "$$$" + the name with
// the extension ".tmp" (the temporary files TidyWorkDir removes).
std::string TransferTmpName(const std::string& fileName);

// Names of the sub-folders of a local folder, in name order (letter case ignored).
std::vector<std::string> SortedSubFolders(const std::string& dir);
// Names of the plain files of a folder matching one mask, in name order.
std::vector<std::string> SortedFiles(const std::string& dir, const std::string& mask);

}  // namespace zv
