// The set-up most SQL tests share: an owner with a seat user, and the owner of
// another account, made fresh for each test; skipped without a database.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "pg_session.h"

namespace tarnwick::sqltest {

class AccountsTest : public ::testing::Test {
 protected:
  // A fixture's own SetUp calls this first and returns when IsSkipped().
  void SetUp() override {
    if (!db.connected()) GTEST_SKIP() << "no database: " << db.error();
    owner = create_user(db);
    seat = create_seat(db, owner);
    other = create_user(db);
  }
  // `lead` and `n` random upper-case characters: a prefix no other test or run has used.
  static std::string fresh_upper(const std::string& lead, std::size_t n) {
    std::string s = random_suffix();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return lead + s.substr(0, n);
  }
  Db db;
  std::string owner, seat, other;
};

}  // namespace tarnwick::sqltest
