/*
 * Tests the client's HTTP layer from the outside: URL rules, percent encoding, header lookup,
 * error parsing, base64 and JWT claims, then the curl transport. The first group works on tables
 * of inputs and expected results and needs no network. The transport tests use loopback sockets
 * they open themselves, and one address that must be refused before any connection. Those that
 * need POSIX sockets, and the rest of the transport tests with them, are left out on Windows.
 */
#include "backend/http.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <thread>

#include "backend/backend_error.h"
#include "backend/codec.h"

using tarnwick::BackendError;
using tarnwick::Record;
using tarnwick::Response;

TEST(Http, UrlRules) {
  struct Case {
    const char* url;
    bool allowed;
    bool loopback;
  };
  const Case cases[] = {
      {"https://abc.supabase.co", true, false},
      {"https://abc.supabase.co/rest/v1/x?y=1", true, false},
      {"HTTPS://ABC.example", true, false},
      {"http://127.0.0.1:54321", true, true},
      {"http://localhost:8080/auth/v1/token", true, true},
      {"http://LOCALHOST", true, true},
      {"http://[::1]:9000/", true, true},
      {"https://127.0.0.1", true, true},
      {"http://abc.supabase.co", false, false},
      {"http://127.0.0.2:80", false, false},
      {"http://localhost.evil.example", false, false},
      {"http://127.0.0.1.evil.example", false, false},
      {"http://user:pw@127.0.0.1", false, true},
      {"ftp://127.0.0.1", false, true},
      {"file:///etc/passwd", false, false},
      {"127.0.0.1:80", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    bool ok = true;
    try {
      tarnwick::check_url_allowed(c.url);
    } catch (const BackendError& e) {
      ok = false;
      // A refusal must be of kind Config, which is_transient reports as not transient.
      EXPECT_EQ(e.kind(), BackendError::Kind::Config) << c.url;
    }
    EXPECT_EQ(ok, c.allowed) << c.url;
    EXPECT_EQ(tarnwick::is_loopback_url(c.url), c.loopback) << c.url;
  }
  try {
    tarnwick::check_url_allowed("http://abc.supabase.co");
  } catch (const BackendError& e) {
    EXPECT_NE(std::string(e.what()).find("https://"), std::string::npos) << e.what();
  }
}

TEST(Http, PercentEncoding) {
  struct Case {
    std::string in, out;
  };
  // Encoding works on bytes: "ë" is two bytes in UTF-8 and gives two escapes. The last case has an
  // explicit length of 2, so its NUL is encoded instead of ending the string.
  const Case cases[] = {
      {"azAZ09-._~", "azAZ09-._~"}, {" ", "%20"},    {"+", "%2B"},       {"%", "%25"},
      {"&=?#/", "%26%3D%3F%23%2F"}, {"ë", "%C3%AB"}, {"\"\\", "%22%5C"}, {std::string("\0x", 2), "%00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwick::percent_encode(c.in), c.out) << c.in;
}

TEST(Http, ResponseHeaderLookupIgnoresCase) {
  Response r;
  r.headers = {
      {"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer a"}, {"www-authenticate", "b"}};
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Two stored names differ only in case; the first in order wins, giving "Bearer a" and not "b".
  EXPECT_EQ(r.header("Www-Authenticate"), "Bearer a");
  EXPECT_EQ(r.header("x-missing"), "");
}

TEST(BackendErrorTest, ReadsEveryBodyShape) {
  struct Case {
    int status;
    std::string body;
    std::string code, message, what;
  };
  // A numeric "code" is passed over for the string in "error_code", and "error_description"
  // supplies the message beside "error". A body without a usable message, such as HTML or nothing,
  // gets the fixed text. With no code, the brackets in what() hold the HTTP status alone.
  const Case cases[] = {
      {400, R"({"code":"invalid_credentials","message":"Invalid login credentials"})", "invalid_credentials",
       "Invalid login credentials", "Invalid login credentials (HTTP 400, invalid_credentials)"},
      {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
       "invalid_credentials", "Invalid login credentials",
       "Invalid login credentials (HTTP 400, invalid_credentials)"},
      {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})",
       "invalid_grant", "Invalid Refresh Token: Already Used",
       "Invalid Refresh Token: Already Used (HTTP 400, invalid_grant)"},
      {401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})", "PGRST303",
       "JWT expired", "JWT expired (HTTP 401, PGRST303)"},
      {401, R"({"message":"No API key found in request","hint":"x"})", "", "No API key found in request",
       "No API key found in request (HTTP 401)"},
      {503, "<html>down</html>", "", "Unexpected answer from the backend",
       "Unexpected answer from the backend (HTTP 503)"},
      {500, "", "", "Unexpected answer from the backend", "Unexpected answer from the backend (HTTP 500)"},
  };
  for (const auto& c : cases) {
    Response r;
    r.status = c.status;
    r.body = c.body;
    auto e = tarnwick::backend_error_from(r);
    EXPECT_EQ(e.code(), c.code) << c.body;
    EXPECT_EQ(e.message(), c.message) << c.body;
    EXPECT_EQ(std::string(e.what()), c.what) << c.body;
    EXPECT_EQ(e.status(), c.status);
  }
}

TEST(BackendErrorTest, TransientKinds) {
  using K = BackendError::Kind;
  struct Case {
    K kind;
    int status;
    bool transient;
  };
  // Failures without an answer, 429 and the listed 5xx statuses are transient. Other 4xx answers
  // and local states such as NotSignedIn are not.
  const Case cases[] = {{K::Network, 0, true},      {K::Timeout, 0, true}, {K::Http, 500, true},
                        {K::Http, 503, true},       {K::Http, 522, true},  {K::Http, 429, true},
                        {K::Http, 400, false},      {K::Http, 401, false}, {K::Http, 403, false},
                        {K::NotSignedIn, 0, false}, {K::Config, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(BackendError(c.kind, c.status, "", "m").is_transient(), c.transient) << c.status;
}

TEST(Codec, Base64RoundTripAndJwtClaims) {
  // Lengths 0 to 6 cover each remainder modulo 3 twice or more, and so each padding case. The last
  // sample holds a NUL and a byte above 127.
  const std::string samples[] = {"",     "f",     "fo",     "foo",
                                 "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  for (const auto& s : samples) {
    EXPECT_EQ(tarnwick::base64_decode(tarnwick::base64_encode(s)), s);
    // The same decoder must read the output of both encoders.
    EXPECT_EQ(tarnwick::base64_decode(tarnwick::base64url_encode(s)), s);
  }
  EXPECT_EQ(tarnwick::base64_encode("foobar"), "Zm9vYmFy");
  // Two bytes are 16 bits, which fill three symbols of 6 bits with two spare bits; one "="
  // completes the group of four.
  EXPECT_EQ(tarnwick::base64_encode("fo"), "Zm8=");
  EXPECT_FALSE(tarnwick::base64_decode("ab$d").has_value());
  // Five symbols leave one over after a group of four, and its 6 bits cannot make a byte.
  EXPECT_FALSE(tarnwick::base64_decode("abcde").has_value());

  // The third part is arbitrary text, so the claims are read without a signature check.
  std::string token =
      tarnwick::base64url_encode("{}") + "." + tarnwick::base64url_encode(R"({"sub":"u","exp":99})") + ".sig";
  auto claims = tarnwick::jwt_claims(token);
  EXPECT_EQ(claims["exp"], 99);
  EXPECT_EQ(claims["sub"], "u");
  // In order: empty, no dots, two parts only, a middle part that is not base64, and one that
  // decodes to a JSON array where an object is needed.
  for (const char* bad : {"", "abc", "a.b", "a.!!!.c", "a.W10.c" /* [] */})
    EXPECT_TRUE(tarnwick::jwt_claims(bad).is_null()) << bad;
}

#ifndef _WIN32
// A TCP socket bound to a free loopback port (-1 when none could be had).
struct LoopbackSocket {
  // The caller owns the descriptor and has to close it.
  int fd = -1;
  int port = 0;
};
// The zeroed address leaves the port at 0, which lets the system choose a free one; getsockname
// then reads it back. The socket is bound but not listening.
LoopbackSocket bind_loopback() {
  LoopbackSocket out;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    return out;
  }
  out.fd = s;
  out.port = ntohs(addr.sin_port);
  return out;
}

// Closing the socket before the request leaves the port with no listener, so the connection
// attempt is refused.
TEST(CurlTransportTest, RefusedConnectionIsANetworkError) {
  // A port that was free a moment ago and has no listener now.
  const LoopbackSocket sock = bind_loopback();
  ASSERT_GE(sock.fd, 0);
  const int port = sock.port;
  ::close(sock.fd);

  tarnwick::CurlTransport t;
  tarnwick::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/rest/v1/x";
  // Sent so that the check below can prove the token does not leak into the error text.
  req.header("Authorization", "Bearer secret-token-value");
  try {
    t.perform(req);
    ADD_FAILURE() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Network);
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(std::string(e.what()).find("secret-token-value"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Could not reach the backend"), std::string::npos) << e.what();
  }
}

TEST(CurlTransportTest, PlainHttpToAnotherHostIsRefusedBeforeAnyTraffic) {
  tarnwick::CurlTransport t;
  tarnwick::Request req;
  req.url = "http://203.0.113.7/rest/v1/x";  // documentation range: must never be contacted
  // Keeps the test short should the URL rule ever let the request through.
  req.connect_timeout = std::chrono::milliseconds(1);
  try {
    t.perform(req);
    ADD_FAILURE() << "no error";
  } catch (const BackendError& e) {
    // Config shows that the URL rule refused the request; a failed connection would be of kind
    // Network or Timeout.
    EXPECT_EQ(e.kind(), BackendError::Kind::Config);
  }
}
// https:// speaks TLS whichever libcurl is loaded: a server that answers in the
// clear gives a TLS error, never its plain answer.
TEST(CurlTransportTest, HttpsToAServerAnsweringInTheClearIsATlsError) {
  const LoopbackSocket sock = bind_loopback();
  ASSERT_GE(sock.fd, 0);
  const int s = sock.fd;
  // Listening starts before the client runs, so its connection is queued even if the thread has
  // not reached accept. These ASSERTs also come before the thread exists: returning from the test
  // with it unjoined would end the program.
  ASSERT_EQ(::listen(s, 4), 0);
  std::thread server([s] {
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // Waits for the client's first bytes, then answers in the clear whatever they were.
    [[maybe_unused]] auto n = ::read(c, buf, sizeof buf);
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
    [[maybe_unused]] auto w = ::write(c, plain.data(), plain.size());
    ::close(c);
  });

  tarnwick::CurlTransport t;
  tarnwick::Request req;
  req.url = "https://127.0.0.1:" + std::to_string(sock.port) + "/rest/v1/x";
  try {
    const Response r = t.perform(req);
    ADD_FAILURE() << "answered " << r.status;
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Network);
    const std::string what = e.what();
    EXPECT_NE(what.find("SSL"), std::string::npos) << what;
    // libcurl built without TLS would refuse the https scheme as not supported; excluding that
    // text shows the handshake was really tried.
    EXPECT_EQ(what.find("not supported"), std::string::npos) << what;
  }
  ::shutdown(s, SHUT_RDWR);
  // On Linux the shutdown above wakes an accept that is still waiting, so the join cannot hang if
  // the client never connected. The descriptor is closed only afterwards, when the thread no
  // longer uses it.
  server.join();
  ::close(s);
}
#endif
