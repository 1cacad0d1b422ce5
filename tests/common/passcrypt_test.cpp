/*
 * Checks the password cipher: the digest that turns key text into a key, encryption to the back
 * office's stored "#!#" values, decoding with a key read from an INI file, and Base64. One table
 * of stored values is checked both ways, once with the key text given directly and once through a
 * key file. Bad cipher texts are checked by the exact message of the ECipherError they raise,
 * which CipherError catches. Values without the "#!#" marker pass DecodePass unchanged, even when
 * no key file exists.
 */
#include "common/passcrypt.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "support/tempdir.h"

namespace {

using zv::BFEncriptString;
using zv::DecodePass;

constexpr const char* kKeyText = "QoxlembRadiv";

// Writes two lowercase hex digits per digest byte, high nibble first, so digests compare with the
// check values as text.
std::string Hex(const zv::TLmdDigest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Key file with the installation's key text.
struct KeyFile {
  zvtest::TempDir dir;
  // Built from dir, so dir must stay declared above it.
  std::string path = dir / "TivDB.ini";
  explicit KeyFile(const std::string& content) { zvtest::WriteFile(path, content); }
};

// Returns the message of the ECipherError that f throws, or "no error" if it throws none; any
// other exception passes through.
template <typename F>
std::string CipherError(F&& f) {
  try {
    f();
  } catch (const zv::ECipherError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(LmdDigest, MatchesCheckValues) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"QoxlembRadiv", "f8534baf345765723d2c548867d22e9c"},
      {"", "0bd132aa831c56ac1f92e61084a342d2"},
      {"abc", "2aa17baa76a4c4cd4b73a5f934b4cc1a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(zv::LmdDigest(c.text)), c.digest) << c.text;
}

// Values the back office stores for these passwords.
const struct {
  const char* plain;
  const char* stored;
} kStored[] = {
    {"ftpuser1", "#!#tEGW5CVpwovSNeaRVgywug=="},
    {"secret7", "#!#oVCF4zN4h70="},
    {"x", "#!#qjXmkVYMsLs="},
    {"12345678", "#!#4wfVpWM6h4LSNeaRVgywug=="},
    {"Пароль-2024", "#!#HdUWf73wnYjiB9KRVgywuQ=="},
};

TEST(PassCipher, EncryptsToStoredValues) {
  for (const auto& c : kStored) EXPECT_EQ(zv::EncodePass(c.plain, kKeyText), c.stored) << c.plain;
}

TEST(PassCipher, DecodesStoredValuesWithConfiguredKey) {
  // The key sits after another section and has blanks around "=", and is still found.
  KeyFile key("[Paths]\r\nAppData=/var/lib\r\n[Security]\r\nPassKey = QoxlembRadiv\r\n");
  for (const auto& c : kStored) EXPECT_EQ(DecodePass(c.stored, key.path), c.plain) << c.stored;
}

TEST(PassCipher, BlockCountFollowsLength) {
  // n bytes make n div 8 + 1 blocks: the last one carries the count.
  EXPECT_EQ(BFEncriptString("1234567", kKeyText, true).size(), 12u);
  // Seven bytes make one 8-byte block, 12 Base64 characters; 8 and 15 bytes make two blocks, 16
  // bytes, 24 characters.
  EXPECT_EQ(BFEncriptString("12345678", kKeyText, true).size(), 24u);
  EXPECT_EQ(BFEncriptString("123456789012345", kKeyText, true).size(), 24u);
}

// Text that Windows-1251 can hold, even text that looks like the stored-value marker, comes back
// unchanged under a Cyrillic key.
TEST(PassCipher, RoundTripsAnyWindows1251Text) {
  for (const char* plain : {"a", "пароль с пробелами", "€‰№ёЁ", "0123456789abcdefg", "=#!#="}) {
    const std::string cipher = BFEncriptString(plain, "другой ключ", true);
    EXPECT_EQ(BFEncriptString(cipher, "другой ключ", false), plain);
  }
  // Empty text gives "" both ways, not the one block the length rule would give.
  EXPECT_EQ(BFEncriptString("", kKeyText, true), "");
  EXPECT_EQ(BFEncriptString("", kKeyText, false), "");
}

TEST(PassCipher, RefusesCharactersOutsideWindows1251) {
  EXPECT_THROW(BFEncriptString("pass😀", kKeyText, true), zv::Exception);
}

TEST(DecodePass, PlainValuesPassUnchangedWithoutAKey) {
  const std::string noKey = zvtest::TempDir().Path() + "absent.ini";
  // Only values starting with exactly "#!#" are decoded; the marker later, cut short or after a
  // blank leaves the value as is, with no key file read.
  for (const char* plain : {"", "secret", "#!", "#!x#", " #!#abc", "##!#"})
    EXPECT_EQ(DecodePass(plain, noKey), plain);
  EXPECT_EQ(DecodePass("plain"), "plain");
  EXPECT_EQ(DecodePass("#!#", noKey), "");
}

// The key file exists but lacks PassKey; the error must name the file, the key and the section.
TEST(DecodePass, EncryptedValueWithoutKeyNamesFileAndKey) {
  KeyFile key("[Security]\r\nOther=1\r\n");
  try {
    DecodePass("#!#qjXmkVYMsLs=", key.path);
    FAIL() << "no error";
  } catch (const zv::Exception& e) {
    EXPECT_NE(e.Message().find(key.path), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("PassKey"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Security"), std::string::npos) << e.Message();
  }
}

// Rejected with exact messages: characters outside the Base64 alphabet, or fewer than eight
// decoded bytes, too few for one block.
TEST(DecodePass, BadCipherTextsFail) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"qjXm!VYMsLs=", "Invalid Base64 Character"},   // below "+"
      {"qjXm{VYMsLs=", "Invalid Base64 Character"},   // above "z"
      {"qjXm-VYMsLs=", "Invalid Base64 Character"},   // in range, not in the alphabet
      {"qjXm VYMsLs=", "Invalid Base64 Character"},
      {"AAAAAA==", "Invalid file format"},            // 4 bytes
      {"AAAAAAA=", "Invalid file format"},            // 5 bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(CipherError([&] { BFEncriptString(c.text, kKeyText, false); }), c.message) << c.text;
}

TEST(DecodePass, CountByteAboveEightIsAnError) {
  // Transform turns a hand-made block, its count in the last byte, into what decoding expects; a
  // count of 8 returns all eight bytes, count byte included, while 9 and 255 are refused.
  const zv::TPassCipher cipher(zv::LmdDigest(kKeyText));
  for (uint8_t count : {8, 9, 255}) {
    uint8_t block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', count};
    cipher.Transform(block);
    const std::string text = zv::Base64Encode(std::string(reinterpret_cast<char*>(block), 8));
    if (count == 8)
      EXPECT_EQ(BFEncriptString(text, kKeyText, false), std::string("abcdefg") + char(8));
    else
      EXPECT_EQ(CipherError([&] { BFEncriptString(text, kKeyText, false); }), "Invalid file format");
  }
}

TEST(DecodePass, BytesAfterTheLastWholeBlockAreIgnored) {
  // "x" is one block; four extra bytes ("AAAAAA==") follow it.
  EXPECT_EQ(BFEncriptString("qjXmkVYMsLsAAAAA", kKeyText, false), "x");
}

TEST(Base64, StandardAlphabetAndPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zv::Base64Encode(c.bytes), c.text);
    EXPECT_EQ(zv::Base64Decode(c.text), c.bytes);
  }
  // "=" as the third character ends the group after one byte.
  EXPECT_EQ(zv::Base64Decode("Zg=AZm8="), "ffo");
}

}  // namespace
