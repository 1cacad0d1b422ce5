#pragma once
namespace zv {
// Starts the program again with its own command line (after a self-update).
void RestartExe();
}  // namespace zv
