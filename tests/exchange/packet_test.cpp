/*
 * Fills packets through the TPacketOut interface and checks them byte for byte. One builder drives
 * two writers: TPacketTree fills a pugi document that SaveXmlDoc then writes, and TPacketStream
 * writes to a temporary file that Commit renames into place. Each result must match a reference
 * file in the data folder, and the two writers must match each other. Further tests pin value and
 * file-name formats, how saves replace and fail, and the journal handoff that Commit records. The
 * last part reads order packets in several encodings and checks that pooled XML pages give the
 * same output.
 */
#include "exchange/packet.h"
#include "exchange/packet_out.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/contenthash.h"
#include "common/errors.h"
#include "common/formats.h"
#include "common/text.h"
#include "exchange/handoff.h"
#include "exchange/journal.h"
#include "support/tempdir.h"
#include "support/test_journal.h"

namespace {

using namespace zv;

// Reference packets are looked up by the file name the packet gets, so each data file must carry
// exactly the name the packet file-name functions produce, e.g. 000120003_7001.PLT.
const std::string kDataDir = std::string(ZV_SOURCE_DIR) + "/tests/exchange/data/";
constexpr const char* kApteka = "000120003";
constexpr const char* kSupplier = "7001";

std::string Expected(const std::string& name) { return zvtest::ReadFile(kDataDir + name); }

// Only zv::Exception is caught and turned into its message. Any other exception still propagates,
// and a call that returns normally gives "no error", which no expected message contains.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// The process's one document, left with an earlier packet in it.
std::unique_ptr<pugi::xml_document> UsedDocument() {
  // The leftover OTKAZ element must not reach any saved packet. Each saved case starts from this
  // document, so the byte comparison also checks that starting a packet clears whatever the
  // document held.
  auto doc = xmlDocCreateRoot("PACKET", "WIN1251");
  StartOtkaz(*doc, "1", "old", "old").append_child("ITEM").text().set("leftover");
  return doc;
}

// --- Packets as the adapters build them -------------------------------------------------

// Each packet is written through TPacketOut, so the document object and the
// streamed file can be held to the same bytes.
void BuildSupply(TPacketOut& out) {
  // The supply covers XML escapes (<, &, quotes), an empty optional text, a NUL inside a value,
  // blanks at both ends, characters Windows-1251 lacks (Ω, €) and attribute values with quotes.
  // The two writers must agree on each of these.
  StartSupply(out, "12/45", kSupplier);
  out.Text("INVOICE_NUM", "12/45");
  out.Text("INVOICE_DATE", PacketDate(EncodeDate(2024, 3, 1)));
  out.Text("DEP_ID", PacketInt(3));
  out.Text("COMMENT", "Заказ <срочный> & \"оплачен\"");
  out.TextIfAny("INET_SYSTEM", "");
  out.Open("ITEMS");

  out.Open("ITEM");
  out.Text("CODE", "A-100");
  out.Text("NAME", "Омега-3 Ω-форте №20 €");
  out.Text("VENDOR", "Bayer");
  out.Text("COUNTRY", "Германия");
  out.Text("QTTY", PacketInt(10));
  out.Text("VPRICE", PacketFloat(1234.5));
  out.Text("SPRICE", PacketFloat(99.99));
  out.Text("NDS", PacketFloat(10));
  out.Text("SNDSSUM", PacketFloat(123.45));
  // The text ends at the NUL, in the document object and in the stream alike.
  out.Text("SERIA", std::string("AB123\0hidden", 12));
  out.Text("VALID_DATE", PacketDate(EncodeDate(2026, 3, 1)));
  out.TextIfAny("GTD", "");
  out.Text("SERT_NUM", " Ср.д  Орг. ");
  out.Text("VENDORBARCODE", "4600000000017");
  out.Text("HAS_TAGS", "1");
  out.Text("GTIN", "04600000000017");
  out.Open("TAGS");
  out.Open("TAG");
  out.Attr("SGTIN", "046000000000171ABCDEFGHIJKL");
  out.Attr("FULL_TAG", "0104600000000017211ABCDEFGHIJKL[91]EE06\"<x>");
  // These three Close calls end TAG, TAGS and the first ITEM, in that order. ITEMS stays open for
  // the second item.
  out.Close();
  out.Close();
  out.Close();

  out.Open("ITEM");
  out.Text("CODE", "B-7");
  out.Text("NAME", "Бинт 5м×10см");
  out.Text("QTTY", PacketInt(2));
  out.Text("VPRICE", PacketFloat(0.5));
  out.Close();
  // This Close ends ITEMS. The packet's outer elements are left to Commit or SaveXmlDoc, and both
  // writers must finish them the same way.
  out.Close();
}

void BuildPrice(TPacketOut& out) {
  StartPriceList(out, kSupplier, PacketDateTime(EncodeDateTime(2023, 9, 13, 9, 5, 7)), kSupplier);
  out.Open("ITEM");
  out.Text("CODE", "100");
  out.Text("NAME", "Анальгин таб. 500мг №10");
  out.Text("QTTY", PacketInt(25));
  out.Text("VALID_DATE", PacketDate(EncodeDate(2025, 12, 1)));
  out.Text("FRESH", "0");
  out.Open("PRICES");
  // Price columns are elements named in Cyrillic, so element names, not only texts, go through the
  // encoding.
  out.Text("Основная", PacketFloat(45.1));
  out.Text("Акция", PacketFloat(40));
  out.Close();
  out.Close();

  out.Open("ITEM");
  out.Text("CODE", "101");
  // Letters of Windows-1251 beside А..я (Ё, Ђ, Ў of U+0400..U+040F, ё, ў, №)
  // and one of that range it lacks (Ѝ), which becomes a character reference.
  out.Text("NAME", "Ёлка ёж №7 Ўсь ў Ђ Ѝ");
  // An empty COMMENT and an empty PRICES element are the empty-value cases of the price list.
  out.Text("COMMENT", "");
  out.Open("PRICES");
  out.Close();
  out.Close();
}

void BuildOtkaz(TPacketOut& out) {
  // The refusals packet is started with Begin directly rather than through a Start helper, with
  // the pharmacy as recipient.
  out.Begin(TPacketKind::pkOtkaz, "555", kSupplier, kApteka);
  out.Open("ITEM");
  out.Text("ORDER_ID", "555");
  out.Text("EXT_CODE", "A-100");
  out.Text("QTTY", PacketInt(3));
  out.Text("PRICE", PacketFloat(12.3));
  out.Close();
}

// One packet kind under test: a label for the trace, the builder that fills it and the rule that
// derives its full path from the mailbox folder.
struct PacketCase {
  const char* kind;
  std::function<void(TPacketOut&)> build;
  std::function<std::string(const std::string& localDir)> fileName;
};

const PacketCase kPackets[] = {
    {"supply", BuildSupply,
     [](const std::string& dir) { return SupplyPacketFileName(dir, kApteka, kSupplier, "12/45"); }},
    {"price", BuildPrice,
     [](const std::string& dir) { return PricePacketFileName(dir, kApteka, kSupplier); }},
    {"refusals", BuildOtkaz,
     [](const std::string& dir) { return OtkazPacketFileName(dir, kApteka, kSupplier, "555"); }},
};

// Every packet comes out the same whether it is kept as the document object
// and saved, or streamed into its file.
TEST(Packet, WrittenByteForByteAsExpected) {
  // Each kind is written both ways into a fresh mailbox. Both outputs are held to the one
  // reference file, which makes the writers equal to each other too.
  for (const PacketCase& c : kPackets) {
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (streamed ? " streamed" : " saved"));
      zvtest::TempDir mailbox;
      std::filesystem::create_directory(mailbox / "IN");
      const std::string fileName = c.fileName(mailbox.Path());
      if (streamed) {
        // The naming callback ignores the kind and the second argument and always returns the
        // fixed path. Commit must report that same path back.
        TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
        c.build(out);
        EXPECT_EQ(out.Commit(), fileName);
      } else {
        auto doc = UsedDocument();
        TPacketTree out(*doc);
        c.build(out);
        SaveXmlDoc(*doc, fileName);
      }
      EXPECT_EQ(zvtest::ReadFile(fileName), Expected(std::filesystem::path(fileName).filename()));
      // Exactly one entry in IN means neither writer left a temporary file beside the packet.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mailbox / "IN"),
                              std::filesystem::directory_iterator()),
                1)
          << "only the packet itself stays";
    }
  }
}

// A price list with one item built by `build`, streamed or saved from the document object.
std::string PriceBytes(bool streamed, const std::function<void(TPacketOut&)>& build) {
  // Each call uses its own temporary mailbox, so results of separate calls can be compared freely.
  // The saved path again starts from the used document.
  zvtest::TempDir mailbox;
  std::filesystem::create_directory(mailbox / "IN");
  const std::string fileName = PricePacketFileName(mailbox.Path(), kApteka, kSupplier);
  auto fill = [&](TPacketOut& out) {
    StartPriceList(out, kSupplier, "01.02.2024", kSupplier);
    build(out);
  };
  if (streamed) {
    TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
    fill(out);
    out.Commit();
  } else {
    auto doc = UsedDocument();
    TPacketTree out(*doc);
    fill(out);
    SaveXmlDoc(*doc, fileName);
  }
  return zvtest::ReadFile(fileName);
}

// Texts given as the bytes of a DOS or Windows table, and elements prepared
// once, come out as the same texts converted to UTF-8 and written by name:
// every byte of both code pages, escapes, what Windows-1251 lacks, a NUL
// ending the text, blanks, empty texts.
TEST(Packet, CodePageBytesAndPreparedElementsGiveTheTextsBytes) {
  // Samples: empty, a blank, escapes, control characters, NULs in the middle and at the start (the
  // text ends at the NUL), a spread of high bytes, then every byte 1..255 alone and all of them as
  // one string.
  std::vector<std::string> samples = {"", " ", "A&B<C>\"'", "\r\n\t", std::string("ab\0cd", 5),
                                      std::string("\0hidden", 7), "\x80\xa0\xe1\xf0\xb0\xdb\xf9\xfb\xfe\xff"};
  std::string all;
  for (int b = 1; b < 256; ++b) {
    samples.push_back(std::string(1, static_cast<char>(b)));
    all += static_cast<char>(b);
  }
  samples.push_back(all);
  // For each code page, byName decodes the bytes to UTF-8 itself before calling Text. The prepared
  // variant passes the raw bytes and the code page to CodePageText, and both must give identical
  // files.
  for (const TDbfCodePage cp : {TDbfCodePage::Oem866, TDbfCodePage::Ansi1251}) {
    auto decoded = [&](const std::string& bytes) {
      return cp == TDbfCodePage::Oem866 ? Cp866ToUtf8(bytes) : Cp1251ToUtf8(bytes);
    };
    auto byName = [&](TPacketOut& out) {
      out.Open("ITEM");
      for (const std::string& bytes : samples) out.Text("NAME", decoded(bytes));
      out.Text("Основная", "85,5");
      out.TextIfAny("FRESH", "");
      out.Open("PRICES");
      out.Text("Основная", decoded("\x80"));
      out.Close();
      out.Close();
    };
    // The elements are built once and reused by both writers and by every sample, so a prepared
    // element must hold no state from an earlier write.
    const TPacketElement item("ITEM"), name("NAME"), main("Основная"), fresh("FRESH"), prices("PRICES");
    auto prepared = [&](TPacketOut& out) {
      out.Open(item);
      for (const std::string& bytes : samples) out.CodePageText(name, bytes, cp);
      out.Text(main, "85,5");
      out.TextIfAny(fresh, "");
      out.Open(prices);
      out.CodePageText(main, "\x80", cp);
      out.Close();
      out.Close();
    };
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(cp == TDbfCodePage::Oem866 ? "DOS" : "Windows") + (streamed ? " streamed" : " saved"));
      // Prepared and by-name calls are first compared within the same writer.
      EXPECT_EQ(PriceBytes(streamed, prepared), PriceBytes(streamed, byName));
    }
    // Then across writers: streamed prepared calls against the saved by-name document. Together
    // with the line above, this ties all four variants together.
    EXPECT_EQ(PriceBytes(true, prepared), PriceBytes(false, byName));
  }
}

TEST(Packet, WrittenPacketReadsBackUnchanged) {
  // COMMENT is added straight through pugi after building, so CR LF and a tab inside a text are
  // checked on the way back in as well.
  auto doc = UsedDocument();
  TPacketTree tree(*doc);
  BuildSupply(tree);
  pugi::xml_node item = doc->document_element().child("SUPPLY").child("ITEMS").child("ITEM");
  item.append_child("COMMENT").text().set("строка 1\r\nстрока 2\tконец");
  const std::string bytes = XmlDocToBytes(*doc);

  pugi::xml_document back;
  LoadXmlDocFromBytes(back, bytes, "supply");
  const TPacketHeader h = ReadPacketHeader(back);
  EXPECT_EQ(h.Type, "12");
  EXPECT_EQ(h.Id, "12/45");
  EXPECT_EQ(h.Name, "Электронная накладная");
  EXPECT_EQ(h.From, kSupplier);
  // StartSupply was given no recipient, so TO reads back empty.
  EXPECT_EQ(h.To, "");
  pugi::xml_node backItem = back.document_element().child("SUPPLY").child("ITEMS").child("ITEM");
  EXPECT_STREQ(backItem.child_value("NAME"), "Омега-3 Ω-форте №20 €");
  EXPECT_STREQ(backItem.child_value("COMMENT"), "строка 1\r\nстрока 2\tконец");
  EXPECT_STREQ(backItem.child("TAGS").child("TAG").attribute("FULL_TAG").value(),
               "0104600000000017211ABCDEFGHIJKL[91]EE06\"<x>");
  // Written again, the loaded packet gives the same bytes.
  EXPECT_EQ(XmlDocToBytes(back), bytes);
}

TEST(Packet, PrepareDocLeavesDeclarationAndEmptyRoot) {
  auto doc = UsedDocument();
  // PrepareDoc drops all earlier content but keeps the declaration, and returns the PACKET root
  // for the next packet.
  const pugi::xml_node root = PrepareDoc(*doc);
  EXPECT_STREQ(root.name(), "PACKET");
  EXPECT_EQ(XmlDocToBytes(*doc), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET/>\r\n");
}

TEST(Packet, DocumentEncodingAndLayout) {
  // In Windows-1251, Я and д become one byte each, and Ω, which that code page lacks, becomes a
  // character reference. UTF8 writes all three as they are. The compact format drops the line
  // breaks and indentation but keeps the declaration.
  const struct {
    const char* codePage;
    TXmlFormat format;
    std::string bytes;
  } cases[] = {
      {"WIN1251", TXmlFormat::xfReadable,
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<R>\r\n  <A>\xDF\xE4&#937;</A>\r\n</R>\r\n"},
      {"UTF8", TXmlFormat::xfReadable,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<R>\r\n  <A>ЯдΩ</A>\r\n</R>\r\n"},
      {"WIN1251", TXmlFormat::xfCompact,
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><R><A>\xDF\xE4&#937;</A></R>"},
  };
  for (const auto& c : cases) {
    auto doc = xmlDocCreateRoot("R", c.codePage);
    AddTextElem(doc->document_element(), "A", "ЯдΩ");
    EXPECT_EQ(XmlDocToBytes(*doc, c.format), c.bytes) << c.codePage;
  }
}

// Decimals use a comma and drop a zero fraction (10 gives "10"). 0.1+0.2 must print "0,3", with no
// binary tail. A missing date is empty, the hour has no leading zero ("9:05:07"), and a value at
// midnight prints as a date alone.
TEST(Packet, ValueForms) {
  const struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {PacketFloat(1234.5), "1234,5"},
      {PacketFloat(10), "10"},
      {PacketFloat(0.1 + 0.2), "0,3"},
      {PacketInt(10), "10"},
      {PacketDate(EncodeDate(2024, 3, 1)), "01.03.2024"},
      {PacketDate(std::nullopt), ""},
      {PacketDateTime(EncodeDateTime(2023, 9, 13, 9, 5, 7)), "13.09.2023 9:05:07"},
      {PacketDateTime(EncodeDate(2023, 9, 13)), "13.09.2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// IN/ is appended whether or not the folder ends in a slash. Characters not allowed in Windows
// file names, and the slash, are dropped from the id part, so "12/45" gives "1245". Cyrillic and №
// stay. OtkazTimePart gives ddmmyyyyhhmm and drops seconds: 01.03.2024 9:05:59 gives 010320240905.
TEST(Packet, FileNames) {
  const struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {PricePacketFileName("/mb/", kApteka, kSupplier), "/mb/IN/000120003_7001.PLT"},
      {SupplyPacketFileName("/mb/", kApteka, kSupplier, "12/45"), "/mb/IN/000120003_7001_1245.SUP"},
      {SupplyPacketFileName("/mb", kApteka, kSupplier, "A:B*C?\"<>|\\"), "/mb/IN/000120003_7001_ABC.SUP"},
      {SupplyPacketFileName("/mb/", kApteka, "Юнико", "№ 5"), "/mb/IN/000120003_Юнико_№ 5.SUP"},
      {OtkazPacketFileName("/mb/", kApteka, kSupplier, OtkazTimePart(EncodeDateTime(2024, 3, 1, 9, 5, 59))),
       "/mb/IN/000120003_7001_010320240905.NSP"},
      {OtkazPacketFileName("/mb/", kApteka, kSupplier, "../55"), "/mb/IN/000120003_7001_..55.NSP"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The target here is outside IN: SaveXmlDoc writes to any given path. It must overwrite the
// earlier file and leave no .tmp beside it.
TEST(Packet, SavingReplacesAnEarlierPacket) {
  zvtest::TempDir mailbox;
  const std::string fileName = mailbox / "000120003_7001.PLT";
  zvtest::WriteFile(fileName, "earlier price list");
  auto doc = UsedDocument();
  TPacketTree tree(*doc);
  BuildPrice(tree);
  SaveXmlDoc(*doc, fileName);
  EXPECT_EQ(zvtest::ReadFile(fileName), Expected("000120003_7001.PLT"));
  EXPECT_FALSE(std::filesystem::exists(fileName + ".tmp"));
}

// IN is never created, so the save fails. The error names the full path, and the mailbox stays
// empty: no folder or partial file is made.
TEST(Packet, SavingIntoAMissingFolderFails) {
  zvtest::TempDir mailbox;
  const std::string fileName = PricePacketFileName(mailbox.Path(), kApteka, kSupplier);
  auto doc = UsedDocument();
  const std::string message = MessageOf([&] { SaveXmlDoc(*doc, fileName); });
  EXPECT_NE(message.find("Ошибка записи файла " + fileName), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::is_empty(mailbox.Path()));
}

// Building into a stream whose folder is missing raises nothing. Only Commit fails, and it leaves
// the mailbox empty.
TEST(Packet, StreamingIntoAMissingFolderFailsAtCommitAndLeavesNothing) {
  zvtest::TempDir mailbox;
  const std::string fileName = PricePacketFileName(mailbox.Path(), kApteka, kSupplier);
  TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
  BuildPrice(out);  // the adapter's work goes on; the failure is the slot's, reported once
  const std::string message = MessageOf([&] { out.Commit(); });
  EXPECT_NE(message.find("Ошибка записи файла " + fileName), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::is_empty(mailbox.Path()));
}

// A packet larger than the stream's buffer: while it is written only its
// temporary name exists, an unfinished one leaves nothing behind, and a
// finished one has the document object's bytes.
TEST(Packet, LargeStreamedPacketIsWholeOrAbsent) {
  zvtest::TempDir mailbox;
  std::filesystem::create_directory(mailbox / "IN");
  const std::string fileName = PricePacketFileName(mailbox.Path(), kApteka, kSupplier);
  auto fill = [](TPacketOut& out, int items) {
    StartPriceList(out, kSupplier, "13.09.2023", kSupplier);
    for (int i = 0; i < items; ++i) {
      out.Open("ITEM");
      out.Text("CODE", std::to_string(i));
      out.Text("NAME", "Анальгин <таб.> №" + std::to_string(i) + " Ω");
      out.Open("PRICES");
      out.Text("Основная", PacketFloat(i / 4.0));
      out.Close();
      out.Close();
    }
  };
  // 30000 items push the temporary file past 1 MiB, as checked below, so the packet cannot sit in
  // one buffer.
  constexpr int kItems = 30000;
  {
    TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
    fill(out, kItems);
    // Before Commit only the .tmp name exists. A reader of IN never sees a packet under its final
    // name while it is still growing.
    EXPECT_FALSE(std::filesystem::exists(fileName));
    EXPECT_GT(std::filesystem::file_size(fileName + ".tmp"), 1u << 20);
  }
  // The first stream is destroyed without Commit, and its temporary file must be gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(mailbox / "IN")) << "an unfinished packet leaves nothing";

  TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
  fill(out, kItems);
  // Items counts the ITEM elements written, here one per loop pass.
  EXPECT_EQ(out.Items(), kItems);
  out.Commit();
  pugi::xml_document doc;
  TPacketTree tree(doc);
  fill(tree, kItems);
  // A finished stream must equal the document object's serialization in the default format.
  EXPECT_EQ(zvtest::ReadFile(fileName), XmlDocToBytes(doc));
  EXPECT_FALSE(std::filesystem::exists(fileName + ".tmp"));
}

// The rename into IN is recorded with the packet's size and digest, whether
// the packet was digested as it was written (a small one) or read back while
// it was flushed (a large one).
TEST(Packet, TheHandoffIntoInCarriesThePacketsDigest) {
  zvtest::TempDir mailbox;
  std::filesystem::create_directory(mailbox / "IN");
  zvtest::TestJournal journal(mailbox / "journal.db");
  const std::string fileName = PricePacketFileName(mailbox.Path(), kApteka, kSupplier);
  // Three items stay within the stream's buffer; 80000 give more than 4 MiB, so the second round
  // takes the path where the file is read back while it is flushed. Each round records its own
  // document, so LastHandoff sees only that round's rename.
  for (const int items : {3, 80000}) {
    SCOPED_TRACE(items);
    const int64_t doc = journal.Document("test", kSupplier, dkPrice, "p" + std::to_string(items), 1, "h", "получен");
    {
      // The scope ties the stream's Commit to this journal document and ends before the file is
      // read back.
      TCurrentDocumentScope current("test", doc);
      TPacketStream out([&](TPacketKind, std::string_view) { return fileName; });
      StartPriceList(out, kSupplier, "13.09.2023", kSupplier);
      for (int i = 0; i < items; ++i) {
        out.Open("ITEM");
        out.Text("NAME", "Анальгин №" + std::to_string(i));
        out.Close();
      }
      out.Commit();
    }
    const std::string bytes = zvtest::ReadFile(fileName);
    if (items > 3) {
      EXPECT_GT(bytes.size(), 4u << 20);
    }
    const auto handed = journal.LastHandoff(doc, hkInbox);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->State, hsDone);
    EXPECT_EQ(handed->Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(handed->Hash, ContentHash(bytes));
  }
}

// --- Reading ---------------------------------------------------------------------------------

const char* const kOrderXml =
    "<PACKET TYPE=\"20\" FROM=\"000120003\" TO=\"7001\">\n"
    " <ORDER>\n"
    "  <ORDER_ID>55</ORDER_ID>\n"
    "  <ORDERDATE>13.09.2023 9:05:07</ORDERDATE>\n"
    "  <CLIENT_ID>000030012</CLIENT_ID>\n"
    "  <DEP_ID>2</DEP_ID>\n"
    "  <ITEMS>\n"
    "   <ITEM><CODE>A-1</CODE><QTTY>3</QTTY><PRICE>12,5</PRICE></ITEM>\n"
    "   <LINE><CODE>Б-2</CODE><QTTY>1</QTTY><XCODE/></LINE>\n"
    "   <ITEM><CODE>C-3</CODE><XCODE>off-9</XCODE></ITEM>\n"
    "  </ITEMS>\n"
    " </ORDER>\n"
    "</PACKET>\n";

// Line elements are taken whatever their name (LINE counts like ITEM). A missing PRICE reads as
// empty. XCode tells absent (no value) from an empty element (an empty string).
TEST(OrderPacket, ReadsHeaderAndLinesWhateverTheirName) {
  pugi::xml_document doc;
  LoadXmlDocFromBytes(doc, kOrderXml, "order");
  const TOrderPacket p = ReadOrderPacket(doc);
  EXPECT_EQ(p.From, "000120003");
  EXPECT_EQ(p.To, "7001");
  EXPECT_EQ(p.OrderId, "55");
  EXPECT_EQ(p.OrderDate, "13.09.2023 9:05:07");
  EXPECT_EQ(p.ClientId, "000030012");
  EXPECT_EQ(p.DepId, "2");
  ASSERT_EQ(p.Items.size(), 3u);
  EXPECT_EQ(p.Items[0].Code, "A-1");
  EXPECT_EQ(p.Items[0].Qtty, "3");
  EXPECT_EQ(p.Items[0].Price, "12,5");
  EXPECT_FALSE(p.Items[0].XCode.has_value());
  EXPECT_EQ(p.Items[1].Code, "Б-2");
  EXPECT_EQ(p.Items[1].Price, "");
  EXPECT_EQ(p.Items[1].XCode, "");
  EXPECT_EQ(p.Items[2].XCode, "off-9");
}

// A missing ORDER or ITEMS element raises an error that names it. ITEMS is required even when the
// ORDER has an id.
TEST(OrderPacket, MissingRequiredElementNamesIt) {
  const struct {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<PACKET FROM=\"1\"><ORDERS/></PACKET>", "Не найден узел ORDER"},
      {"<PACKET><ORDER><ORDER_ID>5</ORDER_ID></ORDER></PACKET>", "Не найден узел ITEMS"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    LoadXmlDocFromBytes(doc, c.xml, "order");
    EXPECT_EQ(MessageOf([&] { ReadOrderPacket(doc); }), c.message);
  }
}

// Declared Windows-1251 in either letter case, UTF-8 with or without a byte-order mark, and
// undeclared text in either encoding must all give the same UTF-8 values.
TEST(OrderPacket, AnyDeclaredEncodingIsReadAsUtf8) {
  const std::string body = "<PACKET FROM=\"Аптека №1\"><ORDER><ITEMS><I><CODE>Ёж</CODE></I></ITEMS></ORDER></PACKET>";
  const auto decl = [](const char* enc) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>\r\n";
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"windows-1251", decl("windows-1251") + Utf8ToCp1251(body)},
      {"WINDOWS-1251 upper case", decl("WINDOWS-1251") + Utf8ToCp1251(body)},
      {"utf-8", decl("utf-8") + body},
      {"UTF-8 mark", "\xEF\xBB\xBF" + decl("utf-8") + body},
      {"no declaration, UTF-8", body},
      {"no declaration, Windows-1251", Utf8ToCp1251(body)},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    LoadXmlDocFromBytes(doc, c.bytes, c.what);
    const TOrderPacket p = ReadOrderPacket(doc);
    EXPECT_EQ(p.From, "Аптека №1") << c.what;
    ASSERT_EQ(p.Items.size(), 1u) << c.what;
    EXPECT_EQ(p.Items[0].Code, "Ёж") << c.what;
  }
  // Encodings without a built-in table go through the system converter.
  pugi::xml_document doc;
  LoadXmlDocFromBytes(doc, decl("koi8-r") + "<PACKET FROM=\"\xE1\xD0\xD4\xC5\xCB\xC1\"/>", "koi8-r");
  EXPECT_EQ(ReadPacketHeader(doc).From, "Аптека");
}

TEST(OrderPacket, LoadsFromFileWithUtf16Mark) {
  zvtest::TempDir dir;
  const std::string path = dir / "7001_000120003_55.ORD";
  std::string utf16 = "\xFF\xFE";
  // The UTF-16LE file is built by writing each code point as its low byte then its high byte. That
  // holds only for characters below U+10000, which covers all of these.
  for (char32_t c : Utf8ToU32("<PACKET FROM=\"Аптека\"/>")) {
    utf16 += char(c & 0xFF);
    utf16 += char(c >> 8);
  }
  zvtest::WriteFile(path, utf16);
  pugi::xml_document doc;
  LoadXmlDoc(doc, path);
  EXPECT_EQ(ReadPacketHeader(doc).From, "Аптека");
}

// A parse error, an unknown declared encoding and a missing file each fail with a message naming
// the file. In every case the used document ends with only the declaration and an empty PACKET
// root, so no earlier content survives a failed load.
TEST(OrderPacket, BadFilesFailAndLeaveAnEmptyPacket) {
  zvtest::TempDir dir;
  const std::string broken = dir / "broken.ORD";
  zvtest::WriteFile(broken, "<?xml version=\"1.0\" encoding=\"windows-1251\"?><PACKET><ORDER></PACKET>");
  const std::string unknown = dir / "unknown.ORD";
  zvtest::WriteFile(unknown, "<?xml version=\"1.0\" encoding=\"x-no-such\"?><PACKET/>");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {broken, "Ошибка разбора XML файла " + broken + " : закрывающий тег не совпадает с открывающим"},
      {unknown, "Неизвестная кодировка x-no-such в файле " + unknown},
      {dir / "missing.ORD", "missing.ORD"},
  };
  for (const auto& c : cases) {
    auto doc = UsedDocument();
    const std::string message = MessageOf([&] { LoadXmlDoc(*doc, c.path); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(XmlDocToBytes(*doc), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PACKET/>\r\n");
  }
}

// Large documents, one after the other, before and after the kept blocks are
// in use: every packet comes out whole and the same.
TEST(XmlPagePoolTest, DocumentsBeforeAndAfterThePoolComeOutTheSame) {
  // 20000 items make the document span many pages. It is built once with the system allocator to
  // give the reference bytes.
  auto fill = [](pugi::xml_document& doc) {
    pugi::xml_node items = StartPacket(doc, TPacketKind::pkSupply, "1", "7001", std::nullopt).append_child("ITEMS");
    for (int i = 0; i < 20000; ++i)
      AddTextElem(items.append_child("ITEM"), "NAME", "Товар " + std::to_string(i));
  };
  auto before = std::make_unique<pugi::xml_document>();
  fill(*before);
  const std::string expected = XmlDocToBytes(*before);
  // From here on documents take their pages from the kept blocks. Three rounds check that reused
  // blocks carry nothing from the previous document into the next.
  UseXmlPagePool();
  for (int round = 0; round < 3; ++round) {
    pugi::xml_document doc;
    fill(doc);
    EXPECT_EQ(XmlDocToBytes(doc), expected) << round;
    if (round == 0) before.reset();  // blocks of the system allocator come to the pool
  }
  // After the pool is released, documents go back to the system allocator and must still serialize
  // the same.
  ReleaseXmlPagePool();
  pugi::xml_document after;
  fill(after);
  EXPECT_EQ(XmlDocToBytes(after), expected);
}

}  // namespace
