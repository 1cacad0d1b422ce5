#pragma once
// libcurl basics shared by every transfer client (FTP, HTTP): the one global
// set-up of the library, header lists that free themselves, error texts.
#include <memory>
#include <string>
#include <vector>

struct curl_slist;

namespace zv {

// Sets libcurl up once per process (thread-safe, idempotent).
void CurlGlobalInit();

struct CurlSlistFree {
  void operator()(curl_slist* l) const;
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
// A header or command list; an empty vector gives an empty pointer.
CurlSlist MakeCurlSlist(const std::vector<std::string>& items);

// libcurl's text for one of its error codes.
std::string CurlErrorText(int code);
inline constexpr int CurlUrlMalformat = 3;   // CURLE_URL_MALFORMAT
inline constexpr int CurlPartialFile = 18;   // CURLE_PARTIAL_FILE
inline constexpr int CurlLoginDenied = 67;   // CURLE_LOGIN_DENIED

}  // namespace zv
