/*
 * Protects stored passwords with a key text read from a profile file. The LMD digest hashes the
 * key text into 16 bytes, TPassCipher turns them into two 32-bit masks, and Encrypt and Decrypt
 * pass 8-byte blocks of the Windows-1251 password through Transform and Base64. EncodePass adds
 * PassEncodedPrefix. DecodePass returns a text without that prefix unchanged and otherwise reads
 * the key from the key file, failing when none is set. Buffers with key material or plain bytes
 * are wiped with explicit_bzero before release.
 */
#include "common/passcrypt.h"

#include <string.h>  // explicit_bzero

#include <vector>

#include "common/cmdline.h"
#include "common/inifile.h"
#include "common/text.h"

namespace zv {

namespace {

// The hexadecimal expansion of pi after the leading 3, as 32-bit words: the
// first 18 are the initial P-array of the block function, all 64 (256
// bytes, read big-endian) the initial state of the digest.
constexpr uint32_t cPiWords[64] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0,
    0x082EFA98, 0xEC4E6C89, 0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C,
    0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917, 0x9216D5D9, 0x8979FB1B,
    0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
    0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16,
    0x636920D8, 0x71574E69, 0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658,
    0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5, 0x9C30D539, 0x2AF26013,
    0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
    0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60,
    0xE65525F3, 0xAA55AB94, 0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6,
    0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
};
// Number of P entries built from cPiWords.
constexpr int cPCount = 18;

const char* const cInvalidBase64 = "Invalid Base64 Character";
const char* const cInvalidFormat = "Invalid file format";

// Byte order is fixed little-endian whatever the host's.
uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
  p[2] = uint8_t(w >> 16);
  p[3] = uint8_t(w >> 24);
}

// Key material must not linger in freed memory.
template <typename T>
void Wipe(T& buffer) {
  // Zeros the sizeof(T) bytes of the object itself, so it suits arrays and integers; string
  // contents are wiped through data() instead.
  explicit_bzero(&buffer, sizeof(buffer));
}

// --- LMD digest ----------------------------------------------------------------

struct TWords4 {
  uint32_t a, b, c, d;
};

// Eight add, shift and exclusive-or steps that change all four words in place.
void Mix(TWords4& w) {
  uint32_t& a = w.a;
  uint32_t& b = w.b;
  uint32_t& c = w.c;
  uint32_t& d = w.d;
  a += d; d += a; a ^= a >> 7;
  b += a; a += b; b ^= b << 13;
  c += b; b += c; c ^= c >> 17;
  d += c; c += d; d ^= d << 9;
  a += d; d += a; a ^= a >> 3;
  b += a; a += b; b ^= b << 7;
  c += b; b += c; c ^= d >> 15;  // d, not c: part of the digest as stored values know it
  d += c; c += d; d ^= d << 11;
}

class TLmdState {
public:
  // The digest buffer starts as all 64 words in big-endian bytes and each of the four key words as
  // 0x55555555.
  TLmdState() {
    for (int i = 0; i < 64; ++i) {
      const uint32_t w = cPiWords[i];
      FDigest[4 * i] = uint8_t(w >> 24);
      FDigest[4 * i + 1] = uint8_t(w >> 16);
      FDigest[4 * i + 2] = uint8_t(w >> 8);
      FDigest[4 * i + 3] = uint8_t(w);
    }
    for (int i = 0; i < 4; ++i) StoreLE(FKey + 4 * i, 0x55555555u);
  }
  ~TLmdState() {
    Wipe(FDigest);
    Wipe(FKey);
  }

  // Each byte is xored into the digest at a position that wraps after 256 and into the first 8 key
  // bytes; every eighth byte the four key words, in reverse order, are mixed four times and
  // written back over all 16 key bytes.
  void Update(uint8_t x) {
    FDigest[FDigestIndex] ^= x;
    FDigestIndex = (FDigestIndex + 1) % 256;
    FKey[FKeyIndex] ^= x;
    if (++FKeyIndex == 8) {
      TWords4 w{KeyWord(3), KeyWord(2), KeyWord(1), KeyWord(0)};
      for (int i = 0; i < 4; ++i) Mix(w);
      StoreLE(FKey, w.a);
      StoreLE(FKey + 4, w.b);
      StoreLE(FKey + 8, w.c);
      StoreLE(FKey + 12, w.d);
      FKeyIndex = 0;
    }
  }

  TLmdDigest Finish() {
    static constexpr uint8_t cPad[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Pads with a 1 and zeros up to the next 8-byte boundary; when FKeyIndex is 0 a full 8-byte
    // pad is added, and 3 bytes fed give a pad of 5.
    const int padLen = 8 - FKeyIndex;
    for (int i = 0; i < padLen; ++i) Update(cPad[i]);
    EncryptDigest();
    TLmdDigest result;
    // Only the first 16 bytes of the encrypted buffer form the digest.
    for (int i = 0; i < 16; ++i) result[i] = FDigest[i];
    return result;
  }

private:
  uint8_t FDigest[256];
  int FDigestIndex = 0;
  uint8_t FKey[16];
  int FKeyIndex = 0;

  uint32_t KeyWord(int i) const { return LoadLE(FKey + 4 * i); }

  // 32 words from the key buffer, four rounds of eight with their salts.
  void DeriveSubKeys(uint32_t (&t)[32]) const {
    // The rounds of EncryptDigest read t[0] to t[15] only.
    static constexpr uint32_t cSalts[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
    for (int s = 0; s < 4; ++s) {
      const uint32_t salt = cSalts[s];
      uint32_t A = KeyWord(0), B = salt, C = KeyWord(1), D = salt;
      uint32_t E = KeyWord(2), F = salt, G = KeyWord(3), H = salt;
      for (int i = 0; i < 8; ++i) {
        A ^= B << 11; D += A; B += C;
        B ^= C >> 2;  E += B; C += D;
        C ^= D << 8;  F += C; D += E;
        D ^= E >> 16; G += D; E += F;
        E ^= F << 10; H += E; F += G;
        F ^= G >> 4;  A += F; G += H;
        G ^= H << 8;  B += G; H += A;
        H ^= A >> 9;  C += H; A += B;
      }
      const uint32_t out[8] = {A, B, C, D, E, F, G, H};
      for (int i = 0; i < 8; ++i) t[8 * s + i] = out[i];
    }
  }

  // Each 16-byte block of the digest buffer goes through eight Feistel rounds.
  void EncryptDigest() {
    uint32_t t[32];
    DeriveSubKeys(t);
    for (int blk = 0; blk < 16; ++blk) {
      uint8_t* p = FDigest + 16 * blk;
      // The first 8 bytes of a block are taken as the right half and written back as the left.
      uint32_t right0 = LoadLE(p), right1 = LoadLE(p + 4);
      uint32_t left0 = LoadLE(p + 8), left1 = LoadLE(p + 12);
      for (int r = 0; r < 8; ++r) {
        // The right half and two subkeys are mixed, swapped pairwise and mixed again; the result
        // is xored into the left half and the halves change places.
        TWords4 w{right0, t[2 * r], right1, t[2 * r + 1]};
        Mix(w);
        std::swap(w.a, w.c);
        std::swap(w.b, w.d);
        Mix(w);
        const uint32_t new0 = left0 ^ w.a ^ w.b;
        const uint32_t new1 = left1 ^ w.c ^ w.d;
        left0 = right0;
        left1 = right1;
        right0 = new0;
        right1 = new1;
      }
      StoreLE(p, left0);
      StoreLE(p + 4, left1);
      StoreLE(p + 8, right0);
      StoreLE(p + 12, right1);
    }
    // Subkeys are key material too.
    Wipe(t);
  }
};

// --- Base64 --------------------------------------------------------------------

constexpr char cBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Every other character, '=' included, gives -1.
  return -1;
}

// --- Text and bytes ----------------------------------------------------------

std::string PasswordBytes(std::string_view text) {
  // A password that Windows-1251 cannot hold is refused, not written with substituted characters.
  if (!FitsCp1251(text))
    throw Exception("Пароль содержит символы, которых нет в кодовой странице Windows-1251");
  return Utf8ToCp1251(text);
}

std::string KeyFilePath(const std::string& keyIniFile) {
  // Used only to name the file in an error message, following TIniReader's rule for names without
  // '/'.
  if (keyIniFile.find('/') != std::string::npos) return keyIniFile;
  return ExeDir() + keyIniFile;
}

std::string Encrypt(std::string_view plain, std::string_view keyText) {
  // The key text is converted without the FitsCp1251 check applied to the password.
  const TPassCipher cipher(LmdDigest(Utf8ToCp1251(keyText)));
  std::string bytes = PasswordBytes(plain);
  const size_t n = bytes.size();
  // The last block carries the remaining bytes, zeros and their count.
  bytes.resize((n / 8 + 1) * 8, '\0');
  bytes.back() = char(n % 8);
  for (size_t i = 0; i < bytes.size(); i += 8)
    cipher.Transform(reinterpret_cast<uint8_t*>(bytes.data() + i));
  std::string result = Base64Encode(bytes);
  explicit_bzero(bytes.data(), bytes.size());
  return result;
}

std::string Decrypt(std::string_view text, std::string_view keyText) {
  const TPassCipher cipher(LmdDigest(Utf8ToCp1251(keyText)));
  std::string bytes = Base64Decode(text);
  const size_t blocks = bytes.size() / 8;
  // Fewer than 8 decoded bytes cannot hold the count block.
  if (blocks == 0) throw ECipherError(cInvalidFormat);
  bytes.resize(blocks * 8);  // a trailing partial block is ignored
  for (size_t i = 0; i < bytes.size(); i += 8)
    cipher.Transform(reinterpret_cast<uint8_t*>(bytes.data() + i));
  const unsigned count = static_cast<unsigned char>(bytes.back());
  // A count above 8 means a wrong key or damaged text; the decrypted bytes are wiped before the
  // throw.
  if (count > 8) {
    explicit_bzero(bytes.data(), bytes.size());
    throw ECipherError(cInvalidFormat);
  }
  // Keeps all full blocks but the last and count bytes of it: blocks 2 and count 0 give 8 bytes.
  bytes.resize((blocks - 1) * 8 + count);
  std::string result = Cp1251ToUtf8(bytes);
  explicit_bzero(bytes.data(), bytes.size());
  return result;
}

}  // namespace

// Each call builds and wipes its own state, so digests never share data.
TLmdDigest LmdDigest(std::string_view bytes) {
  TLmdState state;
  for (unsigned char x : bytes) state.Update(x);
  return state.Finish();
}

TPassCipher::TPassCipher(const TLmdDigest& key) {
  uint32_t p[cPCount];
  size_t k = 0;
  // Entry i xors pi word i with four key bytes read big-endian, cycling through the 16 key bytes:
  // entry 4 reads key bytes 0 to 3 again.
  for (int i = 0; i < cPCount; ++i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) w = (w << 8) | key[k++ % key.size()];
    p[i] = cPiWords[i] ^ w;
  }
  // The block function's rounds cancel: it exclusive-ors the left half with
  // the even entries of P and the right half with the odd ones.
  auto masks = [&p](uint32_t& l, uint32_t& r) {
    l = 0;
    r = 0;
    for (int i = 0; i < cPCount; i += 2) {
      l ^= p[i];
      r ^= p[i + 1];
    }
  };
  // Each pair of P becomes the running xor of the current masks, and the masks are recomputed
  // after every pair since P changed; the final masks come from the rewritten P.
  uint32_t xl = 0, xr = 0;
  for (int i = 0; i < cPCount; i += 2) {
    uint32_t ml, mr;
    masks(ml, mr);
    xl ^= ml;
    xr ^= mr;
    p[i] = xl;
    p[i + 1] = xr;
  }
  masks(FMaskL, FMaskR);
  Wipe(p);
}

TPassCipher::~TPassCipher() {
  Wipe(FMaskL);
  Wipe(FMaskR);
}

// Xor is its own inverse, so the same call serves Encrypt and Decrypt.
void TPassCipher::Transform(uint8_t* block) const {
  StoreLE(block, LoadLE(block) ^ FMaskL);
  StoreLE(block + 4, LoadLE(block + 4) ^ FMaskR);
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Reserves the exact output size, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += cBase64Chars[v >> 18];
    out += cBase64Chars[(v >> 12) & 63];
    out += cBase64Chars[(v >> 6) & 63];
    out += cBase64Chars[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += cBase64Chars[v >> 18];
    out += cBase64Chars[(v >> 12) & 63];
    out += rest == 2 ? cBase64Chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Every character is checked before decoding, so a bad one yields no partial output; '=' passes
  // anywhere.
  for (unsigned char c : text)
    if (c != '=' && Base64Value(c) < 0) throw ECipherError(cInvalidBase64);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (size_t g = 0; g < text.size(); g += 4) {
    // A short last group counts as one padded with "=".
    const std::string_view group = text.substr(g, 4);
    uint32_t v = 0;
    size_t chars = 0;
    // Decoding of a group stops at its first '=': two characters give one byte, three give two,
    // and a lone character gives none.
    for (; chars < group.size() && group[chars] != '='; ++chars)
      v |= uint32_t(Base64Value(group[chars])) << (18 - 6 * chars);
    if (chars >= 2) out += char(v >> 16);
    if (chars >= 3) out += char(v >> 8);
    if (chars == 4) out += char(v);
  }
  return out;
}

std::string BFEncriptString(std::string_view InStr, std::string_view Pass, bool Encode) {
  // Empty input gives an empty result in both directions, with no key needed.
  if (InStr.empty()) return {};
  return Encode ? Encrypt(InStr, Pass) : Decrypt(InStr, Pass);
}

std::string EncodePass(std::string_view plain, std::string_view keyText) {
  // An empty password yields the prefix alone, which DecodePass turns back into an empty text.
  return std::string(PassEncodedPrefix) + BFEncriptString(plain, keyText, true);
}

std::string DecodePass(std::string_view EncodedPass, const std::string& keyIniFile) {
  // A value without the prefix counts as a plain password.
  if (!EncodedPass.starts_with(PassEncodedPrefix)) return std::string(EncodedPass);
  const std::string_view cipherText = EncodedPass.substr(PassEncodedPrefix.size());
  if (cipherText.empty()) return {};
  // The key is read from the file again on each call.
  const std::string key =
      TIniReader::ReadString(keyIniFile, cPassKeySection, cPassKeyIdent, "");
  if (key.empty())
    throw Exception("Не задан ключ шифрования паролей: параметр " + std::string(cPassKeyIdent) +
                    " раздела [" + std::string(cPassKeySection) + "] в файле " +
                    KeyFilePath(keyIniFile));
  return BFEncriptString(cipherText, key, false);
}

std::string DecodePass(std::string_view EncodedPass) {
  return DecodePass(EncodedPass, std::string(cPassKeyFile));
}

}  // namespace zv
