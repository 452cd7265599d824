// The loopback dashboard server: serves the dashboard folder and a small
// JSON API (the Game Explorer's pages and games, recommendation
// dismissals, operation statuses, the /app status page) to the player's
// own browser over HTTP on 127.0.0.1 only.
//
// Every request must name the server's exact host and port and carry the
// per-process capability: a read in the X-Tovrin-Capability header, in the
// cookie (HttpOnly, SameSite=Strict) that the first address the browser
// opens sets through its query, or in that query itself; every change (a
// POST) must also come from the server's own origin and carry the header.
// Only the page the program opened knows the capability; it is never
// logged, and the only file that holds it is the player-only page that
// hands the address to the browser (see forwarding_page.h).
// Only the dashboard folder is served; the game database is only read;
// the one file written is recommendation_dismissals.json beside it.
//
// The launcher's dashboard_url creates one per process, lazily; the
// development tool tovrin-dashboard-serve runs one from the command line.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovrin {

inline constexpr const char* CAPABILITY_HEADER = "X-Tovrin-Capability";
inline constexpr const char* CAPABILITY_FRAGMENT = "#tovrin-capability=";
// The query parameter of the address the browser opens first, and the
// start of the name of the cookie it sets.
inline constexpr const char* CAPABILITY_PARAMETER = "tovrin-capability";
inline constexpr std::size_t MAX_JSON_REQUEST = 4096;
inline constexpr std::size_t MIN_JSON_REQUEST = 2;
inline constexpr const char* SERVER_NAME = "Tovrin";
inline constexpr const char* APP_AUTH_SCRIPT_TAG = "<script src=\"/assets/app-auth.js\"></script>";

// Sent on every answer of the server, in this order.
inline constexpr std::pair<const char*, const char*> SECURITY_HEADERS[] = {
    {"Content-Security-Policy",
     "default-src 'self'; base-uri 'none'; connect-src 'self'; frame-ancestors 'none'; form-action 'self'; "
     "img-src 'self' data:; object-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
    {"Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=()"},
};

class DashboardServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoopbackHttp;

class DashboardServer {
 public:
  // Makes both paths absolute, draws the capability and binds the socket
  // (throws DashboardServerError when it cannot); nothing is served yet.
  DashboardServer(const std::filesystem::path& dashboard_root, const std::filesystem::path& db_path);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>".
  std::string origin() const;
  // The dashboard's index page with the capability in its query: the
  // address that opens the dashboard (the page then keeps the capability
  // in its fragment and a cookie).  Never log it, never put it on a
  // command line.
  std::string url() const;
  // The status page, likewise.
  std::string app_url() const;

  // Starts serving and returns once connections are accepted.
  DashboardServer& start();
  // Ends serving within a second; the server is not started again.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<LoopbackHttp> http_;
};

}  // namespace tovrin
