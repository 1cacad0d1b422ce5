#pragma once
// RAR 5 archives for tests, written by the published format.
#include <string>

namespace zvtest {

// An archive whose headers are encrypted ("rar -hp"): the signature, the
// archive encryption header (AES-256, a KDF count, salt and password check
// value) and then header blocks that only the password opens. No RAR packer
// runs on these machines and no archive of this kind is among the shared
// fixtures, so the blocks after the encryption header are cipher-like bytes
// (an IV and whole AES blocks per header) that no reader can tell from real
// ones without the password: a reader that finds the encryption header has
// all it can know about the archive.
std::string Rar5HeaderEncryptedArchive();

}  // namespace zvtest
