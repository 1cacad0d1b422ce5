/*
 * Wraps the libcurl calls that the transfer clients share: one-time global set-up, self-freeing
 * header lists and error texts.
 */
#include "transport/curl_basics.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace zv {

// Ties the header's plain numbers to libcurl's own codes, so a mismatch stops the build.
static_assert(CurlUrlMalformat == CURLE_URL_MALFORMAT && CurlPartialFile == CURLE_PARTIAL_FILE &&
              CurlLoginDenied == CURLE_LOGIN_DENIED);

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlSlistFree::operator()(curl_slist* l) const { curl_slist_free_all(l); }

CurlSlist MakeCurlSlist(const std::vector<std::string>& items) {
  curl_slist* head = nullptr;
  for (const auto& s : items) {
    curl_slist* next = curl_slist_append(head, s.c_str());
    if (!next) {
      curl_slist_free_all(head);
      // The partial list is freed before throwing, so a failed append leaks nothing.
      throw std::bad_alloc();
    }
    head = next;
  }
  return CurlSlist(head);
}

std::string CurlErrorText(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

}  // namespace zv
