/*
 * Builds, loads and copies import template records. One builder sets the start values; the shared
 * constant, the new-template call and the loader go through it, so its key list also decides which
 * stored columns the editor sees. Loading keeps just those keys, while duplicating works the other
 * way round and passes on every key that is not on an exclusion list.
 */
#include "templates/template_record.h"

#include <algorithm>

namespace tarnwick {

namespace {

Record make_pre_sign_config() {
  Record c = Record::object();
  c["print_name"] = "";
  c["signature_data_url"] = nullptr;
  return c;
}

// load_editor_template copies a stored column just when its key is set here, so adding or dropping
// a key changes what the editor loads.
Record make_initial_template() {
  Record t = Record::object();
  t["name"] = "";
  t["description"] = "";
  t["is_active"] = true;
  t["wtn_type"] = "single";
  t["season_ticket_id"] = nullptr;
  t["matching_rules"] = Record::array();
  t["priority"] = 0;
  t["producer_customer_id"] = nullptr;
  t["producer_details_override"] = nullptr;
  t["use_own_site_as_producer"] = false;
  t["carrier_customer_id"] = nullptr;
  t["carrier_details_override"] = nullptr;
  t["use_own_site_as_carrier"] = false;
  t["consignee_customer_id"] = nullptr;
  t["consignee_details_override"] = nullptr;
  t["use_own_site_as_consignee"] = true;
  t["waste_id"] = nullptr;
  t["waste_details_override"] = nullptr;
  t["transfer_defaults"] = Record::object();
  t["pre_sign_producer"] = false;
  t["pre_sign_carrier"] = false;
  t["pre_sign_consignee"] = false;
  t["pre_sign_config"] = make_pre_sign_config();
  return t;
}

// Left out of a duplicate: the backend gives identity and bookkeeping anew, and
// the joined records are read-only views of other tables.
constexpr std::array<std::string_view, 10> kNotDuplicated{
    "id",       "created_at", "updated_at", "times_used", "last_used_at",
    "producer", "carrier",    "consignee",  "waste",      "season_ticket"};

}  // namespace

const Record INITIAL_TEMPLATE = make_initial_template();

// Builds the record anew instead of copying INITIAL_TEMPLATE, so it also works before that
// constant has been initialised.
Record new_template() { return make_initial_template(); }

Record initial_pre_sign_config() { return make_pre_sign_config(); }

Record new_matching_rule() {
  Record r = Record::object();
  r["field"] = "company_name";
  r["operator"] = "contains";
  r["value"] = "";
  return r;
}

Record load_editor_template(const Record& stored) {
  Record t = make_initial_template();
  if (stored.is_object()) {
    // Walks the start record's keys, so a row with name "X" and times_used 4 loads the name and
    // drops times_used. A row that is not an object leaves the start values.
    for (auto& [key, value] : t.items()) {
      auto it = stored.find(key);
      if (it != stored.end()) value = *it;
    }
  }
  // The editor's steps iterate these; a value of the wrong shape would be as
  // unusable as a null, so it gets the same start value.
  if (!t["matching_rules"].is_array()) t["matching_rules"] = Record::array();
  if (!t["transfer_defaults"].is_object()) t["transfer_defaults"] = Record::object();
  if (!t["pre_sign_config"].is_object()) t["pre_sign_config"] = make_pre_sign_config();
  return t;
}

Record duplicate_template_payload(const Record& tmpl) {
  Record p = Record::object();
  if (tmpl.is_object()) {
    for (const auto& [key, value] : tmpl.items()) {
      if (std::find(kNotDuplicated.begin(), kNotDuplicated.end(), key) == kNotDuplicated.end())
        p[key] = value;
    }
  }
  // Set after the loop, as the copied name would otherwise overwrite the new one.
  p["name"] = field_text(tmpl, "name") + " (Copy)";
  p["times_used"] = 0;
  p["last_used_at"] = nullptr;
  return p;
}

}  // namespace tarnwick
