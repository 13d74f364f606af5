// The movement lists read past the backend's 1000 rows per request.
#include <set>

#include "data/movements_data.h"
#include "it_data.h"

using namespace dit;
using namespace tarnwick;

TEST(MovementsRangedIt, ReadsOlderRowsThanOneRequestGives) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // 1200 notes, some sharing a creation time, so ranges must not overlap or skip.
  sql_value(
      "with made as (insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, "
      "note_type, status, producer_details, created_at) "
      "select $1::uuid, $1::uuid, $1::uuid, 'R-' || lpad(g::text, 5, '0'), 'single', 'complete', "
      "'{\"name\":\"Producer Co\"}', date_trunc('second', now()) - (g / 3) * interval '1 minute' "
      "from generate_series(1, 1200) g returning 1) select count(*)::text from made",
      {owner.id()});
  const Record capped = fetch_movement_wtns(owner.c(), "", 2000);
  EXPECT_EQ(capped.size(), 1000u);  // what one request gives, whatever the limit

  const Record all = fetch_movement_wtns_ranged(owner.c(), "", 2000);
  ASSERT_EQ(all.size(), 1200u);
  std::set<std::string> ids, numbers;
  for (const auto& r : all) {
    ids.insert(r["id"].get<std::string>());
    numbers.insert(r["note_number"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1200u);
  EXPECT_EQ(numbers.count("R-01200"), 1u);  // the oldest
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(all[i - 1]["created_at"].get<std::string>(), all[i]["created_at"].get<std::string>()) << i;

  EXPECT_EQ(fetch_movement_wtns_ranged(owner.c(), "", 1000).size(), 1000u);
  EXPECT_EQ(fetch_movement_dockets_ranged(owner.c(), "", 2000).size(), 0u);
}
