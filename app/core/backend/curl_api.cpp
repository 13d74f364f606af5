/*
 * Fills one table of libcurl function pointers, initialises the library and hands the same table
 * to every caller. Windows takes the addresses of the linked functions, other platforms look them
 * up by name in a library opened at run time. The first call of api() does this work inside a
 * static initialiser, so concurrent first callers wait for it and later ones just get the
 * reference.
 */
#include "backend/curl_api.h"

#include <exception>

#include "backend/backend_error.h"

#ifndef _WIN32
#include "util/shared_library.h"
#endif

namespace tarnwick::curl {

namespace {

Api load() {
  Api a;
#ifdef _WIN32
  a.easy_init = &curl_easy_init;
  a.easy_cleanup = &curl_easy_cleanup;
  a.easy_reset = &curl_easy_reset;
  a.easy_setopt = &curl_easy_setopt;
  a.easy_getinfo = &curl_easy_getinfo;
  a.easy_strerror = &curl_easy_strerror;
  a.slist_append = &curl_slist_append;
  a.slist_free_all = &curl_slist_free_all;
  a.multi_init = &curl_multi_init;
  a.multi_cleanup = &curl_multi_cleanup;
  a.multi_add_handle = &curl_multi_add_handle;
  a.multi_remove_handle = &curl_multi_remove_handle;
  a.multi_perform = &curl_multi_perform;
  a.multi_info_read = &curl_multi_info_read;
  a.multi_poll = &curl_multi_poll;
  curl_global_init(CURL_GLOBAL_DEFAULT);
#else
  // Static so the library object outlives load(), as the pointers copied into the table do.
  static const SharedLibrary lib({"libcurl.so.4"});
  lib.bind(a.easy_init, "curl_easy_init");
  lib.bind(a.easy_cleanup, "curl_easy_cleanup");
  lib.bind(a.easy_reset, "curl_easy_reset");
  lib.bind(a.easy_setopt, "curl_easy_setopt");
  lib.bind(a.easy_getinfo, "curl_easy_getinfo");
  lib.bind(a.easy_strerror, "curl_easy_strerror");
  lib.bind(a.slist_append, "curl_slist_append");
  lib.bind(a.slist_free_all, "curl_slist_free_all");
  lib.bind(a.multi_init, "curl_multi_init");
  lib.bind(a.multi_cleanup, "curl_multi_cleanup");
  lib.bind(a.multi_add_handle, "curl_multi_add_handle");
  lib.bind(a.multi_remove_handle, "curl_multi_remove_handle");
  lib.bind(a.multi_perform, "curl_multi_perform");
  lib.bind(a.multi_info_read, "curl_multi_info_read");
  lib.bind(a.multi_poll, "curl_multi_poll");
  // Needed only once, so it is bound to a local and not kept in the table. It runs before the
  // table is handed out, ahead of any other libcurl call.
  CURLcode (*global_init)(long) = nullptr;
  lib.bind(global_init, "curl_global_init");
  global_init(CURL_GLOBAL_DEFAULT);
#endif
  return a;
}

}  // namespace

const Api& api() {
  // A throw leaves the static uninitialised, so the next call tries to load again.
  static const Api a = [] {
    try {
      return load();
    } catch (const std::exception& e) {
      throw BackendError(BackendError::Kind::Network, 0, "network",
                         std::string("Could not start an HTTP request: ") + e.what());
    }
  }();
  return a;
}

}  // namespace tarnwick::curl
