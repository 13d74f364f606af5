/*
 * Wires the Services members to the core's real calls, turning failures into plain values where
 * the windows expect an answer rather than an exception.
 */
#include "ui/services.h"

#include "backend/data_protection.h"
#include "backend/session_store.h"
#include "backend/supabase_client.h"

namespace tarnwick::ui {

std::shared_ptr<const Services> default_services() {
  auto s = std::make_shared<Services>();
  s->config_problem = []() -> std::string {
    try {
      // Only whether this throws matters: the exception's text becomes the answer, and an empty
      // string means usable settings.
      load_installation_settings();
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  s->can_remember = [](std::string* why) { return tarnwick::can_protect(why); };
  // The return type is spelled out because the two returns differ in type.
  s->load_saved_session = []() -> Record {
    try {
      return tarnwick::load_saved_session();
    } catch (const std::exception&) {
      return nullptr;  // no usable client: nothing to restore
    }
  };
  s->take_restore_notice = [] { return tarnwick::take_restore_notice(); };
  s->save_session = [](const Record& session) { tarnwick::save_session(session); };
  s->clear_saved_session = [] { tarnwick::clear_saved_session(); };
  // Without the explicit reference type the lambda would return the client by value.
  s->client = []() -> SupabaseClient& { return get_client(); };
  return s;
}

}  // namespace tarnwick::ui
