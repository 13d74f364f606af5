#pragma once
// What the windows need from the backend, as one set of calls. The program
// uses default_services(), which goes through the core's client, session store
// and data layer; tests replace single calls to make them slow or failing.
// Every call may run on a worker thread.
#include <functional>
#include <memory>
#include <string>

#include "records.h"

namespace tarnwick::ui {

// The account data several pages share.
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

struct Services {
  // Empty when the installation settings are usable; otherwise why not, in words.
  std::function<std::string()> config_problem;
  // Whether "Remember me on this device" can store the session protected.
  std::function<bool(std::string* why)> can_remember;
  std::function<Record()> load_saved_session;  // the restored user, or null
  // {"user": ..., "session": ...}; throws with the service's message.
  std::function<Record(const std::string& email, const std::string& password)> sign_in_with_password;
  std::function<void(const Record& session)> save_session;  // throws when it cannot
  std::function<void()> clear_saved_session;
  std::function<Record()> get_user;  // null when none
  // Ends the session on the service; throws when the service cannot be told.
  std::function<void()> sign_out;
  // Forgets the session on this PC only.
  std::function<void()> forget_session;
  // The shared account data for the admin id; with_codes also reads the EWC and
  // D/R codes. Throws with the failure's text.
  std::function<SharedData(bool with_codes)> load_shared_data;
};

// The real calls through the core.
std::shared_ptr<const Services> default_services();

}  // namespace tarnwick::ui
