// DBF tables as suppliers send them: every record and every field read in
// every form, in both code pages.
#include "common/dbf.h"
#include "common/errors.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = zvfuzz::ScratchFile("table.dbf", data, size);
  for (zv::TDbfCodePage cp : {zv::TDbfCodePage::Oem866, zv::TDbfCodePage::Ansi1251}) {
    try {
      zv::TDbfTable t(file, cp);
      for (int64_t n = 0; !t.Eof() && n < 1000; ++n) {
        (void)t.Deleted();
        for (const zv::TDbfField& f : t.Fields()) {
          try {
            (void)f.IsNull();
            (void)f.AsString();
            (void)f.AsInteger();
            (void)f.AsFloat();
            (void)f.AsDateTime();
            (void)f.AsBoolean();
          } catch (const zv::Exception&) {
            // A value that cannot be read is refused, the next one is read.
          }
        }
        t.Next();
      }
      if (t.FieldCount() > 0) (void)t.FindField(t.Field(0).Name());
    } catch (const zv::Exception&) {
      // Not a table, or one that contradicts itself: refused with a message.
    }
  }
  return 0;
}
