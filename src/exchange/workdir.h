#pragma once
// Tidying of the working folders between runs.
#include <cstddef>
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
// the extension ".tmp" (the temporary files TidyWorkDir removes), shortened
// by FitFileName when it would be too long.
std::string TransferTmpName(const std::string& fileName);

// Longest file name, in bytes, that the file system of a folder takes.
size_t FileNameLimit(const std::string& dir);
// A name of at most `limit` bytes. A longer one keeps its extension `ext`
// (which it must end with) and as much of its start as fits, followed by
// "~" and a digest of the whole name, so that two long names that start
// alike stay apart. Empty when not even that fits.
std::string FitFileName(const std::string& name, const std::string& ext, size_t limit);

// Names of the sub-folders of a local folder, in name order (letter case ignored).
std::vector<std::string> SortedSubFolders(const std::string& dir);
// Names of the plain files of a folder matching one mask, in name order.
std::vector<std::string> SortedFiles(const std::string& dir, const std::string& mask);
// The same, oldest first by modification time (which a fetched file keeps
// from the supplier); files of the same time in name order.
std::vector<std::string> FilesOldestFirst(const std::string& dir, const std::string& mask);

}  // namespace zv
