// Inbound conversion: hands every fetched file to the adapter, writes the
// packets into the mailbox's IN folder and files the sources away.
#include <optional>
#include <pugixml.hpp>

#include "common/fileutil.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/run_counters.h"
#include "common/text.h"
#include "exchange/exchange_base.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "exchange/slot_failure.h"
#include "exchange/workdir.h"

namespace zv {

namespace {

// Runs `step` as one exception-guarded step of an API slot.
template <class F>
void ApiStep(const char* title, F step) {
  try {
    TLogger::LogStrTime(title);
    // An API slot turns documents straight into packets.
    const int64_t packets = RunCount(TRunCounter::rcPackets);
    step();
    CountRun(TRunCounter::rcConverted, RunCount(TRunCounter::rcPackets) - packets);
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
    CountRun(TRunCounter::rcToErr);
  };
  TJournal* journal = RunJournal();
  // A cut-off run may have renamed a packet into IN without recording it:
  // decided before any document of the slot is looked at again.
  if (journal) ResolveInboxHandoffs(*journal, P.Name);

  // Converts every file of one kind. `packet` saves a converted file's packet
  // (a failure of that one document when it raises), `filed` takes its source
  // away. Returns the number converted.
  auto convertKind = [&](const std::string& supplier, const std::string& dir, std::string_view kind,
                         const char* mask, const char* foundMsg, auto convert, auto packet, auto filed,
                         bool oldestFirst = false) {
    std::vector<std::string> files = oldestFirst ? FilesOldestFirst(dir, mask) : SortedFiles(dir, mask);
    TLogger::LogStrTime(foundMsg + IntToStr(static_cast<int64_t>(files.size())));
    int16_t iComplete = 0;
    for (const std::string& f : files) {
      const int64_t doc = journal ? FSourceDigests.WorkFile(*journal, P.Name, supplier, kind, dir, f) : 0;
      // The source's digest is recorded with the document's last step.
      auto close = [&](auto step) {
        FSourceDigests.Settle(*journal, doc);
        step();
      };
      // Its packet reached IN before a cut-off run could file the source
      // away; whatever the back office has done with it since, it is not
      // made again.
      // The same bytes under the same name, handed over by an earlier run
      // (a document that stays at the supplier and was taken again before
      // its time could be kept), are not handed over twice either.
      if (doc) {
        auto handed = journal->LastHandoff(doc, hkInbox);
        if (!handed || handed->State != hsDone) handed = FSourceDigests.EarlierInbox(*journal, doc);
        if (handed && handed->State == hsDone) {
          TLogger::LogStrTime("      файл " + f + " : пакет " + handed->Name + " уже передан");
          ensureTargets();
          filed(dir, f);
          close([&] { journal->CloseDocument(doc, "источник убран", "пакет " + handed->Name + " уже передан"); });
          ++iComplete;  // filed away, no error
          continue;
        }
      }
      std::optional<TCurrentDocumentScope> current;
      // A document handed over is known by its bytes from then on: a run cut
      // off afterwards must find it again when the same file is fetched anew.
      if (doc) current.emplace(P.Name, doc, [&, doc] { FSourceDigests.Settle(*journal, doc); });
      // One bad document never holds back the others: it goes to ERR with
      // its reason. A failure of the slot itself ends the slot and leaves
      // this file and the rest in the working folder.
      bool ok = false;
      std::string reason = "не обработан";
      TakeDocumentFailure();
      try {
        ok = convert(dir + f);
        if (!ok)
          if (std::string said = TakeDocumentFailure(); !said.empty()) reason = said;
        if (ok) packet();
      } catch (const std::exception& e) {
        if (IsSlotFailure(e)) throw;
        LogDocumentFailure(f, e.what());
        reason = e.what();
        ok = false;
      }
      if (ok) {
        ensureTargets();
        filed(dir, f);
        if (doc) close([&] { journal->CloseDocument(doc, "источник убран"); });
        CountRun(TRunCounter::rcConverted);
        ++iComplete;
      } else {
        toErr(dir, f);
        if (doc) close([&] { journal->MovedToErr(doc, errDir + f, reason); });
      }
    }
    if (!files.empty())
      TLogger::LogStrTime("   Всего " + IntToStr(static_cast<int64_t>(files.size())) + " ошибок " +
                          IntToStr(static_cast<int64_t>(files.size()) - iComplete));
    return iComplete;
  };
  // The packet's name is the document's own business; writing it is the slot's.
  auto save = [&](const std::string& fileName) {
    ensureTargets();
    CheckPacketFileName(fileName);
    try {
      SaveXmlDoc(*P.Doc, fileName);
    } catch (const std::exception& e) {
      throw ESlotFailure(e.what());
    }
  };
  // Price lists and supplies grow with the supplier's file: the adapter
  // writes them straight into the packet's file, named by `namer` once the
  // packet begins. The packet is complete once the conversion succeeded;
  // otherwise its temporary file goes at once.
  std::optional<TPacketStream> streamed;
  auto streaming = [&](TPacketStream::TNamer namer, auto convert) {
    return [&, namer, convert](const std::string& f) {
      streamed.emplace([&, namer](TPacketKind kind, std::string_view id) {
        ensureTargets();
        return namer(kind, id);
      });
      P.Packet = &*streamed;
      bool ok = false;
      // However the conversion ends, the adapter lets go of the stream, and
      // one that failed takes its temporary file with it.
      struct TDone {
        TeSysParams& P;
        std::optional<TPacketStream>& Stream;
        const bool& Ok;
        ~TDone() {
          P.Packet = nullptr;
          if (!Ok) Stream.reset();
        }
      } done{P, streamed, ok};
      ok = convert(f);
      return ok;
    };
  };
  auto commit = [&] {
    try {
      streamed->Commit();
    } catch (const std::exception& e) {
      streamed.reset();
      throw ESlotFailure(e.what());
    }
    streamed.reset();
  };
  auto toTrash = [&](const std::string& dir, const std::string& f) { MoveFileExcept(dir + f, P.TrashDir + f); };
  // A converted refusal or dictionary is done with; left here it would be taken again.
  auto drop = [](const std::string& dir, const std::string& f) { DeleteFileExcept(dir + f); };

  for (const std::string& SupplierSID : SortedSubFolders(P.TmpDir)) {
    const std::string dir = P.TmpDir + SupplierSID + "/";
    TLogger::LogStrTime("Поставщик " + SupplierSID);

    if (P.doPrice)
      convertKind(SupplierSID, dir, dkPrice, "*.PLT", "   Найдено прайс-листов ",
                  streaming([&](TPacketKind, std::string_view) {
                    return PricePacketFileName(P.LocalDir, P.AptekaID, SupplierSID);
                  },
                            [&](const std::string& f) { return ConvertPrice(f, SupplierSID); }),
                  commit, toTrash,
                  // Each price list replaces the one before in IN: the newest must come last.
                  true);

    if (P.doSupply)
      convertKind(SupplierSID, dir, dkSupply, "*.SUP", "   Найдено накладных ",
                  streaming([&](TPacketKind, std::string_view invoice) {
                    return SupplyPacketFileName(P.LocalDir, P.AptekaID, SupplierSID, invoice);
                  },
                            [&](const std::string& f) { return ConvertSupply(f, SupplierSID); }),
                  commit, toTrash);

    if (P.doOtkaz)
      convertKind(SupplierSID, dir, dkRefusal, "*.NSP", "   Найдено отказов ",
                  [&](const std::string& f) { return ConvertOtkaz(f, SupplierSID); },
                  [&] {
                    // Named after the minute of conversion; a second refusal of
                    // the same minute gets a number rather than replacing the first.
                    const TOtkazPacketTarget t =
                        OtkazPacketTarget(*P.Doc, P.LocalDir, P.AptekaID, SupplierSID, OtkazTimePart(Now()));
                    if (!t.Waiting) save(t.File);
                  },
                  drop);

    if (P.doDic) {
      int loaded = convertKind(SupplierSID, dir, dkDic, "*.DIC", "   Найдено обновлений справочника ",
                               [&](const std::string& f) { return LoadDic(f, SupplierSID); }, [] {}, drop);
      if (loaded > 0) {
        int i = ValidateSupplier(SupplierSID);
        if (i >= 0) P.DicLastDT->SetValue(P.Suppliers->Name(i), DateTimeToStr(Now()));
      }
    }
  }
  // Sources of kinds this slot does not convert stay in the working folder.
  if (journal) FSourceDigests.Settle(*journal);
}

}  // namespace zv
