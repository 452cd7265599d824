// Requests a second of the loopback dashboard server: Game Explorer pages
// of 100 over a database of 10,000 games against /api/health (the cost of
// a connection, the checks and the answer alone), one client and four.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/dashboard_server.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace {

namespace fs = std::filesystem;
// Runs the server inside this process over a temporary database and loads it with client threads
// that open a new connection for each request. Each measurement lasts about two seconds and
// divides the finished requests by the time really taken. The server must be started before the
// requests are built, since their Host header carries its port. Client and server threads share
// the same processor cores, so the figures cover both sides.
constexpr int GAMES = 10000;

void fill_database(const fs::path& path) {
  tovrin::Database db = tovrin::initialize_database(path);
  tovrin::Transaction transaction(db);
  db.execute("INSERT INTO imports (import_id, source_sha256) VALUES (1, 'bench')");
  db.execute("INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (1, 'f1', 'Deck A'), (2, 'f2', 'Deck B')");
  // ?1 fills both the natural key and the game id. The dates count back from today, so the games
  // always lie within the last 150 days, whenever the bench runs.
  tovrin::Statement insert = db.prepare(
      "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, opponent_name, outcome, max_turn, "
      "ending_type) VALUES (?1, ?1, 1, ?2, date('now', 'localtime', ?3) || 'T12:00:00', ?4, ?5, ?6, 'damage')");
  for (int i = 0; i < GAMES; ++i) {
    // For i = 151 this binds deck 2, "-1 days", "Opponent 151", a win and turn 4.
    insert.bind_all("match-" + std::to_string(i) + ":g1", 1 + i % 2, "-" + std::to_string(i % 150) + " days",
                    "Opponent " + std::to_string(i % 300), i % 3 == 0 ? "loss" : "win", 3 + i % 15);
    insert.run();
  }
  transaction.commit();
}

// Sends one request and reads until the server closes the connection or an error occurs, so the
// time includes the whole body. MSG_NOSIGNAL makes a closed peer a failed send instead of a signal
// that would end the process.
bool request(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  char buffer[16384];
  std::string head;
  ssize_t n;
  while (ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    // Only the start is kept, enough for the 12 characters of the status check; later data is read
    // and dropped.
    if (head.size() < 12) head.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && head.compare(0, 12, "HTTP/1.1 200") == 0;
}

double requests_per_second(int port, const std::vector<std::string>& requests, int clients) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop changes it while threads start. Starting i at c
    // makes the clients begin on different requests.
    threads.emplace_back([&, c] {
      for (std::size_t i = static_cast<std::size_t>(c); std::chrono::steady_clock::now() < end; ++i) {
        if (!request(port, requests[i % requests.size()])) failed = true;
        ++done;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) std::printf("  (some requests were not answered 200)\n");
  // Taken after the joins, since a request begun just before the deadline finishes after it and is
  // still counted.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(done) / took.count();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tovrin_dashboard_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "Dashboard");
  fill_database(dir / "mtga_games.sqlite3");
  tovrin::DashboardServer server(dir / "Dashboard", dir / "mtga_games.sqlite3");
  server.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  const std::vector<std::string> health = {"GET /api/health HTTP/1.1\r\n" + host};
  std::vector<std::string> pages;
  // 100 pages of 100 cover all 10,000 games once.
  for (int page = 1; page <= 100; ++page) {
    pages.push_back("GET /api/games?history=all&page_size=100&page=" + std::to_string(page) + " HTTP/1.1\r\n" + host);
  }
  std::vector<std::string> filtered;
  for (const char* query : {"search=opponent%2012", "sort=opponent&direction=asc", "deck=Deck%20B&result=loss"}) {
    filtered.push_back("GET /api/games?page_size=100&" + std::string(query) + " HTTP/1.1\r\n" + host);
  }
  std::printf("Dashboard server over %d games (requests a second):\n", GAMES);
  for (const int clients : {1, 4}) {
    // The three measurements are function arguments, so they run one after another, but in no
    // fixed order.
    std::printf("  %d client(s): /api/health %.0f, /api/games pages of 100 %.0f, filtered or sorted pages %.0f\n",
                clients, requests_per_second(server.port(), health, clients),
                requests_per_second(server.port(), pages, clients),
                requests_per_second(server.port(), filtered, clients));
  }
  // The server is stopped before its database is deleted; a failed removal is ignored.
  server.stop();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
