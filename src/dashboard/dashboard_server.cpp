/*
 * Answers HTTP requests on the loopback address for the dashboard's pages, its small JSON API and
 * the saving of recommendation dismissals. Requests pass first through route, which checks method
 * and Host; reads then need the capability and are answered there, while a POST that passes
 * admit_post goes back to the library, which reads the body and calls post_dismissal. Handlers
 * share one State, fixed by the constructor except for its coordinator and lock. Answers left with
 * an error status and no body get an HTML page from error_page. The constructor must fill host,
 * origin and cookie name before start is called, since requests are compared with them.
 */
#include "dashboard/dashboard_server.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "dashboard/app_auth_script.h"
#include "dashboard/game_explorer.h"
#include "dashboard/loopback_http.h"
#include "dashboard/operations.h"
#include "dashboard/recommendation_dismissals.h"
#include "dashboard/report_shell.h"
#include "dashboard/static_files.h"
#include "dashboard/status_page.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

// Held by shared_ptr and captured in the handlers, so it lives as long as they can run. The paths
// and strings are written in the constructor and read without a lock afterwards; changing one
// while the server runs would be a data race. The dismissals file is guarded by dismissal_lock for
// both reading and saving.
struct DashboardServer::State {
  fs::path dashboard_root;
  fs::path db_path;
  fs::path dismissals_file;
  std::string capability;
  std::string host;         // "127.0.0.1:<port>"
  std::string origin;       // "http://127.0.0.1:<port>"
  std::string cookie_name;  // "tovrin-capability-<port>"
  MutationCoordinator mutations;
  std::mutex dismissal_lock;  // taken after the coordinator's lock, never before
};

namespace {

using State = DashboardServer::State;

constexpr const char* DISMISSALS_ROUTE = "/api/recommendation-dismissals";
// 32 random bytes become 43 characters of unpadded base64url, an alphabet that needs no escaping
// in a query, a header or a cookie.
constexpr std::size_t CAPABILITY_BYTES = 32;
// Counted in code points after decoding, not in bytes, so a percent-encoded identifier is not
// refused for its longer spelling.
constexpr std::size_t MAX_GAME_ID = 200;

void json_answer(Response& res, int status, const Json& body) {
  JsonWriteOptions options;
  options.compact = true;
  res.status = status;
  res.set_content(write_json(body, options), "application/json; charset=utf-8");
}

// Gives {"error":{"code":...,"message":...}}. The body is never empty, which is how error_page
// knows to leave such an answer alone.
void json_error(Response& res, int status, const char* code, const char* message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json body = Json::object();
  body["error"] = std::move(error);
  json_answer(res, status, body);
}

void not_found(Response& res) { json_error(res, 404, "not_found", "That Tovrin endpoint does not exist."); }

// The header's value when the request carries it exactly once: a second
// Host, Origin or capability header counts as a wrong one.
std::optional<std::string> single_header(const Request& req, const char* name) {
  if (req.get_header_value_count(name) != 1) return std::nullopt;
  return req.get_header_value(name);
}

// Both parts stay undecoded so that they are split at real delimiters: an encoded "%3F" or "%26"
// remains part of its name or value until after the split.
struct Target {
  std::string path;   // raw, not decoded
  std::string query;  // raw, without "?"
  bool has_query = false;
};

Target split_target(const std::string& target) {
  Target split;
  // A missing '#' or '?' gives npos, and substr then takes the whole rest.
  // "/api/games?deck=a?b#top" gives the path "/api/games" and the query "deck=a?b": later question
  // marks belong to the query.
  std::string rest = target.substr(0, target.find('#'));
  const std::size_t question = rest.find('?');
  split.path = rest.substr(0, question);
  if (question != std::string::npos) {
    split.query = rest.substr(question + 1);
    split.has_query = true;
  }
  return split;
}

// name -> first non-blank value, "+" read as a space, percent-decoded and
// read as UTF-8 (invalid bytes become U+FFFD).
std::map<std::string, std::string> query_parameters(const std::string& query) {
  std::map<std::string, std::string> parameters;
  std::size_t start = 0;
  // The test allows start to equal the size, so an empty query makes one harmless pass. It ends
  // because start becomes end + 1, one past the size, after the last pair.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    start = end + 1;
    for (char& c : pair) {
      // Done before percent-decoding, so that an encoded plus survives: "a+b%2Bc" reads as "a
      // b+c". The other order would turn both into spaces.
      if (c == '+') c = ' ';
    }
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = decode_utf8_lossy(percent_decoded(pair.substr(0, equals)));
    const std::string value = decode_utf8_lossy(percent_decoded(pair.substr(equals + 1)));
    // Blank values are passed over, not stored, so "deck=&deck=Mono+Red&deck=Elves" gives deck
    // "Mono Red". A parameter with a blank value therefore looks the same to the callers as one
    // left out.
    if (trimmed(value).empty() || parameters.count(name) > 0) continue;
    parameters.emplace(name, value);
  }
  return parameters;
}

std::size_t characters(const std::string& text) { return utf8_code_points(text).size(); }

bool is_html_file(const fs::path& path) {
  const std::string extension = lower(path.extension().string());
  return extension == ".html" || extension == ".htm";
}

// The script tag before the last "</body>" (any case), or at the end.
std::string with_app_auth_script(std::string page) {
  // A page that already has the tag is returned as it is, so the script is not loaded twice.
  if (page.find(APP_AUTH_SCRIPT_TAG) != std::string::npos) return page;
  const std::string folded = lower(page);
  // The position found in the lowered copy is used in the original page, so lower must keep the
  // byte length. The last match is taken because earlier text, such as a script string, may also
  // contain "</body>".
  const std::size_t body_end = folded.rfind("</body>");
  if (body_end == std::string::npos) return page + APP_AUTH_SCRIPT_TAG;
  page.insert(body_end, APP_AUTH_SCRIPT_TAG);
  return page;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::error_code error;
  // Directories and devices are refused before anything is opened. A file that vanishes or cannot
  // be read after this check still ends as nullopt through the catch, which callers turn into a
  // 404.
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  try {
    return read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- Static files ----

void serve_file(const Request& req, const fs::path& file, Response& res) {
  const std::optional<std::time_t> modified = modified_time(file);
  // HTTP gives If-None-Match precedence, so when it is present the date is ignored and the full
  // file is sent. A repeated or unparsable If-Modified-Since is ignored too, which costs a
  // transfer but cannot leave the browser with an old copy.
  if (modified && !req.has_header("If-None-Match")) {
    if (const std::optional<std::string> since = single_header(req, "If-Modified-Since")) {
      const std::optional<std::time_t> since_time = parse_http_date(*since);
      // Equal times count as unchanged: the browser sends back the Last-Modified it received,
      // which is this same time in whole seconds.
      if (since_time && *modified <= *since_time) {
        res.status = 304;
        return;
      }
    }
  }
  const std::optional<std::string> bytes = read_bytes(file);
  if (!bytes) {
    res.status = 404;
    return;
  }
  res.status = 200;
  if (modified) res.set_header("Last-Modified", http_date(*modified));
  res.set_content(*bytes, content_type_for(file));
}

void serve_static(const State& state, const Request& req, const Target& target, Response& res) {
  // No value means the path is malformed, hence 400. The bare statuses set in this method have no
  // body, so error_page writes one for them.
  const std::optional<std::vector<std::string>> components = static_path_components(target.path);
  if (!components) {
    res.status = 400;
    return;
  }
  std::error_code error;
  // Resolved on every request, so a dashboard folder that is created or replaced while the server
  // runs is picked up without a restart. Until it exists the answer is 404.
  const fs::path root = fs::canonical(state.dashboard_root, error);
  if (error) {
    res.status = 404;
    return;
  }
  const StaticTarget found = resolve_static(root, *components);
  if (found.kind == StaticKind::file) {
    serve_file(req, found.path, res);
    return;
  }
  if (found.kind == StaticKind::missing) {
    res.status = 404;
    return;
  }
  // From here on the target is a directory. Without the final slash the browser would resolve the
  // page's relative links against the parent folder, so "/decks" is redirected to "/decks/" first.
  if (target.path.empty() || target.path.back() != '/') {
    // Built from the normalised components, so the address stays on this
    // server whatever the request path held ("//evil.example").
    std::string location = encoded_path(*components);
    if (location.back() != '/') location += '/';
    res.status = 301;
    res.set_header("Location", location);
    return;
  }
  for (const char* index : {"index.html", "index.htm"}) {
    std::vector<std::string> with_index = *components;
    with_index.emplace_back(index);
    // The index name goes through resolve_static again rather than being appended to the found
    // path, so it meets the same rules as a requested file. With neither index present the folder
    // listing is sent.
    const StaticTarget page = resolve_static(root, with_index);
    if (page.kind == StaticKind::file) {
      serve_file(req, page.path, res);
      return;
    }
  }
  res.status = 200;
  res.set_content(folder_listing(*components, found.path), "text/html; charset=utf-8");
}

// GET of an existing .html or .htm file: served with the authorisation
// script ensured.  False when the path names no such file.
bool serve_page(const State& state, const Target& target, Response& res) {
  const std::optional<std::vector<std::string>> components = static_path_components(target.path);
  // Returning false leaves res untouched, so serve_static can examine the same path again and
  // choose the 400, 404 or redirect itself.
  if (!components) return false;
  std::error_code error;
  const fs::path root = fs::canonical(state.dashboard_root, error);
  if (error) return false;
  const StaticTarget found = resolve_static(root, *components);
  if (found.kind != StaticKind::file || !is_html_file(found.path)) return false;
  const std::optional<std::string> bytes = read_bytes(found.path);
  if (!bytes) {
    json_error(res, 404, "not_found", "That Tovrin page is not available.");
    return true;
  }
  res.status = 200;
  // No Last-Modified is set: the bytes sent may differ from the file by the added tag, and the
  // file's date would not describe that.
  res.set_content(with_app_auth_script(*bytes), "text/html; charset=utf-8");
  return true;
}

// ---- API ----

void get_dismissals(State& state, const Target& target, Response& res) {
  const std::map<std::string, std::string> parameters = query_parameters(target.query);
  std::optional<std::string> deck;
  if (const auto found = parameters.find("deck"); found != parameters.end()) deck = found->second;
  // An absent or blank deck leaves the optional empty and skips both checks; dismissals_of_deck
  // then receives no filter.
  if (deck && characters(*deck) > MAX_DISMISSAL_DECK) {
    json_error(res, 400, "invalid_query", "The deck filter is too long.");
    return;
  }
  if (deck && deck->find('|') != std::string::npos) {
    json_error(res, 400, "invalid_query", "The deck filter is invalid.");
    return;
  }
  Json dismissals;
  {
    // Held just for the read, so it cannot overlap a save by post_dismissal; filtering and writing
    // the answer work on the local copy.
    std::lock_guard lock(state.dismissal_lock);
    dismissals = read_dismissals(state.dismissals_file);
  }
  json_answer(res, 200, dismissals_of_deck(dismissals, deck));
}

void get_operation(const State& state, const std::string& id, Response& res) {
  if (!reads_as_uuid(id)) {
    json_error(res, 400, "invalid_operation", "The operation identifier is invalid.");
    return;
  }
  const std::optional<Json> status = state.mutations.status(id);
  if (!status) {
    json_error(res, 404, "operation_not_found", "That operation is no longer available.");
    return;
  }
  json_answer(res, 200, *status);
}

void get_games(const State& state, const Target& target, Response& res) {
  // A bad filter and a database failure both give 400 here. Other exceptions pass on to the
  // exception handler of configure, which answers 500.
  try {
    json_answer(res, 200, query_games(state.db_path, game_query_from_parameters(query_parameters(target.query))));
  } catch (const GameExplorerError&) {
    json_error(res, 400, "invalid_query", "Tovrin could not apply those game filters.");
  } catch (const SqliteError&) {
    json_error(res, 400, "invalid_query", "Tovrin could not apply those game filters.");
  }
}

void get_game(const State& state, const std::string& raw_id, Response& res) {
  // Decoded after the route prefix was cut off, so an identifier holding an encoded slash "%2F"
  // still arrives whole.
  const std::string id = decode_utf8_lossy(percent_decoded(raw_id));
  if (id.empty() || characters(id) > MAX_GAME_ID) {
    json_error(res, 400, "invalid_game", "The game identifier is invalid.");
    return;
  }
  std::optional<Json> game;
  try {
    game = game_detail(state.db_path, id);
  } catch (const SqliteError&) {
    // A database that cannot be read is 503, kept apart from the 404 for an identifier the
    // database does not hold, so that a client can tell a passing failure from a missing game.
    json_error(res, 503, "database_unavailable", "The game database is not available.");
    return;
  }
  if (!game) {
    json_error(res, 404, "game_not_found", "That game is not available.");
    return;
  }
  json_answer(res, 200, *game);
}

// The order of the tests matters: the "/api/" test must follow the specific routes, or it would
// swallow them, and must precede the page lookup, so that a GET of an unknown endpoint gets a JSON
// 404 and not a file from the dashboard folder.
void serve_get(State& state, const Request& req, const Target& target, Response& res) {
  const std::string& path = target.path;
  constexpr std::string_view operations = "/api/operations/";
  constexpr std::string_view games = "/api/games/";
  if (path == "/app" || path == "/app/") {
    res.status = 200;
    res.set_content(build_status_page(state.db_path.parent_path(), state.db_path, state.dashboard_root),
                    "text/html; charset=utf-8");
  } else if (path == "/assets/app-auth.js") {
    res.status = 200;
    res.set_content(std::string(APP_AUTH_SCRIPT), "text/javascript; charset=utf-8");
  } else if (path == "/api/health") {
    std::error_code error;
    Json health = Json::object();
    health["status"] = "ok";
    // The overload with an error code yields false when the path cannot be examined, so the health
    // answer is still sent instead of an exception.
    health["database_available"] = fs::exists(state.db_path, error);
    json_answer(res, 200, health);
  } else if (path == DISMISSALS_ROUTE) {
    get_dismissals(state, target, res);
  } else if (path.rfind(operations, 0) == 0) {
    get_operation(state, path.substr(operations.size()), res);
  } else if (path == "/api/games") {
    get_games(state, target, res);
  } else if (path.rfind(games, 0) == 0) {
    get_game(state, path.substr(games.size()), res);
  } else if (path.rfind("/api/", 0) == 0) {
    not_found(res);
  } else if (!serve_page(state, target, res)) {
    serve_static(state, req, target, res);
  }
}

// The checks of a POST before any body byte is read; true when the body
// may be read.
bool admit_post(const State& state, const Request& req, const std::string& path, Response& res) {
  if (path != DISMISSALS_ROUTE) {
    not_found(res);
    return false;
  }
  // A missing or repeated header gives nullopt, which is unequal to any string, so it is refused
  // along with a foreign origin.
  if (single_header(req, "Origin") != state.origin) {
    json_error(res, 403, "invalid_origin", "Tovrin rejected a request from another site.");
    return false;
  }
  // Changes accept the capability in the header alone. The cookie is not consulted here, because a
  // browser attaches cookies by itself, while a custom header has to be set by a script.
  const std::optional<std::string> capability = single_header(req, CAPABILITY_HEADER);
  if (!capability || capability->empty() || !constant_time_equal(*capability, state.capability)) {
    json_error(res, 403, "authorization_required", "Reopen Tovrin to continue.");
    return false;
  }
  // A body that the library would unchunk or decompress is not the bytes
  // that Content-Length counts.
  const bool encoded = !trimmed(req.get_header_value("Transfer-Encoding")).empty() ||
                       req.get_header_value_count("Transfer-Encoding") > 1 ||
                       !trimmed(req.get_header_value("Content-Encoding")).empty() ||
                       req.get_header_value_count("Content-Encoding") > 1;
  if (encoded) {
    json_error(res, 400, "invalid_request", "The request encoding is not supported.");
    return false;
  }
  const std::optional<std::string> content_type = single_header(req, "Content-Type");
  // Parameters are cut at the first semicolon and case is ignored: "Application/JSON;
  // charset=utf-8" passes as "application/json".
  if (!content_type || lower(trimmed(content_type->substr(0, content_type->find(';')))) != "application/json") {
    json_error(res, 415, "invalid_content_type", "Tovrin expected a JSON request.");
    return false;
  }
  const std::optional<std::string> length_text = single_header(req, "Content-Length");
  if (!length_text || length_text->empty() || length_text->find_first_not_of("0123456789") != std::string::npos) {
    json_error(res, 411, "invalid_request_size", "The request size is missing or invalid.");
    return false;
  }
  // Leading zeros dropped, more than four digits are beyond the limit:
  // twenty digits must not overflow into a small number.
  const std::size_t first = std::min(length_text->find_first_not_of('0'), length_text->size());
  const std::string digits = length_text->substr(first);
  // "0000512" becomes "512", and "000" becomes an empty string. The length and empty tests must
  // stand before stoul, which throws on an empty string and on a number too large for its type.
  const bool in_range = digits.size() <= 4 && !digits.empty() && std::stoul(digits) >= MIN_JSON_REQUEST &&
                        std::stoul(digits) <= MAX_JSON_REQUEST;
  if (!in_range) {
    json_error(res, 413, "invalid_request_size", "The request is outside the allowed size.");
    return false;
  }
  return true;
}

// Runs after route has let the request through, so origin, capability, type and declared size are
// already checked. What remains is the content: JSON text, then an object, then the fields of a
// dismissal.
void post_dismissal(State& state, const Request& req, Response& res) {
  constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  Json body;
  try {
    // JsonError is thrown by hand so that wrong encoding and a byte order mark share the
    // invalid_json answer with real syntax errors.
    if (!is_valid_utf8(req.body) || req.body.rfind(BYTE_ORDER_MARK, 0) == 0) throw JsonError("not JSON text");
    JsonReadLimits limits;
    limits.max_bytes = MAX_JSON_REQUEST;
    limits.max_depth = 16;
    body = parse_json_untrusted(req.body, limits);
  } catch (const JsonError&) {
    json_error(res, 400, "invalid_json", "Tovrin could not read this request.");
    return;
  }
  if (!body.is_object()) {
    json_error(res, 400, "invalid_schema", "Tovrin expected one structured record.");
    return;
  }
  DismissalRecord record;
  // Fills record when the result is valid; the other two cases return, so the save below does not
  // run with an unchecked record.
  switch (check_dismissal(body, &record)) {
    case DismissalCheck::unsupported_fields:
      json_error(res, 400, "invalid_schema", "The dismissal record contains unsupported fields.");
      return;
    case DismissalCheck::invalid: json_error(res, 400, "invalid_schema", "The dismissal record is invalid."); return;
    case DismissalCheck::valid: break;
  }
  try {
    // The coordinator runs the change and returns the status that is sent back; get_operation
    // reads statuses from the same coordinator. The dismissal lock is taken inside the callback to
    // keep the order coordinator first, dismissals second; reversing it in one place could
    // deadlock.
    const Json status = state.mutations.run([&] {
      std::lock_guard lock(state.dismissal_lock);
      save_dismissal(state.dismissals_file, record);
    });
    json_answer(res, 200, status);
  } catch (const std::exception&) {
    json_error(res, 500, "save_failed", "Tovrin could not save the change.");
  }
}

// ---- The capability of a read ----

enum class Capability { missing, carried, opening };

// Whether a GET or HEAD may be answered.  The page scripts send the
// header; the address the program hands the browser carries the
// capability in its query (the opening); every later load of the page,
// its files and data carries the cookie that the opening set.  A wrong
// value in any of them refuses the request.
Capability capability_of(const State& state, const Request& req, const Target& target) {
  // The empty test comes first so that a blank header or cookie is refused outright. The
  // comparison takes constant time, so its duration does not tell how much of a guess was right.
  const auto matches = [&](const std::string& value) {
    return !value.empty() && constant_time_equal(value, state.capability);
  };
  // The first source present decides: a wrong header is refused even when a valid cookie comes
  // with it. A blank query value is dropped by query_parameters, so that request is judged by its
  // cookie.
  if (req.has_header(CAPABILITY_HEADER)) {
    const std::optional<std::string> header = single_header(req, CAPABILITY_HEADER);
    return header && matches(*header) ? Capability::carried : Capability::missing;
  }
  if (target.has_query) {
    const std::map<std::string, std::string> parameters = query_parameters(target.query);
    if (const auto found = parameters.find(CAPABILITY_PARAMETER); found != parameters.end()) {
      return matches(found->second) ? Capability::opening : Capability::missing;
    }
  }
  std::optional<std::string> cookie;
  for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    // Splits "theme=dark; tovrin-capability-5000=abc" at the semicolons and trims the blank after
    // each. The exact name comparison skips cookies of servers on other ports, which the browser
    // sends here as well.
    for (std::size_t start = 0; start <= header.size();) {
      const std::size_t end = std::min(header.find(';', start), header.size());
      const std::string item = trimmed(std::string_view(header).substr(start, end - start));
      start = end + 1;
      const std::size_t equals = item.find('=');
      if (equals == std::string::npos || item.substr(0, equals) != state.cookie_name) continue;
      if (cookie) return Capability::missing;  // two of them: neither counts
      cookie = item.substr(equals + 1);
    }
  }
  return cookie && matches(*cookie) ? Capability::carried : Capability::missing;
}

Handled route(State& state, const Request& req, Response& res) {
  const std::string& method = req.method;
  if (method == "PUT" || method == "PATCH" || method == "DELETE" || method == "OPTIONS") {
    json_error(res, 405, "method_not_allowed", "That action is not available for this endpoint.");
    return Handled::Handled;
  }
  if (method != "GET" && method != "HEAD" && method != "POST") {
    res.status = 501;  // TRACE, CONNECT: the error page says so
    return Handled::Handled;
  }
  // Compared with the exact address and port, so a page that reaches this port through another
  // host name resolving to the loopback address is refused before its path is looked at.
  if (single_header(req, "Host") != state.host) {
    json_error(res, 421, "invalid_host", "This request was not addressed to the active Tovrin service.");
    return Handled::Handled;
  }
  const Target target = split_target(req.target);
  // Unhandled lets the library go on to read the body and call the Post handler; Handled ends the
  // request with the error that admit_post wrote, the body unread.
  if (method == "POST") return admit_post(state, req, target.path, res) ? Handled::Unhandled : Handled::Handled;
  // Every read needs the capability too: any account on the machine can
  // reach the loopback address, and the games and notes are the player's.
  const Capability capability = capability_of(state, req, target);
  if (capability == Capability::missing) {
    json_error(res, 403, "authorization_required", "Reopen Tovrin to continue.");
    return Handled::Handled;
  }
  if (capability == Capability::opening) {
    // Only the page's own loads carry it back: never readable by a script,
    // never sent along when another site leads the browser here.
    res.set_header("Set-Cookie", state.cookie_name + "=" + state.capability + "; Path=/; HttpOnly; SameSite=Strict");
  }
  if (method == "HEAD") {
    serve_static(state, req, target, res);
  } else {
    serve_get(state, req, target, res);
  }
  return Handled::Handled;
}

// Short texts for the HTML error page, by status. Unlisted ones fall into two groups: 503 reads
// "Server error", 403 reads "Request refused".
const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 404: return "File not found";
    case 413: return "Request too large";
    case 414: return "Request address too long";
    case 415: return "Unsupported media type";
    case 416: return "Range not satisfiable";
    case 431: return "Request headers too large";
    case 501: return "Not implemented";
    default: return status >= 500 ? "Server error" : "Request refused";
  }
}

// Case matters, as it does for HTTP methods: "get" is unknown, so a 400 for it becomes 501 in
// error_page.
bool known_method(const std::string& method) {
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
    if (method == known) return true;
  }
  return false;
}

// The facility's own pages (missing files, malformed requests): HTML, not
// the JSON error body, which the routes give themselves.
Handled error_page(const Request& req, Response& res) {
  // A body means a route has already written its JSON error; replacing it would lose the code that
  // the page scripts can act on.
  if (!res.body.empty()) return Handled::Unhandled;
  // The library answers an unknown method 400; it is not implemented.
  if (res.status == 400 && !req.method.empty() && !known_method(req.method)) res.status = 501;
  const std::string status = std::to_string(res.status);
  const std::string reason = reason_phrase(res.status);
  res.set_content(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Error response</title>\n"
      "</head>\n<body>\n<h1>Error response</h1>\n<p>Error code: " +
          status + "</p>\n<p>Message: " + html_escape(reason) + ".</p>\n</body>\n</html>\n",
      "text/html; charset=utf-8");
  return Handled::Handled;
}

// The whole answer for a connection that finds every place of the service
// taken by requests in progress: written by the facility itself, with the
// headers every answer carries.
std::string busy_answer() {
  // Such a connection does not pass through the handlers set in configure, so the security
  // headers, Server and Date are repeated by hand. A header added there for every answer has to be
  // added here too.
  Json error = Json::object();
  error["code"] = "busy";
  error["message"] = "Tovrin is busy. Try again in a moment.";
  Json body = Json::object();
  body["error"] = std::move(error);
  JsonWriteOptions options;
  options.compact = true;
  const std::string content = write_json(body, options);
  std::string answer = "HTTP/1.1 503 Service Unavailable\r\n";
  for (const auto& [name, value] : SECURITY_HEADERS) answer += std::string(name) + ": " + value + "\r\n";
  answer += "Retry-After: 1\r\nServer: " + std::string(SERVER_NAME) +
            "\r\nDate: " + http_date(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())) +
            "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(content.size()) +
            "\r\nConnection: close\r\n\r\n" + content;
  return answer;
}

void configure(const std::shared_ptr<State>& state, httplib::Server& server) {
  httplib::Headers headers;
  for (const auto& [name, value] : SECURITY_HEADERS) headers.emplace(name, value);
  server.set_default_headers(headers);
  // Bounds the body the library will read, besides the check of the declared length in admit_post.
  server.set_payload_max_length(MAX_JSON_REQUEST);
  server.set_pre_routing_handler([state](const Request& req, Response& res) { return route(*state, req, res); });
  server.Post(DISMISSALS_ROUTE, [state](const Request& req, Response& res) { post_dismissal(*state, req, res); });
  // The named type selects the overload whose handler returns a result, which error_page needs in
  // order to leave existing bodies alone.
  server.set_error_handler(httplib::Server::HandlerWithResponse(error_page));
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    // The security headers stay; only what the failed handler set goes.
    res.body.clear();
    // A handler may have set these for a file or redirect before it threw; left in place they
    // would describe the JSON error wrongly.
    res.headers.erase("Content-Type");
    res.headers.erase("Last-Modified");
    res.headers.erase("Location");
    json_error(res, 500, "internal_error", "Tovrin could not complete this request.");
  });
  server.set_post_routing_handler([](const Request&, Response& res) {
    // Set per answer because Date changes, while the default headers above are fixed once.
    res.set_header("Server", SERVER_NAME);
    res.set_header("Date", http_date(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  });
}

}  // namespace

DashboardServer::DashboardServer(const fs::path& dashboard_root, const fs::path& db_path)
    : state_(std::make_shared<State>()) {
  // Made absolute now, so a later change of the working directory cannot point the server at
  // another folder or database.
  state_->dashboard_root = fs::absolute(dashboard_root);
  state_->db_path = fs::absolute(db_path);
  state_->dismissals_file = state_->db_path.parent_path() / DISMISSALS_FILE_NAME;
  state_->capability = base64url_unpadded(secure_random_bytes(CAPABILITY_BYTES));
  try {
    // The callback copies the shared pointer instead of capturing this, so the handlers do not
    // depend on the address or lifetime of the DashboardServer object.
    http_ = std::make_unique<LoopbackHttp>([state = state_](httplib::Server& server) { configure(state, server); },
                                           busy_answer);
  } catch (const LoopbackHttpError& error) {
    throw DashboardServerError(error.what());
  }
  // The port is known once http_ exists, so these strings come after it. The handlers see them
  // through the shared State, provided start has not been called yet.
  state_->host = "127.0.0.1:" + std::to_string(http_->port());
  state_->origin = "http://" + state_->host;
  // Browsers share cookies among the ports of one host: each server has its own.
  state_->cookie_name = std::string(CAPABILITY_PARAMETER) + "-" + std::to_string(http_->port());
}

// Defined here and not in the class because destroying the owned LoopbackHttp needs its complete
// type.
DashboardServer::~DashboardServer() = default;

int DashboardServer::port() const { return http_->port(); }
std::string DashboardServer::origin() const { return state_->origin; }
// Carries the capability in the query, so opening it once sets the cookie for later loads. Treat
// the result as a secret: whoever has it can read the dashboard. origin() leaves it out.
std::string DashboardServer::url() const {
  return state_->origin + "/index.html?" + CAPABILITY_PARAMETER + "=" + state_->capability;
}
std::string DashboardServer::app_url() const {
  return state_->origin + "/app/?" + CAPABILITY_PARAMETER + "=" + state_->capability;
}

// Returns the server itself so that a call such as url() can follow in the same expression.
DashboardServer& DashboardServer::start() {
  http_->start();
  return *this;
}

void DashboardServer::stop() { http_->stop(); }

}  // namespace tovrin
