// Eight threads call the backend without pause while short-lived access
// tokens expire several times over: no call may fail, refreshes happen once
// per expiry, and the session ends valid. TARNWICK_SOAK_SECONDS (default 90)
// sets the length.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "it_common.h"

using tarnwick::Record;
namespace ts = tarnwick::testing;

// Shares one client between all the threads, so that each expiry finds several callers needing a
// new token at the same moment. A session listener records each new pair while the threads count
// calls and failures. After the join, the counts are held against bounds worked out from the run
// length and the token lifetime. The lifetime must be set before sign-in so that the first token
// is already short-lived.
TEST(RefreshSoakIT, EightThreadsAcrossSeveralExpiries) {
  TARNWICK_REQUIRE_FAULTS();  // the token lifetime is set through the admin endpoint
  int seconds = 90;
  // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // leaves the default.
  if (const char* s = std::getenv("TARNWICK_SOAK_SECONDS"); s && std::atoi(s) > 0) seconds = std::atoi(s);
  constexpr int kTtl = 8;  // seconds of access-token life
  constexpr int kThreads = 8;

  auto acct = ts::create_account();
  ts::set_token_ttl(acct.user_id, kTtl);
  tarnwick::ClientOptions opts;
  // With a lifetime of 8 s and a margin of 3 s, a token is due for refresh about 5 s after it was
  // issued.
  opts.refresh_margin = std::chrono::seconds(3);
  auto client = it::new_client(opts);
  client->sign_in_with_password(acct.email, acct.password);
  ASSERT_LE(client->current_session().value("expires_in", 0), kTtl);

  std::atomic<int> refreshes{0};
  std::mutex seen_mu;
  std::vector<std::string> seen;
  // Set after the sign-in, so the first pair is not counted as a refresh.
  client->set_session_listener([&](const Record& s, const std::string&) {
    ++refreshes;
    std::lock_guard lock(seen_mu);
    seen.push_back(s.value("refresh_token", ""));
  });

  std::atomic<long> calls{0};
  std::atomic<int> failures{0};
  std::mutex fail_mu;
  std::string first_failure;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      long k = 0;
      while (std::chrono::steady_clock::now() < end) {
        try {
          // Adding t staggers the threads: thread 0 makes the rpc call at k = 0, 3, 6 and thread 1
          // at k = 2, 5, so both kinds of call overlap.
          if ((k + t) % 3 == 0) {
            client->rpc("generate_user_docket_number", Record{{"p_user_id", acct.user_id}});
          } else {
            Record row =
                client->table("a_tw_profiles").select("id").eq("id", acct.user_id).single().execute();
            if (row.value("id", "") != acct.user_id) throw std::runtime_error("wrong row: " + row.dump());
          }
          ++calls;
        } catch (const std::exception& e) {
          // The old value of the counter is 0 for one thread only, so later errors cannot replace
          // the first message.
          if (failures++ == 0) {
            std::lock_guard lock(fail_mu);
            first_failure = e.what();
          }
        }
        ++k;
      }
    });
  }
  for (auto& th : threads) th.join();

  std::printf("soak: %d s, %ld calls, %d refreshes, %d failures\n", seconds, calls.load(), refreshes.load(),
              failures.load());
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_GT(calls, 0);
  // For 90 s this is 90 / 8 = 11, so at least 10 refreshes are expected. Runs under 24 s skip the
  // lower bound.
  const int expiries = seconds / kTtl;
  if (seconds >= 3 * kTtl) {
    EXPECT_GE(refreshes, expiries - 1) << "the token must have been refreshed at each expiry";
  }
  // Refreshing every 5 s gives 90 / 5 + 1 = 19, doubled to 38 for slack. One refresh per thread
  // would be about eight times 19.
  EXPECT_LE(refreshes, 2 * (seconds / (kTtl - 3) + 1))
      << "refreshes should happen once per expiry, not per thread";
  // Two equal neighbours would mean that the listener was told of a refresh that brought no new
  // pair.
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i] != seen[i - 1]) << "pair " << i << " repeated";
  EXPECT_TRUE(client->has_session());
  EXPECT_EQ(tarnwick::get_user_id(*client), acct.user_id);
  ts::set_token_ttl(acct.user_id, 3600);
}
