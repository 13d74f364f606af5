/*
 * Takes HTTP requests from cpp-httplib, sends each to the handler for its path prefix and writes
 * failures as JSON. The constructor sets up workers, limits and catch-all handlers; bind must
 * succeed before run, which then serves on the bound socket. Requests reach dispatch, which
 * answers admin paths first, then consults the injected faults, then calls route. Handlers report
 * errors by throwing, and dispatch alone turns those exceptions into status and body. The Context
 * is shared by all worker threads and must outlive the server, which keeps a reference to it.
 */
#include "server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>

#include "admin.h"
#include "auth.h"
#include "db.h"
#include "dwt_function.h"
#include "errors.h"
#include "faults.h"
#include "jwt.h"
#include "request_auth.h"
#include "rest.h"
#include "rpc.h"
#include "task_pool.h"
#include "url.h"

namespace devserver {
namespace {

std::string dump(const OJson& j) {
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw
  // here, while an error answer is being written.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_error(httplib::Response& res, const ApiError& e) {
  res.status = e.status;
  for (const auto& [k, v] : e.headers) res.set_header(k, v);
  res.set_content(dump(e.body), "application/json; charset=utf-8");
}

// Searching backwards from position 0 can match only at the start, so a long path is not scanned.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Whose request this is, for faults that name a user: the bearer's sub (signature
// checked, expiry not), or for the token endpoint the user named by the body.
std::string request_user(Context& ctx, const httplib::Request& req, const std::string& path) {
  // A token that fails the check, or has no string sub, is no error here: the code falls through
  // and may end with an empty name.
  if (auto token = bearer_token(req)) {
    const JwtResult r = jwt_verify(*token, ctx.cfg.jwt_secret, unix_now(), false);
    if (r.status == JwtStatus::Ok) {
      auto sub = r.claims.find("sub");
      if (sub != r.claims.end() && sub->is_string()) return sub->get<std::string>();
    }
  }
  if (path == "/auth/v1/token") return auth_request_user(ctx, req);
  return "";
}

ApiError not_found_route() {
  OJson b = OJson::object();
  b["message"] = "no Route matched with those values";
  return ApiError(404, std::move(b));
}

// Routes a request to its handler.
void route(Context& ctx, const httplib::Request& req, httplib::Response& res, const std::string& path) {
  if (starts_with(path, "/auth/v1/")) {
    // Cutting 8 characters, not 9, keeps the slash: "/auth/v1/token" is passed on as "/token". The
    // other prefixes are cut whole.
    handle_auth(ctx, req, res, path.substr(8));
    return;
  }
  // One caller's requests take turns for at most its share of the database pool.
  std::optional<CallerSlots::Turn> turn;
  // Auth requests have returned by now, so they never wait for a turn. The optional lives until
  // route returns, which keeps the turn for the whole handler call.
  if (ctx.caller_slots) {
    std::string who = request_user(ctx, req, path);
    // The prefixes keep the two kinds of key apart: a sub that reads like an IP address cannot
    // share slots with the client at that address.
    turn.emplace(ctx.caller_slots->acquire(who.empty() ? "address " + req.remote_addr : "user " + who,
                                           std::chrono::seconds(30)));
  }
  // Must be tested before "/rest/v1/", which also matches; there "rpc/name" would be refused as a
  // table name containing a slash.
  if (starts_with(path, "/rest/v1/rpc/")) {
    const std::string fn = path.substr(13);
    if (fn.empty() || fn.find('/') != std::string::npos) throw not_found_route();
    handle_rpc(ctx, req, res, fn);
  } else if (starts_with(path, "/rest/v1/")) {
    const std::string table = path.substr(9);
    if (table.empty() || table.find('/') != std::string::npos) {
      // The key is checked first, so a caller without one gets the key error and not the 404.
      require_apikey(ctx, req);
      throw pgrst_error(404, "PGRST125", "Invalid path specified in request URL");
    }
    handle_table(ctx, req, res, table);
  } else if (starts_with(path, "/functions/v1/")) {
    handle_function(ctx, req, res, path.substr(14));
  } else {
    throw not_found_route();
  }
}

}  // namespace

void dispatch(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  ctx.stats.requests.fetch_add(1, std::memory_order_relaxed);
  // Decoded once, before any prefix test, with '+' left alone. An encoded slash therefore counts
  // as a real one: "/rest/v1/a%2Fb" is refused like "/rest/v1/a/b".
  const std::string path = percent_decode(target_path(req.target), false);
  std::optional<Fault> lose_answer;
  try {
    // Admin requests go ahead of the faults, so an injected fault cannot block the calls under
    // this prefix.
    if (starts_with(path, "/__admin/")) {
      if (!handle_admin(ctx, req, res, path)) throw not_found_route();
      return;
    }
    if (ctx.faults) {
      // The user is passed as a callback, so the token is not verified here for requests where no
      // fault asks for it.
      auto f = ctx.faults->take(req.method, path, [&] { return request_user(ctx, req, path); });
      if (f && f->action == "close_after") {
        // Carried out as usual; the answer is lost below.
        lose_answer = f;
      } else if (f) {
        apply_fault(*f, req, res);
        return;
      }
    }
    route(ctx, req, res, path);
  } catch (const ApiError& e) {
    write_error(res, e);
  } catch (const DbUnavailable& e) {
    std::cerr << "devserver: database unavailable: " << e.what() << "\n";
    write_error(res, pgrst_error(503, "PGRST001", "Database client error. Retrying the connection."));
  } catch (const PgError& e) {
    std::cerr << "devserver: database error " << e.sqlstate << ": " << e.message << "\n";
    // The caller's role is not known at this level, so the error is translated as for a caller who
    // is not anonymous.
    write_error(res, pgrst_from_pg(e, false));
  } catch (const std::exception& e) {
    // Handlers are tried in order; this general one stays last so that it takes only what the
    // earlier ones did not match.
    std::cerr << "devserver: internal error on " << req.method << " " << path.substr(0, 200) << ": "
              << e.what() << "\n";
    write_error(res, pgrst_error(500, "PGRST000", "Internal server error"));
  }
  // Runs after the catch blocks, so the answer is lost whether the handler succeeded or threw, and
  // any database work is already done.
  if (lose_answer) apply_fault(*lose_answer, req, res);
}

HttpServer::HttpServer(Context& ctx) : ctx_(ctx) {
  // hardware_concurrency may return 0 when the count is unknown. With no configured thread count,
  // 2 cores give 8 workers and 16 cores give 32.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t min_threads =
      ctx_.cfg.threads > 0 ? static_cast<size_t>(ctx_.cfg.threads) : std::max<size_t>(8, 2 * cores);
  // Room for a few hundred slow clients at once: each holds a worker until its header
  // deadline, and the others must still find one free.
  const size_t max_threads = std::max<size_t>(1024, 4 * min_threads);
  Stats* stats = &ctx_.stats;
  // cpp-httplib calls this when it starts listening and takes ownership of the returned pool.
  svr_.new_task_queue = [min_threads, max_threads, stats] {
    return new TaskPool(min_threads, max_threads, &stats->connections);
  };
  svr_.set_tcp_nodelay(true);
  svr_.set_header_deadline(std::chrono::milliseconds(ctx_.cfg.header_timeout_ms));
  svr_.set_keep_alive_max_count(100000);
  svr_.set_keep_alive_timeout(5);
  svr_.set_read_timeout(30, 0);
  svr_.set_write_timeout(30, 0);
  svr_.set_payload_max_length(ctx_.cfg.max_body_bytes);
  // Runs while the socket is being bound. The descriptor is kept because bind needs it to raise
  // the backlog.
  svr_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(ctx_, req, res); };
  // cpp-httplib sends HEAD requests to the Get handlers too, so HEAD needs no line of its own.
  svr_.Get(".*", handler);
  svr_.Post(".*", handler);
  svr_.Patch(".*", handler);
  svr_.Delete(".*", handler);
  svr_.Put(".*", handler);
  svr_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Allow", "OPTIONS,GET,HEAD,POST,PATCH,DELETE");
  });

  // Answers cpp-httplib makes by itself (bad request line, 413, 414) get JSON bodies.
  // It also refuses Range headers that are not byte ranges with 416 before routing;
  // PostgREST's Range is in items, so such GETs are handled here after all.
  svr_.set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // Errors written by dispatch pass through here as well; they already have a body and must
        // not be overwritten.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 416 && (req.method == "GET" || req.method == "HEAD") && req.has_header("Range")) {
          // The request body has not been read at this point. On a kept-alive connection its bytes
          // would be taken for the next request, so the connection is closed.
          if (req.get_header_value("Content-Length") != "" && req.get_header_value("Content-Length") != "0")
            res.set_header("Connection", "close");
          // Clears the 416, which would otherwise remain if a handler set no status.
          res.status = 200;
          dispatch(ctx_, req, res);
          return httplib::Server::HandlerResponse::Handled;
        }
        OJson b = OJson::object();
        switch (res.status) {
          case 413:
            b["message"] = "Payload Too Large: the request body exceeds the limit";
            break;
          case 414:
            b["message"] = "URI Too Long";
            break;
          case 400:
            b["message"] = "Bad Request: the request could not be read";
            break;
          case 404:
            b["message"] = "no Route matched with those values";
            break;
          default:
            b["message"] = "HTTP " + std::to_string(res.status);
            break;
        }
        res.set_content(dump(b), "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Catches what escapes dispatch, such as an exception from the fault applied after its try
  // block. The body is a literal, so nothing has to be serialised.
  svr_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(R"({"code":"PGRST000","details":null,"hint":null,"message":"Internal server error"})",
                    "application/json; charset=utf-8");
  });
}

int HttpServer::bind() {
  int port = ctx_.cfg.port;
  if (port == 0) {
    port = svr_.bind_to_any_port(ctx_.cfg.host);
  } else if (!svr_.bind_to_port(ctx_.cfg.host, port)) {
    port = -1;
  }
  // cpp-httplib listens with a backlog of 5; bursts of new connections need more.
  if (port > 0 && listen_fd_ >= 0) ::listen(listen_fd_, 1024);
  return port;
}

void HttpServer::run() { svr_.listen_after_bind(); }

void HttpServer::stop() { svr_.stop(); }

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace devserver
