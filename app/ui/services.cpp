#include "ui/services.h"

#include "backend/data_protection.h"
#include "backend/session_store.h"
#include "backend/supabase_client.h"

namespace tarnwick::ui {

// The data layer's part (shared_data_loader.cpp).
SharedData load_shared_data_from_backend(bool with_codes);

std::shared_ptr<const Services> default_services() {
  auto s = std::make_shared<Services>();
  s->config_problem = []() -> std::string {
    try {
      load_installation_settings();
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  s->can_remember = [](std::string* why) { return tarnwick::can_protect(why); };
  s->load_saved_session = []() -> Record {
    try {
      return tarnwick::load_saved_session();
    } catch (const std::exception&) {
      return nullptr;  // no usable client: nothing to restore
    }
  };
  s->sign_in_with_password = [](const std::string& email, const std::string& password) {
    return get_client().sign_in_with_password(email, password);
  };
  s->save_session = [](const Record& session) { tarnwick::save_session(session); };
  s->clear_saved_session = [] { tarnwick::clear_saved_session(); };
  s->get_user = [] { return tarnwick::get_user(); };
  s->sign_out = [] { get_client().sign_out(); };
  s->forget_session = [] {
    try {
      get_client().forget_session();
    } catch (const std::exception&) {
      // No client means no session to forget.
    }
  };
  s->load_shared_data = load_shared_data_from_backend;
  return s;
}

}  // namespace tarnwick::ui
