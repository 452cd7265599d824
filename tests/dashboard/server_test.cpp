/*
 * Starts real dashboard servers on the loopback address and talks to them over plain sockets, so
 * that requests can be malformed at will. exchange opens a connection, answer_on sends the bytes
 * and parses the reply, and the tests compare status, headers, body and JSON error code. The
 * fixture serves a prepared folder and database; the lifecycle and load tests use a server over an
 * empty folder. The capability is taken from the server's opening address: reads carry it as a
 * cookie or header, changes as a header. The last tests depend on timing, such as how fast stop
 * returns.
 */
#include "dashboard/dashboard_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "dashboard/game_fixture.h"
#include "dashboard/loopback_http.h"
#include "dashboard/static_files.h"
#include "state/temp_folder.h"
#include "support/loopback_sockets.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::GameFixture;
using testing::TempFolder;
using testing::write_text_file;

int connect_to(int port) { return testing::connect_to_loopback(port); }

struct Answer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Takes the name in lower case, as answer_on stores it. A missing header gives the same empty
  // text as an empty one.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
  // A body that is not JSON or has no error code throws inside and gives "", so a test can compare
  // the code of HTML, empty and successful answers in the same way.
  std::string code() const {
    try {
      return parse_json_untrusted(body)["error"]["code"].get<std::string>();
    } catch (const std::exception&) {
      return "";
    }
  }
};

// Sends the bytes as they are on an open connection and reads the answer
// until the server closes it (or the connection's read limit passes);
// status 0 when nothing answered.
Answer answer_on(int fd, const std::string& request) {
  std::size_t sent = 0;
  // send may accept just part of the bytes, so the loop goes on from where it stopped.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // The server may answer and close before it has read the whole request; the loop then stops
    // sending and still reads what arrived. MSG_NOSIGNAL keeps such a close from ending the test
    // process with SIGPIPE.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
  Answer answer;
  const std::size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" has 12 characters, so a shorter text has no whole status; the code is the three
  // digits from position 9.
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  // The last header's line break starts at end, so after it line is end + 2 and the loop stops
  // before the blank line.
  while (line < end) {
    const std::size_t next = raw.find("\r\n", line);
    const std::string header = raw.substr(line, next - line);
    const std::size_t colon = header.find(':');
    answer.headers.emplace(lower(header.substr(0, colon)), trimmed(header.substr(colon + 1)));
    line = next + 2;
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

Answer exchange(int port, const std::string& request) {
  const int fd = connect_to(port);
  // A failed connection gives an empty Answer, so the check after stop passes whether the port is
  // closed or taken by another program.
  if (fd < 0) return {};
  const Answer answer = answer_on(fd, request);
  ::close(fd);
  return answer;
}

// The server's capability, from the address it opens.
std::string capability_of(const DashboardServer& server) {
  const std::string url = server.url();
  // The searched text is 19 characters long, so what follows is the capability, which stands last
  // in the address.
  return url.substr(url.find("?tovrin-capability=") + 19);
}

// The cookie the opening address sets, as the browser sends it back.
std::string capability_cookie(const DashboardServer& server) {
  // Browsers share cookies between the ports of one host, so the port in the name keeps two
  // servers apart.
  return "Cookie: tovrin-capability-" + std::to_string(server.port()) + "=" + capability_of(server) + "\r\n";
}

std::string health_request(const DashboardServer& server) {
  return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
         capability_cookie(server) + "\r\n";
}

// A started server over an empty folder, for the lifecycle tests.
struct BareServer {
  // The folder is declared before the server, so it exists when the server is built and is removed
  // after the server is gone.
  TempFolder folder;
  DashboardServer server{folder / "Dashboard", folder / "db.sqlite3"};
  BareServer() { server.start(); }
};

// Gives each test its own folder, a database with one game and a running server. SetUp writes the
// files first, then starts the server and reads back its port and capability; the request helpers
// are built on these members, so they work only after that.
class DashboardServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dashboard_ = folder_ / "Deck Logs" / "Dashboard";
    db_ = folder_ / "data" / "mtga_games.sqlite3";
    fs::create_directories(db_.parent_path());
    GameFixture games(db_);
    games.add({.game_id = "m1:g1"});
    write_text_file(dashboard_ / "index.html", "<html><body>Index</body></html>");
    // These pages cover the places the script tag can go: no closing body tag, a tag that is
    // already there, and closing tags in capitals, two of them.
    write_text_file(dashboard_ / "page.html", "<p>no closing tag");
    write_text_file(dashboard_ / "tagged.html",
                    "<body>" + std::string(APP_AUTH_SCRIPT_TAG) + "</body><p>after</p></body>");
    write_text_file(dashboard_ / "upper.HTM", "<BODY>x</BODY>tail</BODY>");
    write_text_file(dashboard_ / "data.json", "{\"a\":1}");
    // A name with markup characters and one with a space test the listing's two kinds of escaping.
    write_text_file(dashboard_ / "list" / "<b>&.txt", "x");
    write_text_file(dashboard_ / "list" / "x y.txt", "x");
    // The folder has to exist: the redirect for "//evil.example" is the one given for a folder
    // asked for without its final slash.
    fs::create_directories(dashboard_ / "evil.example");
    write_text_file(folder_ / "outside" / "secret.txt", "secret");
    // Two links lead out of the dashboard folder, one to a file and one to a folder. Requests
    // through them must answer 404, although outside/secret.txt exists.
    fs::create_symlink("/etc/passwd", dashboard_ / "leak");
    fs::create_symlink(folder_ / "outside", dashboard_ / "out");
    server_ = std::make_unique<DashboardServer>(dashboard_, db_);
    server_->start();
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    capability_ = capability_of(*server_);
    cookie_ = capability_cookie(*server_);
  }
  void TearDown() override { server_->stop(); }

  // A read as the opened page makes it: with the capability's cookie.
  std::string get(const std::string& path, const std::string& headers = "") const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + cookie_ + headers + "\r\n";
  }
  // A POST with the right origin and capability unless `headers` replaces them.
  std::string post(const std::string& body, const std::string& headers = "default",
                   const std::string& path = "/api/recommendation-dismissals") const {
    // The word "default" is a marker and not a header, so an empty string can still mean no extra
    // headers.
    const std::string checks = headers == "default"
                                   ? "Origin: http://" + host_ + "\r\nX-Tovrin-Capability: " + capability_ +
                                         "\r\nContent-Type: application/json\r\n"
                                   : headers;
    return "POST " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + checks +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Gives the right origin and capability, so that a case is refused at a later check: type,
  // encoding or length.
  std::string json_headers(const std::string& extra) const {
    return "Origin: http://" + host_ + "\r\nX-Tovrin-Capability: " + capability_ + "\r\n" + extra;
  }
  Answer send(const std::string& request) const { return exchange(port_, request); }

  TempFolder folder_;
  fs::path dashboard_;
  fs::path db_;
  std::unique_ptr<DashboardServer> server_;
  int port_ = 0;
  std::string host_;
  std::string capability_;
  std::string cookie_;
};

TEST_F(DashboardServerTest, OpeningAddressesCarryTheCapabilityInTheirQuery) {
  EXPECT_EQ(server_->origin(), "http://" + host_);
  EXPECT_EQ(server_->url(), "http://" + host_ + "/index.html?tovrin-capability=" + capability_);
  EXPECT_EQ(server_->app_url(), "http://" + host_ + "/app/?tovrin-capability=" + capability_);
  // The 43 characters come from an alphabet that needs no escaping in a query, a header or a
  // cookie. The tests of a wrong value also use 43 characters, so it differs in content and not in
  // length.
  EXPECT_EQ(capability_.size(), 43u);
  EXPECT_EQ(capability_.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

// The rows also fix the order of some checks. PATCH without a Host gets 405 and not 421, so the
// method is judged before the host. A wrong host without a cookie gets 421 and not 403, so the
// host is judged before the capability. A POST to another path gets 404 before its missing origin
// matters.
TEST_F(DashboardServerTest, EveryRequestIsAnsweredAsItsChecksSay) {
  const std::string origin = "Origin: http://" + host_ + "\r\n";
  const std::string right_capability = "X-Tovrin-Capability: " + capability_ + "\r\n";
  const std::string wrong_capability = "X-Tovrin-Capability: " + std::string(43, 'A') + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string valid = R"({"deck":"Deck A","card":"Shock","scope":"version","observations":3})";
  // Adds no Content-Length, so a case can leave it out, repeat it or give a false one.
  auto raw_post = [&](const std::string& headers, const std::string& body) {
    return "POST /api/recommendation-dismissals HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers + "\r\n" + body;
  };
  // Inserts the value as raw JSON text: true, 1.5 and -1 arrive as a boolean, a fraction and a
  // negative number, not as strings.
  auto with_observations = [](const std::string& value) {
    return R"({"deck":"D","card":"C","scope":"all","observations":)" + value + "}";
  };
  // Limits are tried on both sides: 1000000 observations pass and 1000001 do not; a game id of 200
  // characters is looked up and one of 201 is refused. The length 18446744073709551618 is 2 to the
  // 64th power plus 2, so a 64-bit number that wrapped would read it as 2, the body's real size;
  // it must be refused as too large.
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string code;  // JSON error code; "" for other answers
  } cases[] = {
      {"health", get("/api/health"), 200, ""},
      {"host localhost", "GET /api/health HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 421,
       "invalid_host"},
      {"host other spelling", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.01:" + std::to_string(port_) + "\r\n\r\n", 421,
       "invalid_host"},
      {"host missing", "GET /api/health HTTP/1.1\r\n\r\n", 421, "invalid_host"},
      {"host twice", "GET /api/health HTTP/1.1\r\nHost: " + host_ + "\r\nHost: " + host_ + "\r\n\r\n", 421,
       "invalid_host"},
      {"head checks host", "HEAD /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 421, ""},
      {"put without host", "PUT /x HTTP/1.1\r\nHost: evil\r\n\r\n", 405, "method_not_allowed"},
      {"delete", "DELETE /api/health HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 405, "method_not_allowed"},
      {"options", "OPTIONS * HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 405, "method_not_allowed"},
      {"patch", "PATCH / HTTP/1.1\r\n\r\n", 405, "method_not_allowed"},
      {"trace", "TRACE / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 501, ""},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 501, ""},
      {"malformed request line", "GET /\r\n\r\n", 400, ""},
      {"address too long", get("/" + std::string(9000, 'a')), 414, ""},
      {"post elsewhere", "POST /api/other HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 2\r\n\r\n{}", 404,
       "not_found"},
      {"post without origin", raw_post(right_capability + json + "Content-Length: 2\r\n", "{}"), 403, "invalid_origin"},
      {"origin null", raw_post("Origin: null\r\n" + right_capability + json + "Content-Length: 2\r\n", "{}"), 403,
       "invalid_origin"},
      {"origin localhost",
       raw_post("Origin: http://localhost:" + std::to_string(port_) + "\r\n" + right_capability + json +
                    "Content-Length: 2\r\n",
                "{}"),
       403, "invalid_origin"},
      {"origin twice", raw_post(origin + origin + right_capability + json + "Content-Length: 2\r\n", "{}"), 403,
       "invalid_origin"},
      {"capability missing", raw_post(origin + json + "Content-Length: 2\r\n", "{}"), 403, "authorization_required"},
      {"capability wrong", raw_post(origin + wrong_capability + json + "Content-Length: 2\r\n", "{}"), 403,
       "authorization_required"},
      {"capability twice",
       raw_post(origin + right_capability + right_capability + json + "Content-Length: 2\r\n", "{}"), 403,
       "authorization_required"},
      {"chunked", raw_post(json_headers(json + "Transfer-Encoding: chunked\r\n"), "2\r\n{}\r\n0\r\n\r\n"), 400,
       "invalid_request"},
      {"compressed", raw_post(json_headers(json + "Content-Encoding: gzip\r\nContent-Length: 2\r\n"), "{}"), 400,
       "invalid_request"},
      {"text/plain", raw_post(json_headers("Content-Type: text/plain\r\nContent-Length: 2\r\n"), "{}"), 415,
       "invalid_content_type"},
      {"no content type", raw_post(json_headers("Content-Length: 2\r\n"), "{}"), 415, "invalid_content_type"},
      {"json with charset",
       raw_post(json_headers("Content-Type: Application/JSON; charset=utf-8\r\nContent-Length: " +
                             std::to_string(valid.size()) + "\r\n"),
                valid),
       200, ""},
      {"length with plus", raw_post(json_headers(json + "Content-Length: +12\r\n"), valid.substr(0, 12)), 411,
       "invalid_request_size"},
      {"length in exponent", raw_post(json_headers(json + "Content-Length: 1e3\r\n"), ""), 411, "invalid_request_size"},
      {"length missing", raw_post(json_headers(json), "{}"), 411, "invalid_request_size"},
      {"length of 20 digits", raw_post(json_headers(json + "Content-Length: 18446744073709551618\r\n"), "{}"), 413,
       "invalid_request_size"},
      {"length twice", raw_post(json_headers(json + "Content-Length: 2\r\nContent-Length: 2\r\n"), "{}"), 411,
       "invalid_request_size"},
      {"one byte", post("1"), 413, "invalid_request_size"},
      {"4097 bytes", post(std::string(4097, ' ')), 413, "invalid_request_size"},
      {"byte order mark", post("\xEF\xBB\xBF{}"), 400, "invalid_json"},
      {"invalid UTF-8", post("{\"deck\":\"\xFF\"}"), 400, "invalid_json"},
      {"not JSON", post("{deck}"), 400, "invalid_json"},
      {"array", post("[]"), 400, "invalid_schema"},
      {"empty record", post("{}"), 400, "invalid_schema"},
      {"unknown field", post(R"({"deck":"D","card":"C","scope":"all","admin":true})"), 400, "invalid_schema"},
      {"observations true", post(with_observations("true")), 400, "invalid_schema"},
      {"observations 1.5", post(with_observations("1.5")), 400, "invalid_schema"},
      {"observations 1000001", post(with_observations("1000001")), 400, "invalid_schema"},
      {"observations -1", post(with_observations("-1")), 400, "invalid_schema"},
      {"observations 1000000", post(with_observations("1000000")), 200, ""},
      {"bar in deck", post(R"({"deck":"A|all","card":"C","scope":"all"})"), 400, "invalid_schema"},
      {"scope unknown", post(R"({"deck":"D","card":"C","scope":"everything"})"), 400, "invalid_schema"},
      {"parent paths", get("/../../etc/passwd"), 404, ""},
      {"encoded dots", get("/%2e%2e/.."), 301, ""},
      {"encoded separators", get("/..%2f..%2f..%2fetc%2fpasswd"), 404, ""},
      {"NUL in a path", get("/index.html%00.txt"), 400, ""},
      {"link to a file outside", get("/leak"), 404, ""},
      {"link to a folder outside", get("/out/secret.txt"), 404, ""},
      {"double slash", get("//evil.example"), 301, ""},
      {"page beyond range", get("/api/games?page=99999999999999999999"), 200, ""},
      {"months beyond range", get("/api/games?recent_months=999999999"), 200, ""},
      {"SQL in sort", get("/api/games?sort=date%3B%20DROP%20TABLE%20games&direction=asc%3B--"), 200, ""},
      {"page not a number", get("/api/games?page=abc"), 400, "invalid_query"},
      {"game id of 201", get("/api/games/" + std::string(201, 'x')), 400, "invalid_game"},
      {"game id of 200", get("/api/games/" + std::string(200, 'x')), 404, "game_not_found"},
      {"game id empty", get("/api/games/"), 400, "invalid_game"},
      {"game id encoded", get("/api/games/m1%3Ag1"), 200, ""},
      {"operation malformed", get("/api/operations/not-a-uuid"), 400, "invalid_operation"},
      {"operation in braces", get("/api/operations/{0f8fad5b-d9cb-469f-a165-70867728950e}"), 404,
       "operation_not_found"},
      {"other api path", get("/api/nothing"), 404, "not_found"},
      {"api without slash", get("/api"), 404, ""},
      {"dismissal deck too long", get("/api/recommendation-dismissals?deck=" + std::string(121, 'd')), 400,
       "invalid_query"},
      {"status page", get("/app"), 200, ""},
      {"status page with slash", get("/app/"), 200, ""},
      {"script", get("/assets/app-auth.js"), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = send(c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.code(), c.code) << answer.body.substr(0, 200);
    // Checked for each row, so errors and redirects must carry these headers too, not just pages.
    for (const auto& [name, value] : SECURITY_HEADERS) EXPECT_EQ(answer.header(lower(name)), value) << name;
    EXPECT_EQ(answer.header("server"), "Tovrin");
    EXPECT_EQ(answer.header("connection"), "close");
    EXPECT_TRUE(parse_http_date(answer.header("date")));
    // Rows with a code are JSON errors; the others may be pages, scripts or answers without a
    // body, whose type differs.
    if (!c.code.empty()) {
      EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
    }
  }
}

// A browser reads a Location that begins with two slashes as another host, so "//evil.example"
// must be answered with a single slash. "/%2e%2e/.." resolves to the root and does not climb above
// it, and the query is dropped from the redirect.
TEST_F(DashboardServerTest, RedirectsStayOnThisServer) {
  const struct {
    std::string path;
    std::string location;
  } cases[] = {
      {"//evil.example", "/evil.example/"},
      {"/%2e%2e/..", "/"},
      {"/list", "/list/"},
      {"/list?x=1", "/list/"},
  };
  for (const auto& c : cases) {
    const Answer answer = send(get(c.path));
    EXPECT_EQ(answer.status, 301) << c.path;
    EXPECT_EQ(answer.header("location"), c.location) << c.path;
  }
}

// The tag goes before the last closing body tag in either letter case: in upper.HTM it lands after
// "tail". A page without such a tag gets it at the end, and a page that already holds it is left
// alone.
TEST_F(DashboardServerTest, PagesGetTheAuthorisationScriptOnce) {
  const std::string tag = APP_AUTH_SCRIPT_TAG;
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/index.html", "<html><body>Index" + tag + "</body></html>"},
      {"/", "<html><body>Index</body></html>"},  // the folder's index as stored
      {"/page.html", "<p>no closing tag" + tag},
      {"/tagged.html", "<body>" + tag + "</body><p>after</p></body>"},
      {"/upper.HTM", "<BODY>x</BODY>tail" + tag + "</BODY>"},
  };
  for (const auto& c : cases) {
    const Answer answer = send(get(c.path));
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << c.path;
  }
  const Answer head = send("HEAD /index.html HTTP/1.1\r\nHost: " + host_ + "\r\n" + cookie_ + "\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The 31 bytes are those of the file, counted without the script tag that GET adds.
  EXPECT_EQ(head.header("content-length"), "31");  // as stored
}

// Any account on the machine can reach the loopback address: no read is
// answered without the capability, be it an API route, a page, the notes
// inside dashboard_data.json or the server's own script.
TEST_F(DashboardServerTest, EveryReadNeedsTheCapability) {
  // The word "private" lets the loop below notice file contents in a refused answer.
  write_text_file(dashboard_ / "dashboard_data.json", R"({"notes":["private"]})");
  const std::string port = std::to_string(port_);
  const std::string wrong = std::string(43, 'A');
  // One wrong value spoils the request even beside a right one: a second cookie of the same name,
  // or a wrong header next to the right cookie, is refused. Cookies with other names do not
  // matter.
  const struct {
    const char* name;
    std::string headers;
    bool answered;
  } forms[] = {
      {"nothing", "", false},
      {"cookie", cookie_, true},
      {"header", "X-Tovrin-Capability: " + capability_ + "\r\n", true},
      {"wrong cookie", "Cookie: tovrin-capability-" + port + "=" + wrong + "\r\n", false},
      {"another port's cookie", "Cookie: tovrin-capability-1=" + capability_ + "\r\n", false},
      {"cookie twice",
       "Cookie: a=b; tovrin-capability-" + port + "=" + capability_ + "; tovrin-capability-" + port + "=" + wrong +
           "\r\n",
       false},
      {"cookie among others", "Cookie: a=b; tovrin-capability-" + port + "=" + capability_ + "; c=d\r\n", true},
      {"wrong header beside the cookie", cookie_ + "X-Tovrin-Capability: " + wrong + "\r\n", false},
      {"empty header", "X-Tovrin-Capability: \r\n", false},
  };
  // missing.txt is among the paths: without the capability it answers 403 and not 404, so the
  // answer does not tell which files exist.
  for (const char* path :
       {"/api/games", "/api/games/m1%3Ag1", "/api/health", "/api/recommendation-dismissals", "/dashboard_data.json",
        "/index.html", "/", "/app/", "/assets/app-auth.js", "/list/", "/missing.txt"}) {
    for (const auto& form : forms) {
      for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(std::string(method) + " " + path + " with " + form.name);
        const Answer answer =
            send(std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + form.headers + "\r\n");
        if (form.answered) {
          // The exact status depends on the path, such as 404 for missing.txt, so this checks just
          // that the capability was accepted.
          EXPECT_NE(answer.status, 403);
        } else {
          EXPECT_EQ(answer.status, 403);
          // A HEAD answer has no body, so there is no code to compare.
          if (std::string(method) == "GET") {
            EXPECT_EQ(answer.code(), "authorization_required");
            EXPECT_EQ(answer.body.find("private"), std::string::npos);
          }
        }
        // Neither the cookie nor the header form earns a new cookie; that takes the query of the
        // opening address.
        EXPECT_EQ(answer.header("set-cookie"), "");
      }
    }
  }
}

// The address the program opens: its query carries the capability, and
// the answer sets the cookie that the page's later loads carry.
TEST_F(DashboardServerTest, TheOpeningAddressSetsAnHttpOnlyStrictCookie) {
  // Leaves the path and query, as a browser would send them in the request line.
  const std::string target = server_->url().substr(server_->origin().size());
  const Answer opened = send("GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.header("set-cookie"),
            "tovrin-capability-" + std::to_string(port_) + "=" + capability_ + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(opened.body, "<html><body>Index" + std::string(APP_AUTH_SCRIPT_TAG) + "</body></html>");
  const Answer app =
      send("GET " + server_->app_url().substr(server_->origin().size()) + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(app.status, 200);
  EXPECT_NE(app.header("set-cookie"), "");
  const Answer wrong =
      send("GET /index.html?tovrin-capability=" + std::string(43, 'A') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.header("set-cookie"), "");
  // The cookie does not authorise a change: that still needs the header.
  const std::string body = R"({"deck":"A","card":"X","scope":"all"})";
  // The origin and body are right and the cookie is there, so the absent header is the one reason
  // for the 403.
  const Answer change = send(
      "POST /api/recommendation-dismissals HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://" + host_ + "\r\n" +
      cookie_ + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(change.status, 403);
  EXPECT_EQ(change.code(), "authorization_required");
}

TEST_F(DashboardServerTest, StaticFilesHaveTypesDatesAndEscapedListings) {
  const Answer file = send(get("/data.json"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "{\"a\":1}");
  EXPECT_EQ(file.header("content-type"), "application/json; charset=utf-8");
  ASSERT_TRUE(parse_http_date(file.header("last-modified")));
  // The file has not changed since its own date, so 304 spares the body; a date in 1970 is older
  // and brings the file.
  EXPECT_EQ(send(get("/data.json", "If-Modified-Since: " + file.header("last-modified") + "\r\n")).status, 304);
  EXPECT_EQ(send(get("/data.json", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n")).status, 200);

  const Answer listing = send(get("/list/"));
  EXPECT_EQ(listing.status, 200);
  // One name is escaped in two ways: percent codes in the link, where %26 is the ampersand, and
  // HTML entities in the visible text.
  EXPECT_NE(listing.body.find("<a href=\"/list/%3Cb%3E%26.txt\">&lt;b&gt;&amp;.txt</a>"), std::string::npos)
      << listing.body;
  EXPECT_NE(listing.body.find("href=\"/list/x%20y.txt\""), std::string::npos);
  EXPECT_EQ(listing.body.find("<b>"), std::string::npos);
}

TEST_F(DashboardServerTest, GamesAndOperationsAnswerTheirRecords) {
  const Json page = parse_json_untrusted(send(get("/api/games?page_size=10")).body);
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["page_size"], 10);
  const Json game = parse_json_untrusted(send(get("/api/games/m1%3Ag1")).body);
  EXPECT_EQ(game["game_id"], "m1:g1");
  EXPECT_TRUE(game.contains("turn_presentations"));
  EXPECT_EQ(parse_json_untrusted(send(get("/api/health")).body).dump(), R"({"status":"ok","database_available":true})");

  const Answer saved = send(post(R"({"deck":"A","card":"X","scope":"version"})"));
  ASSERT_EQ(saved.status, 200);
  const Json status = parse_json_untrusted(saved.body);
  const std::string id = status["operation_id"].get<std::string>();
  EXPECT_EQ(status["status"], "completed");
  // The lookup returns the same bytes as the answer to the change, so a client that lost the first
  // answer can read it later.
  EXPECT_EQ(send(get("/api/operations/" + id)).body, saved.body);
  // The id in capitals is still a well-formed UUID, so it is not refused with 400, but ids are
  // compared as text and nothing is found.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(send(get("/api/operations/" + upper)).status, 404);
}

TEST_F(DashboardServerTest, DismissalsAreSavedRestoredAndFilteredByDeck) {
  const fs::path file = db_.parent_path() / "recommendation_dismissals.json";
  ASSERT_EQ(send(post(R"({"deck":"A","card":"X","scope":"version","observations":4,"dismissedAt":"2026-12-01",)"
                      R"("note":"Zoë"})"))
                .status,
            200);
  // Deck "AB" begins with "A", so the filter checks below show that whole deck names are compared
  // and not prefixes.
  ASSERT_EQ(send(post(R"({"deck":"AB","card":"X","scope":"all"})")).status, 200);
  // The key joins deck, scope and card with bars; a bar inside a deck name would make it
  // ambiguous, and such a name is refused. Fields left out of the request are stored as 0 or an
  // empty text.
  EXPECT_EQ(read_file(file),
            "{\n  \"A|version|X\": {\n    \"scope\": \"version\",\n    \"observations\": 4,\n    \"dismissedAt\": "
            "\"2026-12-01\",\n    \"note\": \"Zoë\"\n  },\n  \"AB|all|X\": {\n    \"scope\": \"all\",\n    "
            "\"observations\": 0,\n    \"dismissedAt\": \"\",\n    \"note\": \"\"\n  }\n}");
  const std::string before = read_file(file);
  // Restoring a card that was not dismissed succeeds and leaves the file as it was.
  ASSERT_EQ(send(post(R"({"deck":"A","card":"Never","scope":"restore"})")).status, 200);
  EXPECT_EQ(read_file(file), before);

  EXPECT_EQ(parse_json_untrusted(send(get("/api/recommendation-dismissals?deck=A")).body).size(), 1u);
  EXPECT_TRUE(parse_json_untrusted(send(get("/api/recommendation-dismissals?deck=A")).body).contains("A|version|X"));
  // An empty deck means no filter, so both records come back.
  EXPECT_EQ(parse_json_untrusted(send(get("/api/recommendation-dismissals?deck=")).body).size(), 2u);

  // "restore" is an action and not a stored scope: it removes the deck's record for the card,
  // though that was saved with the scope version.
  ASSERT_EQ(send(post(R"({"deck":"A","card":"X","scope":"restore"})")).status, 200);
  EXPECT_EQ(parse_json_untrusted(send(get("/api/recommendation-dismissals")).body).dump(),
            R"({"AB|all|X":{"scope":"all","observations":0,"dismissedAt":"","note":""}})");

  // The capability never reaches a file.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    // is_regular_file looks through links, so the second test is needed to leave out the link to a
    // file outside the folder.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      EXPECT_EQ(read_file(entry.path()).find(capability_), std::string::npos) << entry.path();
    }
  }
}

TEST_F(DashboardServerTest, MalformedDismissalsFileReadsAsEmptyAndIsReplaced) {
  const fs::path file = db_.parent_path() / "recommendation_dismissals.json";
  write_text_file(file, "[1, 2");
  EXPECT_EQ(send(get("/api/recommendation-dismissals")).body, "{}");
  // The save starts from an empty record instead of failing on the broken text, and leaves a
  // readable file.
  ASSERT_EQ(send(post(R"({"deck":"A","card":"X","scope":"all"})")).status, 200);
  EXPECT_TRUE(parse_json_untrusted(read_file(file)).contains("A|all|X"));
}

TEST(DashboardServerFailureTest, UnsavableDismissalAnswersSaveFailedAndDatabaseErrorsAnswerTheirCodes) {
  TempFolder folder;
  const fs::path db = folder / "data" / "mtga_games.sqlite3";
  // A folder where the file belongs: the save cannot replace it.
  fs::create_directories(folder / "data" / "recommendation_dismissals.json");
  // The server starts without a dashboard folder or a database file, so the failures below appear
  // when a request is made and not at start.
  DashboardServer server(folder / "Dashboard", db);
  server.start();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string capability = server.url().substr(server.url().find('=') + 1);
  const std::string body = R"({"deck":"A","card":"X","scope":"all"})";
  const Answer saved = exchange(
      server.port(), "POST /api/recommendation-dismissals HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                         "\r\nX-Tovrin-Capability: " + capability +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
  EXPECT_EQ(saved.status, 500);
  EXPECT_EQ(saved.code(), "save_failed");
  const std::string cookie = capability_cookie(server);
  const Answer detail =
      exchange(server.port(), "GET /api/games/m1%3Ag1 HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n");
  EXPECT_EQ(detail.status, 503);
  EXPECT_EQ(detail.code(), "database_unavailable");
  const Answer games = exchange(server.port(), "GET /api/games HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n");
  EXPECT_EQ(games.code(), "invalid_query");
  // Health stays ok and reports the absent database in a field of its own.
  EXPECT_EQ(exchange(server.port(), health_request(server)).body, R"({"status":"ok","database_available":false})");
  EXPECT_FALSE(fs::exists(db));  // no read creates the database
  server.stop();
}

TEST(DashboardServerLifecycleTest, StopRightAfterStartEndsServing) {
  TempFolder folder;
  // Twenty rounds give a race between starting and stopping more chances to show.
  for (int i = 0; i < 20; ++i) {
    DashboardServer server(folder / "Dashboard", folder / "db.sqlite3");
    const auto begin = std::chrono::steady_clock::now();
    server.start();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    // Another program may take the freed port at once; this server must not answer.
    const Answer after = exchange(server.port(), health_request(server));
    EXPECT_NE(after.header("server"), "Tovrin") << "still serving after stop";
  }
}

TEST(DashboardServerLifecycleTest, StopReturnsWithinASecondDuringATrickledRequest) {
  BareServer bare;
  DashboardServer& server = bare.server;
  const std::string request = health_request(server);
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(connect_to(server.port()));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // The request has more than 100 bytes and one goes out about every 100 ms, so sending it takes
    // over ten seconds. stop is called after half a second, while each of the four requests is
    // partly received.
    for (std::size_t i = 0; i < request.size() && !done; ++i) {
      for (const int fd : sockets) ::send(fd, &request[i], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto begin = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  // The thread must end before the sockets are closed, or it could send on descriptor numbers that
  // the system had already given to something else.
  done = true;
  trickle.join();
  for (const int fd : sockets) ::close(fd);
}

// A local process holding idle sockets must not make the player's
// dashboard unreachable: 200 requests that arrive together, beside 40
// connections that never send a byte, are all answered.
TEST(DashboardServerLoadTest, TwoHundredRequestsAtOnceBesideFortyIdleConnectionsAreAllAnswered) {
  BareServer bare;
  DashboardServer& server = bare.server;
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(server.port()));
  std::vector<int> requests;
  for (int i = 0; i < 200; ++i) requests.push_back(connect_to(server.port()));
  const std::string health = health_request(server);
  // The connections are opened before the first byte is sent, so the requests reach the server
  // nearly together.
  for (const int fd : requests) ::send(fd, health.data(), health.size(), MSG_NOSIGNAL);
  int answered = 0;
  for (const int fd : requests) {
    // The requests are already sent, so answer_on gets nothing to send and just reads.
    answered += answer_on(fd, "").status == 200 ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(answered, 200);
  for (const int fd : idle) {
    // Without this check a failed idle connection would go unnoticed and the load would be smaller
    // than stated.
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
  const auto begin = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

// When every place is taken, idle connections give way to a new request;
// only when every held connection has begun a request is the newcomer
// answered "busy" with Retry-After, and a held request that completes is
// still answered.
TEST(DashboardServerLoadTest, IdleConnectionsGiveWayAndAFullServiceAnswersBusy) {
  BareServer bare;
  DashboardServer& server = bare.server;
  const std::string health = health_request(server);
  // Taken from the default limits and not written as a number, so the test follows when the limit
  // changes.
  const int places = LoopbackLimits{}.held;
  std::vector<int> held;
  for (int i = 0; i < places; ++i) held.push_back(connect_to(server.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // silent long enough to give way
  const int newcomer_while_idle = connect_to(server.port());
  EXPECT_EQ(answer_on(newcomer_while_idle, health).status, 200);
  ::close(newcomer_while_idle);
  for (const int fd : held) ::close(fd);
  held.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server sees them go

  // A request line without the blank line that ends the headers: the request has begun, and the
  // server must wait for the rest.
  const std::string begun = "GET /api/health HTTP/1.1\r\n";
  for (int i = 0; i < places; ++i) {
    held.push_back(connect_to(server.port()));
    ::send(held.back(), begun.data(), begun.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const int newcomer = connect_to(server.port());
  const Answer busy = answer_on(newcomer, health);
  ::close(newcomer);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("retry-after"), "1");
  EXPECT_EQ(busy.code(), "busy");
  EXPECT_EQ(busy.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(busy.header("server"), "Tovrin");
  for (const auto& [name, value] : SECURITY_HEADERS) EXPECT_EQ(busy.header(lower(name)), value) << name;

  // Completes the request begun above with its host, its cookie and the blank line.
  const std::string rest =
      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + capability_cookie(server) + "\r\n";
  EXPECT_EQ(answer_on(held.front(), rest).status, 200);
  for (const int fd : held) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Once the held connections close, their places are free again, and the request that was refused
  // as busy succeeds.
  EXPECT_EQ(exchange(server.port(), health).status, 200);
  const auto begin = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

// A connection that never sends a byte is closed after the first-byte
// time, so idle sockets do not pile up.
TEST(DashboardServerLoadTest, AConnectionThatSendsNothingIsClosed) {
  BareServer bare;
  const int idle = connect_to(bare.server.port());
  // The read limit is five seconds longer than the first-byte time, so a server that does not
  // close makes recv fail instead of hanging the test. A return of 0 means an orderly close by the
  // other side; the timeout would give -1.
  timeval limit{static_cast<time_t>(FIRST_BYTE_TIME.count() / 1000 + 5), 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "closed by the server, unanswered";
  ::close(idle);
}

}  // namespace
}  // namespace tovrin
