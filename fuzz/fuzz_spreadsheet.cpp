// Spreadsheet cells as the office hands them over (its comma-separated
// text): every cell of every row read and taken into text, whole-number and
// number fields. A stand-in office program copies the input where the
// office would put its conversion.
#include <cstdint>
#include <optional>

#include "common/errors.h"
#include "fuzz_util.h"
#include "transport/spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string office = zvfuzz::StandInOffice();
  zv::OfficeSettings().Program = office;
  zv::OfficeSettings().TempDir = zvfuzz::ScratchDir();
  const std::string file = zvfuzz::ScratchFile("sheet.xls", data, size);
  try {
    zv::TSpreadsheet sheet(file);
    const int rows = sheet.RowCount();
    for (int r = 0; r <= rows; ++r) {
      for (int c = 0; c < 64; ++c) {
        const std::string_view cell = sheet.CellText(r, c);
        std::string text;
        std::optional<int32_t> whole;
        std::optional<double> number;
        try {
          zv::SetFieldText(text, cell, 40);
          zv::SetFieldText(whole, cell);
          zv::SetFieldText(number, cell);
        } catch (const zv::Exception&) {
          // A cell its field cannot take.
        }
      }
    }
  } catch (const zv::Exception&) {
    // A sheet the office cannot read.
  }
  return 0;
}
