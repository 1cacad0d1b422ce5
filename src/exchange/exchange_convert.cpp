// Inbound conversion: hands every fetched file to the adapter, writes the
// packets into the mailbox's IN folder and files the sources away.
#include <pugixml.hpp>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/text.h"
#include "common/xmlnode.h"
#include "exchange/exchange_base.h"
#include "exchange/packet.h"
#include "exchange/workdir.h"

namespace zv {

namespace {

// Name of a new refusal packet: named after the minute of conversion; a
// second refusal within the same minute gets a number rather than replacing
// the first one's packet (each answers its own order lines).
std::string NewOtkazPacketName(const std::string& localDir, const std::string& aptekaId, const std::string& sid) {
  const std::string part = OtkazTimePart(Now());
  std::string name = OtkazPacketFileName(localDir, aptekaId, sid, part);
  for (int n = 2; FileExists(name); ++n)
    name = OtkazPacketFileName(localDir, aptekaId, sid, part + "_" + IntToStr(n));
  return name;
}

// Runs `step` as one exception-guarded step of an API slot.
template <class F>
void ApiStep(const char* title, F step) {
  try {
    TLogger::LogStrTime(title);
    step();
    TLogger::LogStrTime("   Выполнено");
  } catch (const std::exception& e) {
    TLogger::LogStrTime("   Ошибка : " + std::string(e.what()));
  }
}

}  // namespace

void TdmExchangeBase::ConvertInputData() {
  TeSysParams& P = FParams;
  if (P.SourceType == stAPI) {
    if (P.doDic && P.isOffice) ApiStep("   Загрузка справочника ", [&] { LoadDic("", ""); });
    if (P.doPrice) ApiStep("   Конвертация прайс-листов", [&] { ConvertPlList(); });
    if (P.doOtkaz) ApiStep("   Конвертация отказов", [&] { ConvertOtkazList(CRefuswOrder); });
    return;
  }

  const std::string inDir = P.LocalDir + std::string(cInDir);
  const std::string errDir = P.LocalDir + "ERR/";
  // A folder the back office has not made yet must not cost the files.
  auto ensureTargets = [&] {
    ForceDirEx(inDir);
    ForceDirEx(errDir);
    ForceDirEx(P.TrashDir);
  };
  auto toErr = [&](const std::string& dir, const std::string& name) {
    ensureTargets();
    MoveFileExcept(dir + name, errDir + name);
  };

  // Converts every file of one kind; `filed` takes a converted file's packet
  // and source away. Returns the number converted.
  auto convertKind = [&](const std::string& dir, const char* mask, const char* foundMsg, auto convert,
                         auto filed) {
    std::vector<std::string> files = SortedFiles(dir, mask);
    TLogger::LogStrTime(foundMsg + IntToStr(static_cast<int64_t>(files.size())));
    int16_t iComplete = 0;
    for (const std::string& f : files) {
      if (convert(dir + f)) {
        ensureTargets();
        filed(dir, f);
        ++iComplete;
      } else {
        toErr(dir, f);
      }
    }
    if (!files.empty())
      TLogger::LogStrTime("   Всего " + IntToStr(static_cast<int64_t>(files.size())) + " ошибок " +
                          IntToStr(static_cast<int64_t>(files.size()) - iComplete));
    return iComplete;
  };
  auto toTrash = [&](const std::string& dir, const std::string& f) { MoveFileExcept(dir + f, P.TrashDir + f); };
  // A converted refusal or dictionary is done with; left here it would be taken again.
  auto drop = [](const std::string& dir, const std::string& f) { DeleteFileExcept(dir + f); };

  for (const std::string& SupplierSID : SortedSubFolders(P.TmpDir)) {
    const std::string dir = P.TmpDir + SupplierSID + "/";
    TLogger::LogStrTime("Поставщик " + SupplierSID);

    if (P.doPrice)
      convertKind(dir, "*.PLT", "   Найдено прайс-листов ",
                  [&](const std::string& f) { return ConvertPrice(f, SupplierSID); },
                  [&](const std::string& d, const std::string& f) {
                    SaveXmlDoc(*P.Doc, PricePacketFileName(P.LocalDir, P.AptekaID, SupplierSID));
                    toTrash(d, f);
                  });

    if (P.doSupply)
      convertKind(dir, "*.SUP", "   Найдено накладных ",
                  [&](const std::string& f) { return ConvertSupply(f, SupplierSID); },
                  [&](const std::string& d, const std::string& f) {
                    pugi::xml_node supply = NodeByNameEx(P.Doc->document_element(), "SUPPLY");
                    std::string invoice = NodeByNameEx(supply, "INVOICE_NUM").text().get();
                    SaveXmlDoc(*P.Doc, SupplyPacketFileName(P.LocalDir, P.AptekaID, SupplierSID, invoice));
                    toTrash(d, f);
                  });

    if (P.doOtkaz)
      convertKind(dir, "*.NSP", "   Найдено отказов ",
                  [&](const std::string& f) { return ConvertOtkaz(f, SupplierSID); },
                  [&](const std::string& d, const std::string& f) {
                    SaveXmlDoc(*P.Doc, NewOtkazPacketName(P.LocalDir, P.AptekaID, SupplierSID));
                    drop(d, f);
                  });

    if (P.doDic) {
      int loaded = convertKind(dir, "*.DIC", "   Найдено обновлений справочника ",
                               [&](const std::string& f) { return LoadDic(f, SupplierSID); }, drop);
      if (loaded > 0) {
        int i = ValidateSupplier(SupplierSID);
        if (i >= 0) P.DicLastDT->SetValue(P.Suppliers->Name(i), DateTimeToStr(Now()));
      }
    }
  }
}

}  // namespace zv
