// The HTTP facility under the dashboard server: cpp-httplib's server bound
// to 127.0.0.1 on a port the system picks, one request per connection.
//
// Any local process may connect, so no client may hold the service away
// from the player's browser.  A connection first waits, without a thread
// of its own, until its request's header has arrived: one poller holds
// every such connection, so idle and half-sent requests cost a socket and
// no worker.  One that sends nothing for FIRST_BYTE_TIME, or whose header
// has not arrived within REQUEST_TIME, is closed.  Complete requests are
// served by at most `workers` threads at once, in the order their headers
// arrived.  At most `held` connections are held in all; a new one beyond
// that takes the place of the longest-silent idle connection, and only
// when every held connection has sent part of a request is it answered
// "503" with Retry-After (never closed unanswered).
//
// Each served connection reads through a stream that gives up when the
// server stops or when REQUEST_TIME has passed since it was accepted; a
// thread keeps the server object alive, and `stop` waits only for the
// serving loop and the poller and, for at most STOP_GRACE, for workers to
// finish, so it returns within a second whatever the clients do.
// Lingering closes drain what a client still sends, so it reads its answer
// instead of a reset.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tovrin {

inline constexpr std::chrono::seconds REQUEST_TIME{10};
inline constexpr std::chrono::seconds WRITE_STALL_TIME{10};
inline constexpr std::chrono::milliseconds STOP_GRACE{500};
inline constexpr std::chrono::milliseconds FIRST_BYTE_TIME{2000};

struct LoopbackLimits {
  int workers = 32;  // requests served at once
  int held = 256;    // connections held at once: waiting, queued and served
  std::chrono::milliseconds first_byte_time = FIRST_BYTE_TIME;
};

class LoopbackHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoopbackHttp {
 public:
  // Builds the server, lets `configure` install its handlers, and binds
  // 127.0.0.1 (throws LoopbackHttpError when no port can be bound).
  // `busy_answer` gives the whole answer, status line to body, for a
  // connection that finds the service full.
  LoopbackHttp(const std::function<void(httplib::Server&)>& configure, std::function<std::string()> busy_answer,
               LoopbackLimits limits = {});
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  // Starts the serving thread and returns once it accepts connections.
  void start();
  // Ends the serving loop, closes the socket and returns; running
  // connections are asked to end.  Does nothing unless started, and once.
  void stop();

  class Connections;

 private:
  std::shared_ptr<Connections> server_;
  std::thread loop_;
  std::thread poller_;
  int port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace tovrin
