#pragma once
namespace zv {
// Writes the start banner to standard output; colours only on a terminal.
void FillText();
}  // namespace zv
