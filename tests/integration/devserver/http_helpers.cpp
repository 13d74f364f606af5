#include "http_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

#include "jwt.h"

User new_owner() {
  User u;
  u.acc = dt::create_account();
  u.token = dt::sign_in(u.acc);
  return u;
}

User new_seat(const User& owner) {
  User u;
  u.acc = dt::create_seat_user(owner.acc);
  u.token = dt::sign_in(u.acc);
  return u;
}

dt::HttpResponse api(const std::string& method, const std::string& path, const std::string& token,
                     const std::string& body, const dt::HeaderList& extra) {
  dt::HeaderList h = dt::api_headers(token);
  // Extra headers are appended after the standard ones and replace none of them.
  for (const auto& kv : extra) h.push_back(kv);
  return dt::http_request(method, path, body, h);
}

json insert(const User& u, const std::string& table, const json& rows) {
  auto r = api("POST", "/rest/v1/" + table, u.token, rows.dump(), {{"Prefer", "return=representation"}});
  if (r.status != 201)
    throw std::runtime_error("insert into " + table + " gave HTTP " + std::to_string(r.status) + ": " +
                             r.body + r.error);
  return r.json();
}

std::string enc(const std::string& s) { return dt::url_encode(s); }

json token_claims(const std::string& token) {
  const size_t a = token.find('.');
  const size_t b = token.find('.', a + 1);
  // For "aa.bbb.c" a is 2 and b is 6, so the claims are the 3 characters from index 3.
  return json::parse(devserver::base64url_decode(token.substr(a + 1, b - a - 1)).value());
}

std::string unsigned_token(const json& header, const json& claims, const std::string& signature) {
  return devserver::base64url_encode(header.dump()) + "." + devserver::base64url_encode(claims.dump()) + "." +
         signature;
}

json body_json(const dt::HttpResponse& r) {
  try {
    return json::parse(r.body);
  } catch (const std::exception&) {
    return json(r.body);
  }
}

namespace {
int backend_port() {
  const std::string url = dt::backend_url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}
}  // namespace

std::string own_loopback_address() {
  static std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(gen)) + "." + std::to_string(part(gen)) + "." +
         std::to_string(part(gen));
}

int connect_from(const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(backend_port()));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

dt::HttpResponse post_from(const std::string& source, const std::string& path, const std::string& body,
                           const dt::HeaderList& extra) {
  dt::HttpResponse a;
  const int fd = connect_from(source);
  if (fd < 0) {
    a.error = "cannot connect from " + source;
    return a;
  }
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : dt::api_headers()) req += k + ": " + v + "\r\n";
  for (const auto& [k, v] : extra) req += k + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 60000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  a.body = raw.substr(head_end + 4);
  // The header lines after the status line, names lower-cased as http_request gives them.
  size_t at = raw.find("\r\n");
  while (at < head_end) {
    const size_t next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      a.headers.emplace(std::move(name), std::move(value));
    }
    at = next;
  }
  return a;
}
