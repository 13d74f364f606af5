#pragma once
// libcurl's calls, through one table. On Linux the library is opened on first
// use rather than linked, so it and its TLS stack load when the first request
// is made, after the login window has painted. On Windows the table holds the
// linked functions.
#include <curl/curl.h>

#include <type_traits>

namespace tarnwick::curl {

struct Api {
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
};

// The table, with libcurl initialised, once per process; throws
// BackendError(Network) when the library cannot be loaded.
const Api& api();

// curl_easy_setopt without the header's type-checking macro: libcurl reads a
// long, a curl_off_t or a pointer, so only those may be passed.
template <class T>
CURLcode setopt(CURL* h, CURLoption option, T value) {
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T>,
                "libcurl reads options as long, curl_off_t or a pointer");
  return api().easy_setopt(h, option, value);
}

}  // namespace tarnwick::curl
