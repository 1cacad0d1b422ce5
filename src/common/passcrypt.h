#pragma once
// Stored FTP passwords. A stored value that begins with the marker "#!#" is
// the Base64 text of the cipher bytes of the password; any other value is the
// password itself. The format is the one the back office already stores, so
// every step here is byte-exact: the key digest, the block function and the
// Base64 rules.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace zv {

inline constexpr std::string_view PassEncodedPrefix = "#!#";

// Where the key text of the cipher is configured: [Security] PassKey of
// "TivDB.ini" beside the executable. There is no built-in key.
inline constexpr std::string_view cPassKeyFile = "TivDB.ini";
inline constexpr std::string_view cPassKeySection = "Security";
inline constexpr std::string_view cPassKeyIdent = "PassKey";

// Errors of the cipher layer; their texts are the ones the back office's
// tools show ("Invalid Base64 Character", "Invalid file format").
ZV_EXCEPTION_CLASS(ECipherError, Exception);

// The plain password of a stored value. A value without the marker is
// returned unchanged; an encrypted one needs the key text of "TivDB.ini".
std::string DecodePass(std::string_view EncodedPass);
// The same with the key text taken from the given profile file (a name
// without "/" is looked for beside the executable).
std::string DecodePass(std::string_view EncodedPass, const std::string& keyIniFile);

// Marker + cipher text of a password under the key text (for setting up
// stored values; the program itself only decodes).
std::string EncodePass(std::string_view plain, std::string_view keyText);

// Encode true: the Base64 text of the cipher bytes of InStr under the key
// derived from the key text Pass (no marker). Encode false: the reverse.
// Texts are UTF-8 here and Windows-1251 bytes inside the cipher. An empty
// InStr gives an empty result both ways.
std::string BFEncriptString(std::string_view InStr, std::string_view Pass, bool Encode);

// --- Building blocks ----------------------------------------------------------

// 16-byte LMD message digest of raw bytes (the cipher's key derivation).
using TLmdDigest = std::array<uint8_t, 16>;
TLmdDigest LmdDigest(std::string_view bytes);

// The block function keyed by a 16-byte key. Its rounds cancel out, so it
// reduces to one exclusive-or mask per half; it is its own inverse.
class TPassCipher {
public:
  explicit TPassCipher(const TLmdDigest& key);
  ~TPassCipher();
  TPassCipher(const TPassCipher&) = delete;
  TPassCipher& operator=(const TPassCipher&) = delete;
  // Transforms one 8-byte block in place (the same operation both ways).
  void Transform(uint8_t* block) const;

private:
  uint32_t FMaskL = 0;
  uint32_t FMaskR = 0;
};

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Raises ECipherError "Invalid Base64 Character" for a character that is not
// part of the alphabet; "=" as the third or fourth character of a group ends
// that group's output.
std::string Base64Decode(std::string_view text);

}  // namespace zv
