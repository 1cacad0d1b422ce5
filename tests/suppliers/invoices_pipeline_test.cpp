// The invoice adapters in a whole slot run from a local supplier folder: the
// file is picked up by the adapter's mask, stored as .SUP, converted, saved
// into the mailbox under the invoice number and filed in Trash; a broken file
// goes to ERR, and the files after it still reach IN in the same run.
#include <gtest/gtest.h>

#include <functional>

#include "common/fileutil.h"
#include "invoices_fixture.h"
#include "support/e2e_setup.h"
#include "support/ftpserver.h"
#include "transport/ftp.h"
#include "suppliers/invoices/pharmcmnd.h"
#include "suppliers/invoices/uniko.h"
#include "suppliers/invoices/ural.h"

namespace zvtest {
namespace {

class InvoicePipelineTest : public InvoiceTest {
protected:
  // The same slot reading its invoices from the folder "in" of an FTP server.
  zv::TeSysParams FtpSlot(const std::string& supplierSid, const FtpServer& server) {
    zv::TeSysParams p = Slot(supplierSid);
    p.SourceType = zv::stFTP;
    p.ExtDir.clear();
    p.FtpHost = server.HostPort();
    p.FtpUser = server.Options().User;
    p.FtpPassword = server.Options().Password;
    p.FtpDir = "/";
    p.ftp = &ftp;
    return p;
  }

  zv::TFtpWinInet ftp;
};

using SlotRun = std::function<std::string(zv::TeSysParams&)>;
using Lines = std::vector<std::string>;
Lines Files(const std::string& dir) { return FilesIn(dir); }

// A text invoice of each format with the given number and one item line.
std::string UralInvoice(const std::string& number) {
  return Cp1251Lines({"Расходная накладная", number + ";15.03.2024;ООО Урал;Аптека;20;", "Код;Наименование",
                      "10234;Анальгин;Фармстандарт;Россия;10;12.50;14.30;10;14.30;A1024;01.01.2027"});
}
std::string PharmCmndInvoice(const std::string& number) {
  return Cp1251Lines({"PHC77\tООО ФармКоманда\t" + number + "\t18.03.2024\tАптека\t\t\t\tD05",
                      "5501\tНурофен\tРеккитт\tВеликобритания\t3\t215.40\t10"});
}

TEST_F(InvoicePipelineTest, EachAdapterDeliversItsPacketAndFilesTheSource) {
  const struct {
    const char* Name;
    SlotRun DoConvert;
    const char* Source;      // file at the supplier
    const char* Data;        // its content
    const char* Sid;
    const char* Department;  // number=supplier's code
    const char* Packet;      // name in IN
    const char* Expected;
  } cases[] = {
      {"Ural", zv::TdmExchangeBase::DoConvert<zv::TdmUral>, "7001.ahn", "ural_7001.ahn", "URAL01", "3=20",
       "000120003_URAL01_7001.SUP", "ural_7001.xml"},
      {"PharmCmnd", zv::TdmExchangeBase::DoConvert<zv::TdmPharmCmnd>, "123.NKL", "pharmcmnd_123.nkl",
       "PHC77", "4=D05", "000120003_PHC77_ФК-000123.SUP", "pharmcmnd_123.xml"},
      {"Uniko", zv::TdmExchangeBase::DoConvert<zv::TdmUniko>, "382-20.DBF", "uniko_382-20.dbf",
       "UNIKO1", "5=20", "000120003_UNIKO1_УН-5521.SUP", "uniko_382-20.xml"},
  };
  for (const auto& c : cases) {
    deps->Clear();
    deps->Add(c.Department);
    zv::TeSysParams slot = Slot(c.Sid);
    WriteFile(slot.ExtDir + "in/" + c.Source, Data(c.Data));
    WriteFile(slot.ExtDir + "in/broken." + zv::ExtractFileExt(c.Source).substr(1), "");
    WriteFile(slot.ExtDir + "in/other.txt", "not an invoice");

    EXPECT_EQ(c.DoConvert(slot), "") << c.Name << "\n" << Log();
    EXPECT_EQ(ReadFile(slot.LocalDir + "IN/" + c.Packet), Data(c.Expected)) << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.TrashDir + c.Source + ".SUP")) << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.ErrorDir + "broken." + zv::ExtractFileExt(c.Source).substr(1) + ".SUP"))
        << c.Name;
    EXPECT_TRUE(zv::FileExists(slot.ExtDir + "in/other.txt")) << c.Name;
    std::filesystem::remove_all(tmp / "mbox");
    std::filesystem::remove_all(tmp / "ext");
  }
}

}  // namespace
}  // namespace zvtest

namespace zvtest {
namespace {

// One file that cannot become a packet (an invoice number of 200 letters
// makes its name too long for any file system) goes to ERR; the files sorted
// after it reach IN in the same run, from a folder and from an FTP server.
TEST_F(InvoicePipelineTest, PoisonFileGoesToErrAndTheFilesAfterItReachIn) {
  std::string longNumber;
  for (int i = 0; i < 200; ++i) longNumber += "Я";
  const struct {
    const char* Name;
    SlotRun DoConvert;
    std::string (*Invoice)(const std::string&);
    const char* Ext;
  } formats[] = {
      {"Ural", zv::TdmExchangeBase::DoConvert<zv::TdmUral>, UralInvoice, ".ahn"},
      {"PharmCmnd", zv::TdmExchangeBase::DoConvert<zv::TdmPharmCmnd>, PharmCmndInvoice, ".NKL"},
  };
  for (const auto& f : formats) {
    for (bool overFtp : {false, true}) {
      SCOPED_TRACE(std::string(f.Name) + (overFtp ? " over FTP" : " from a folder"));
      std::filesystem::remove_all(tmp / "mbox");
      std::filesystem::remove_all(tmp / "ext");
      std::filesystem::remove_all(tmp / "work");
      std::unique_ptr<FtpServer> server;
      zv::TeSysParams slot = Slot("S1");
      std::string source = slot.ExtDir + "in/";
      if (overFtp) {
        zv::ForceDirEx(tmp / "ftp/in");
        server = std::make_unique<FtpServer>(tmp / "ftp");
        slot = FtpSlot("S1", *server);
        source = tmp / "ftp/in/";
      }
      WriteFile(source + "a" + f.Ext, f.Invoice("101"));
      WriteFile(source + "b" + f.Ext, f.Invoice(longNumber));
      WriteFile(source + "c" + f.Ext, f.Invoice("102"));

      EXPECT_EQ(f.DoConvert(slot), "") << Log();

      Lines in = Files(slot.LocalDir + "IN/");
      EXPECT_EQ(in.size(), 2u);
      EXPECT_TRUE(zv::FileExists(slot.ErrorDir + "b" + f.Ext + ".SUP"));
      EXPECT_TRUE(zv::FileExists(slot.TrashDir + "a" + f.Ext + ".SUP"));
      EXPECT_TRUE(zv::FileExists(slot.TrashDir + "c" + f.Ext + ".SUP"));
      EXPECT_EQ(Files(source), Lines{});
      EXPECT_EQ(Files(tmp / "work/S1"), Lines{});
      EXPECT_NE(Log().find("файл b" + std::string(f.Ext) + ".SUP не обработан : Имя файла пакета длиннее допустимого"),
                std::string::npos);
      ftp.Disconnect();
    }
  }
}

// A source name that fits the supplier's folder but not with the local
// extension added is shortened to fit, keeping that extension; two such
// names that differ only at their end stay apart.
TEST_F(InvoicePipelineTest, LongSourceNamesAreShortenedToFitAndStayApart) {
  zv::TeSysParams slot = Slot("S1");
  const std::string stem(247, 'x');
  WriteFile(slot.ExtDir + "in/" + stem + "1.ahn", UralInvoice("101"));  // 252 bytes
  WriteFile(slot.ExtDir + "in/" + stem + "2.ahn", UralInvoice("102"));
  WriteFile(slot.ExtDir + "in/z.ahn", UralInvoice("103"));

  EXPECT_EQ(zv::TdmExchangeBase::DoConvert<zv::TdmUral>(slot), "") << Log();

  EXPECT_EQ(Files(slot.LocalDir + "IN/"),
            (Lines{"000120003_S1_101.SUP", "000120003_S1_102.SUP", "000120003_S1_103.SUP"}));
  EXPECT_EQ(Files(slot.ExtDir + "in/"), Lines{});
  Lines trash = Files(slot.TrashDir);
  ASSERT_EQ(trash.size(), 3u);
  for (const std::string& name : trash) {
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".SUP")) << name;
  }
  EXPECT_NE(trash[0], trash[1]);
  EXPECT_TRUE(trash[0].starts_with(stem.substr(0, 200))) << trash[0];
}

}  // namespace
}  // namespace zvtest
