#pragma once
// What the windows need besides the backend's HTTP calls: the installation's
// state, the remembered session and whether it can be protected, and which
// client the windows talk through. Pages reach the backend through that
// client and the core's data layer, never through a member here. The program
// uses default_services(); tests build the client over a fake transport or the
// local backend and give stand-ins for the remembered session.
#include <functional>
#include <memory>
#include <string>

#include "records.h"
#include "ui/shared_data.h"

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

struct Services {
  // Empty when the installation settings are usable; otherwise why not, in words.
  std::function<std::string()> config_problem;
  // Whether "Remember me on this device" can store the session protected (a
  // keyring round trip: call it from a worker).
  std::function<bool(std::string* why)> can_remember;
  std::function<Record()> load_saved_session;  // the restored user, or null
  // After load_saved_session, on the same worker: what the login window says
  // about a remembered session that could not be read and was removed (empty:
  // nothing to say). May be unset.
  std::function<std::string()> take_restore_notice;
  std::function<void(const Record& session)> save_session;  // throws when it cannot
  std::function<void()> clear_saved_session;
  // The client every window talks through; throws BackendError(Config) while
  // the installation settings are missing. Once it has given a client it
  // gives the same one, which outlives every worker.
  std::function<SupabaseClient&()> client;
};

// The real calls through the core.
std::shared_ptr<const Services> default_services();

}  // namespace tarnwick::ui
