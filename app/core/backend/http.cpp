/*
 * Carries out one HTTP request at a time per calling thread over pooled libcurl handles. A request
 * first passes the address rules, then borrows an easy and multi pair, sets its options and is
 * driven in short steps until it finishes, fails or is cancelled. Callbacks collect the body and
 * headers directly into the response. A failed transfer becomes a BackendError, while an answer
 * with any HTTP status is returned for the caller to judge. The idle list is shared between
 * threads under a mutex; a borrowed pair belongs to one call.
 */
#include "backend/http.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "backend/backend_error.h"
#include "backend/curl_api.h"
#include "util/text.h"

namespace tarnwick {

namespace {

bool iequal(std::string_view a, std::string_view b) { return iequals_ascii(a, b); }

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, brackets kept for IPv6
  bool has_userinfo = false;
  bool valid = false;
};

UrlParts split_url(std::string_view url) {
  UrlParts p;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return p;
  p.scheme = ascii_lower(url.substr(0, sep));
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // The last @ counts, so for "a@b@host" the host is what follows both.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    p.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  // An IPv6 address contains colons, so it ends at its bracket and not at the first colon.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return p;
    p.host = std::string(authority.substr(0, close + 1));
    auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return p;
  } else {
    p.host = std::string(authority.substr(0, authority.find(':')));
  }
  p.valid = !p.host.empty();
  return p;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || iequal(host, "localhost") || host == "[::1]";
}

// libcurl ends the transfer with an error when the returned count differs from the one it passed,
// so all bytes must be reported as taken.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new status line (after 100 Continue or a proxy): start over
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// libcurl calls this several times a second while a transfer runs, also while
// it connects or waits for the answer; a non-zero return ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const CancelFlag*>(user);
  return flag && flag->cancelled() ? 1 : 0;
}

BackendError cancelled_error() {
  return BackendError(BackendError::Kind::Cancelled, 0, "cancelled", "The request was cancelled");
}

}  // namespace

// The first match wins. A header that is absent and one with an empty value both give an empty
// string.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

bool is_loopback_url(std::string_view url) {
  auto p = split_url(url);
  return p.valid && is_loopback_host(p.host);
}

void check_url_allowed(std::string_view url) {
  auto p = split_url(url);
  if (!p.valid || (p.scheme != "https" && p.scheme != "http"))
    throw BackendError(BackendError::Kind::Config, 0, "config",
                       "The backend address is not a valid http(s) URL");
  if (p.has_userinfo)
    throw BackendError(BackendError::Kind::Config, 0, "config",
                       "The backend address must not contain a user name or password");
  if (p.scheme == "http" && !is_loopback_host(p.host))
    throw BackendError(BackendError::Kind::Config, 0, "config",
                       "The backend address must use https:// (plain http:// is allowed only for "
                       "127.0.0.1, localhost and [::1]); refusing " +
                           p.scheme + "://" + p.host);
}

// Works on bytes and keeps only the unreserved characters, so a space becomes %20 and a two-byte
// UTF-8 letter such as é becomes %C3%A9.
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3 / 2);
  // Unsigned, because a negative char would index outside the digit table.
  for (unsigned char c : s) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Each pooled handle drives its transfer through a multi handle of its own:
// the multi handle keeps the connection cache (so a kept-alive connection is
// reused by the next call that takes the pair), and its wait can be cut short
// every few milliseconds to look at the cancel flag.
struct CurlTransport::Pool {
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  std::mutex mu;
  std::vector<Handle> idle;  // LIFO: the pair used last holds the warm connection
  static constexpr std::size_t kMaxIdle = 32;

  static void cleanup(Handle h) {
    if (h.easy) curl::api().easy_cleanup(h.easy);
    if (h.multi) curl::api().multi_cleanup(h.multi);
  }
  // New handles are made outside the lock, so a slow start does not hold up other threads.
  Handle take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handle h{curl::api().easy_init(), curl::api().multi_init()};
    if (!h.easy || !h.multi) {
      cleanup(h);
      throw BackendError(BackendError::Kind::Network, 0, "network", "Could not start an HTTP request");
    }
    return h;
  }
  void give_back(Handle h) {
    // Clears options that point into the finished call, such as its error buffer and response. It
    // needs no lock, since the pair is not yet visible to others.
    curl::api().easy_reset(h.easy);
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdle) {
      idle.push_back(h);
      return;
    }
    cleanup(h);
  }
  ~Pool() {
    for (Handle h : idle) cleanup(h);
  }
};

// Loading libcurl here makes a missing library fail at construction. It also completes the
// function table before the transport, so for a static transport the table is destroyed later and
// the pool can still use it.
CurlTransport::CurlTransport() : pool_(std::make_unique<Pool>()) { curl::api(); }

CurlTransport::~CurlTransport() = default;

Response CurlTransport::perform(const Request& req) {
  check_url_allowed(req.url);
  // A flag in the request takes precedence over the thread's own. Holding the shared pointer keeps
  // the flag alive for the progress callback.
  const std::shared_ptr<const CancelFlag> cancel = req.cancel ? req.cancel : CancelScope::flag();
  if (cancel && cancel->cancelled()) throw cancelled_error();
  const Pool::Handle pair = pool_->take();
  // Returns the pair on every exit, throws included. Declared before the response and the header
  // list, it is destroyed after them.
  struct Return {
    Pool* pool;
    Pool::Handle h;
    ~Return() { pool->give_back(h); }
  } guard{pool_.get(), pair};
  CURL* h = pair.easy;

  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // Refers to the variable and not to its value, because the list head is assigned anew as lines
  // are appended.
  struct FreeHeaders {
    curl_slist*& l;
    ~FreeHeaders() { curl::api().slist_free_all(l); }
  } free_headers{headers};

  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    headers = curl::api().slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl::api().slist_append(headers, "Expect:");

  curl::setopt(h, CURLOPT_URL, req.url.c_str());
  curl::setopt(h, CURLOPT_HTTPHEADER, headers);
  curl::setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl::setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as its 3xx status. Following it would reach an address that
  // check_url_allowed has not seen.
  curl::setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl::setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl::setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
  curl::setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl::setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  if (is_loopback_url(req.url)) curl::setopt(h, CURLOPT_PROXY, "");  // env proxies never for loopback
  curl::setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // An empty string offers every encoding this libcurl supports and has it decompress the body.
  curl::setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl reads 0 as "no limit of your own", so zero or negative values are raised to 1 ms.
  curl::setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, req.timeout.count())));
  curl::setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
               static_cast<long>(std::max<long long>(1, req.connect_timeout.count())));
  curl::setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl::setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl::setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl::setopt(h, CURLOPT_HEADERDATA, &resp.headers);
  if (cancel) {
    // Without this libcurl never calls the progress function.
    curl::setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl::setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl::setopt(h, CURLOPT_XFERINFODATA, const_cast<CancelFlag*>(cancel.get()));
  }

  if (req.method == "GET") {
    curl::setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl::setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST") {
      curl::setopt(h, CURLOPT_POST, 1L);
    } else {
      // Replaces only the method word; a body for PATCH or PUT is attached below.
      curl::setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    // A POST sets its size even when empty, otherwise libcurl would try to read a body from its
    // input callback. The body is not copied, so req must stay unchanged until the transfer ends.
    if (req.method == "POST" || !req.body.empty()) {
      curl::setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl::setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    }
  }

  CURLcode rc = CURLE_OK;
  if (curl::api().multi_add_handle(pair.multi, h) != CURLM_OK)
    throw BackendError(BackendError::Kind::Network, 0, "network", "Could not start an HTTP request");
  for (bool done = false; !done;) {
    int still_running = 0;
    if (curl::api().multi_perform(pair.multi, &still_running) != CURLM_OK) {
      rc = CURLE_SEND_ERROR;
      break;
    }
    int queued = 0;
    // Results are copied out here, since a message is no longer valid once its handle is removed.
    while (CURLMsg* msg = curl::api().multi_info_read(pair.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    // Tested before the cancel flag, so a transfer that has completed is still delivered when the
    // flag rises late.
    if (done) break;
    if (cancel && cancel->cancelled()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // A short wait, so a raised cancel flag is seen within a tenth of a second.
    curl::api().multi_poll(pair.multi, nullptr, 0, 100, nullptr);
  }
  // All ways out of the loop pass here, because the pair must be separated before it is reset and
  // can be added again by its next user.
  curl::api().multi_remove_handle(pair.multi, h);
  // An error that arrives while the flag is raised counts as the cancellation, not as a network
  // failure.
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc != CURLE_OK && cancel && cancel->cancelled()))
    throw cancelled_error();
  if (rc != CURLE_OK) {
    // The buffer has the specific cause; the general text for the code stands in when libcurl left
    // it empty.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl::api().easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw BackendError(BackendError::Kind::Timeout, 0, "timeout",
                         "The backend did not answer in time: " + detail);
    throw BackendError(BackendError::Kind::Network, 0, "network", "Could not reach the backend: " + detail);
  }
  long status = 0;
  curl::api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  return resp;
}

}  // namespace tarnwick
