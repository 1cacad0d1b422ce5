#pragma once
// Handing one file of the working folder to a supplier, exactly once.
//
// A supplier takes its files as soon as they appear; once it has, nothing
// at its end shows that we ever sent them. So every send is recorded in the
// journal of handoffs step by step: the intent before the upload, "whole"
// once the temporary copy at the supplier's holds all our bytes, the outcome
// after the rename. A send cut off at any point is decided at the next run
// from the temporary name (still there: the rename did not happen) and the
// record (whole and gone: it did). A file whose send is recorded as done is
// never sent again, whatever the supplier has done with it since.
//
// A file of the same name the supplier has not taken (letter case ignored,
// as the far side may not tell case apart) is never replaced: ours waits in
// the working folder for a later run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

class TFtpWinInet;
class TJournal;

// Where files are handed over: a folder of an FTP server or a local folder.
class TPeerTarget {
public:
  virtual ~TPeerTarget() = default;
  // The target as the journal names it, ending with "/".
  virtual std::string Where() const = 0;
  struct TFile {
    std::string Name;
    std::optional<int64_t> Size;
  };
  // The file of that name, letter case ignored; raises when the target
  // cannot be listed (an error is never "the name is free").
  virtual std::optional<TFile> Find(const std::string& name) = 0;
  virtual void Store(const std::string& localFile, const std::string& tmp) = 0;
  // Renames without replacing anything.
  virtual void Rename(const std::string& tmp, const std::string& name) = 0;
  virtual void Remove(const std::string& name) = 0;
  // After a failure that may have cost the connection.
  virtual void Reconnect() {}
};

// A folder of an FTP server, through the slot's client.
class TFtpTarget final : public TPeerTarget {
public:
  TFtpTarget(TFtpWinInet& ftp, std::string dir);
  std::string Where() const override;
  std::optional<TFile> Find(const std::string& name) override;
  void Store(const std::string& localFile, const std::string& tmp) override;
  void Rename(const std::string& tmp, const std::string& name) override;
  void Remove(const std::string& name) override;
  void Reconnect() override;

private:
  void Enter();
  TFtpWinInet& FFtp;
  std::string FDir;
};

// A local folder (an external folder the supplier reads). `root` must
// exist: an unmounted share must not turn into a local folder that
// swallows the files; folders below it are made.
class TFolderTarget final : public TPeerTarget {
public:
  TFolderTarget(std::string root, std::string dir);
  std::string Where() const override { return FDir; }
  std::optional<TFile> Find(const std::string& name) override;
  void Store(const std::string& localFile, const std::string& tmp) override;
  void Rename(const std::string& tmp, const std::string& name) override;
  void Remove(const std::string& name) override;

private:
  std::string FRoot, FDir;  // FDir ends with "/"
};

enum class TSendResult { srSent, srSentBefore, srWaits };

// Sends the file `name` of `localDir` (a supplier's working folder) to
// `target` and files it away into `trashDir` once it is there. `slot`,
// `supplier` and `kind` name the document in the journal (none is kept
// without a run's journal). Raises on a failure; the file then stays.
TSendResult SendToPeer(TPeerTarget& target, const std::string& localDir, const std::string& name,
                       const std::string& trashDir, std::string_view slot, std::string_view supplier,
                       std::string_view kind);

}  // namespace zv
