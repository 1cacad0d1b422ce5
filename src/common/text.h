#pragma once
// Text services: encodings, letter case (Latin and Cyrillic), trimming, masks.
// Texts inside the program are UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// --- Encodings -----------------------------------------------------------
// A character that the target code page cannot hold becomes '?'.
std::string Utf8ToCp1251(std::string_view s);
std::string Cp1251ToUtf8(std::string_view s);
std::string Utf8ToCp866(std::string_view s);
std::string Cp866ToUtf8(std::string_view s);
// The same, appended to `out` (whose memory is kept from text to text).
void AppendCp1251AsUtf8(std::string& out, std::string_view s);
void AppendCp866AsUtf8(std::string& out, std::string_view s);
bool IsValidUtf8(std::string_view s);
// No byte of `s` above 0x7F; tested eight bytes at a time, as it is asked of
// every name and field written into a large packet.
bool IsAscii(std::string_view s);
// Whether every character of s exists in Windows-1251 (DOS 866).
bool FitsCp1251(std::string_view s);
bool FitsCp866(std::string_view s);
// Text file content to UTF-8: a UTF-8 or UTF-16 byte-order mark selects that
// encoding (the mark is dropped); otherwise the bytes are Windows-1251.
std::string DecodeTextFile(std::string_view bytes);

// --- Code points ----------------------------------------------------------
// Code point at s[i] (i advances); a malformed sequence gives U+FFFD and
// skips one byte.
char32_t NextCodePoint(std::string_view s, size_t& i);
// Windows-1251 byte of a character, or -1 when the code page lacks it.
int Cp1251Byte(char32_t c);
std::u32string Utf8ToU32(std::string_view s);
std::string U32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t c);

// --- Letter case: Latin and Cyrillic (including Ё/ё) ------------------------
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, letter case ignored.
int CompareText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Position of `sub` in `s` ignoring letter case, or npos.
size_t PosText(std::string_view sub, std::string_view s);

// --- Trimming: blanks and control characters (code <= 32) ------------------
std::string Trim(std::string_view s);
// The trimmed part of `s` itself.
std::string_view TrimView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// --- Small helpers ----------------------------------------------------------
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// The non-blank lines of a text, trimmed and joined by "; ": a message of
// several lines (a database error) shown as one.
std::string OneLine(std::string_view s);
// Non-empty runs of characters between separators ("a##b" gives a, b).
std::vector<std::string> SplitNonEmpty(std::string_view s, char sep);
// All fields, empty ones included ("a;;b" gives a, "", b).
std::vector<std::string> SplitFields(std::string_view s, char sep);
// Windows file-search wildcards: '*' any run (also empty), '?' one character;
// letter case ignored (Latin and Cyrillic). "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace zv
