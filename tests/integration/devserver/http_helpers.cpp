/*
 * Makes signed-in test users, sends REST calls as them, and reads or builds tokens by hand. Calls
 * go through api(), which turns a token into request headers; insert() builds on it and throws on
 * any status but 201, so failed test data stops a test at once. A seat user is made from an
 * owner's account, so the owner has to exist first.
 */
#include "http_helpers.h"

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
