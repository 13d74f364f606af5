#pragma once
// The account data several pages share, as the main window holds it, and its
// load through the core's data layer.
#include "records.h"

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

struct SharedData {
  Record customers = Record::array();
  Record vehicles = Record::array();
  Record wastes = Record::array();
  Record import_templates = Record::array();
  Record season_tickets = Record::array();
  Record own_profile = Record::object();
  Record ewc_codes = Record::array();
  Record dr_codes = Record::array();
  bool codes_loaded = false;  // EWC and D/R codes were read too
};

// Worker thread. The lists of the admin id; with_codes also reads the EWC and
// D/R codes. Throws with the failure's text (also when nobody is signed in).
SharedData load_shared_data(SupabaseClient& client, bool with_codes);

}  // namespace tarnwick::ui
