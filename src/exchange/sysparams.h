#pragma once
// The parameter record of one supplier slot, the fixed slot table and the
// small helpers of the records.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/strlist.h"

namespace pugi {
class xml_document;
}

namespace zv {

class TFtpWinInet;
class TIniFile;

// Kind of source of a slot.
enum TSourceType { stDir = 0, stFTP = 1, stAPI = 2 };

// --- Slot table -------------------------------------------------------------------
inline constexpr int eSysCount = 8;
inline constexpr int eSys_pcApteka = 0;
inline constexpr int eSys_eApteka = 1;
inline constexpr int eSys_ural = 2;
inline constexpr int eSys_FarmCentr = 3;
inline constexpr int eSys_PharmCmnd = 4;
inline constexpr int eSys_Uniko = 5;
inline constexpr int eSys_LekKupi = 6;
inline constexpr int eSys_PharmZakaz = 7;
// Slot names: prefixes of the slot's configuration sections and the values
// of the command-line switch TYPE.
inline constexpr std::array<std::string_view, eSysCount> eSysNames = {
    "pcApteka", "eApteka", "ural", "FarmCentr", "PharmCmnd", "Юнико", "LEKKUPI.RU", "ФармЗаказ",
};

// --- Other constants --------------------------------------------------------------
inline constexpr int cOldDays = 30;  // days that processed files stay in Trash
inline constexpr int16_t cNoCodeType = -32768;
// The two values of the argument of ConvertOtkazList.
inline constexpr bool CAutoRefuswOrder = true;
inline constexpr bool CRefuswOrder = false;

using TStringListPtr = std::shared_ptr<TStringList>;

// Everything one supplier slot needs. A copy shares the nine lists, the
// document and the FTP client with the original (an adapter works on a copy
// and hands it back); texts and plain values are copied.
struct TeSysParams {
  std::string Name;
  bool Enabled = false;
  int32_t PredId = 0;
  std::string AptekaID;  // 9 characters: PRED_ID * 10000 + NODE_ID, zero-padded
  bool isOffice = false;
  int16_t MBoxId = 0;    // 0: not configured; negative: FTP credentials come from Source
  std::string Source;    // raw value of "Источник", fields separated by "#"
  TSourceType SourceType = stDir;
  std::string url;
  std::string Token;
  std::string FtpHost;
  std::string FtpUser;
  std::string FtpPassword;  // as stored; the adapter's copy holds the decoded one
  std::string FtpDir;
  std::string ExtDir;
  bool doOrder = false;
  bool doSupply = false;
  bool doPrice = false;
  bool doOtkaz = false;
  bool doDic = false;
  bool doStatus = false;
  std::string OrderDir;
  std::string SupplyDir;
  std::string PriceDir;
  std::string OtkazDir;
  std::string DicDir;
  std::string StatusDir;
  int32_t DicInt = 0;       // hours between dictionary loads
  std::string LocalDir;     // exchange mailbox folder, with a trailing "/"
  std::string TmpDir;       // slot working folder, with a trailing "/"
  std::string TrashDir;
  std::string ErrorDir;
  pugi::xml_document* Doc = nullptr;  // the process's one document, not owned
  // The streamed packet of the document being converted, set by the pipeline
  // for price lists and supplies; not owned.
  class TPacketOut* Packet = nullptr;
  TFtpWinInet* ftp = nullptr;         // the process's one FTP client, not owned
  TStringListPtr Suppliers;      // folder at the source = supplier identifier; sorted, no duplicates
  TStringListPtr Deps;           // department number = supplier's department code
  TStringListPtr PriceLastDT;    // supplier name = date-time
  TStringListPtr StatusLastDT;
  // Status rows not yet written: "<supplier>#<row id>" = "<export time>#<failed runs>".
  TStringListPtr StatusRetry;
  TStringListPtr DicLastDT;
  TStringListPtr AutoOrderList;
  TStringListPtr OrderList;
  // Writes at once what the slot's peer now holds (its token, the orders it
  // took), before anything further can be lost; set by the run loop.
  std::function<void(const TeSysParams&)> KeepPeerState;
  // Writes at once how far the status export of supplier `key` got (its time
  // and its rows waiting for another try), as soon as its files wait in the
  // working folder: a kill later in the slot must neither lose them nor
  // have the next run send them again; set by the run loop.
  std::function<void(const TeSysParams&, const std::string& key)> KeepStatusState;
  // Runs on which a status row that could not be written is tried before it
  // is given up.
  int32_t StatusRetryRuns = 10;
  bool UseExtCodeInFileMask = false;
  // Explicit TLS of the slot's own FTP connection (eApteka): a CA file for a
  // private certificate, certificate verification, protected data connections.
  std::string TlsCaFile;
  bool TlsVerify = true;
  bool TlsProtectData = true;
  int32_t plInterval = 0;   // price-list interval in hours
  int32_t HttpTimeoutSec = 600;  // API slot: the longest a request may take
};

using TAParams = std::array<TeSysParams, eSysCount>;

// Names every slot from the slot table, switches it off, creates its nine
// empty lists and hands it the shared document and FTP client; every other
// field is reset to the value of a fresh record.
void InitSysParams(TAParams& vAParams, pugi::xml_document* vDoc, TFtpWinInet* vftp);
// Releases the nine lists of every slot (copies still holding them keep
// them alive); the document and the FTP client are left alone.
void FreeSysParams(TAParams& vAParams);

// Deletes every key of the section, keeping the section; a missing section
// is no error.
void ClearIniSection(TIniFile& ini, std::string_view sectionName);

// Puts a blank between every two adjacent `ch`, so that a word extractor
// that merges runs of delimiters keeps empty fields in their place
// (";;;" becomes "; ; ;").
std::string PrepareExtractString(std::string_view s, char32_t ch);

// A stored date of a slot's run state that does not read as a date.
struct TStoredDate {
  std::string Section;  // the configuration section, "eApteka_ДатаВыгрузкиСтатусов"
  std::string Key;
  std::string Value;
  // "[<Section>] <Key>=<Value>", as the operator finds it in the file.
  std::string Text() const { return "[" + Section + "] " + Key + "=" + Value; }
};
// Every stored date of the slot's price-list, status and dictionary times
// that does not read (an empty one counts as missing, not as unreadable).
std::vector<TStoredDate> UnreadableStoredDates(const TeSysParams& p);

}  // namespace zv
