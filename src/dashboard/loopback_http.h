// The HTTP facility under the dashboard server: cpp-httplib's server bound
// to 127.0.0.1 on a port the system picks, one request per connection, each
// connection on a thread of its own, at most MAX_CONNECTIONS at a time.
//
// The library's own worker pool made its stop wait for every connection: a
// client sending one header byte a second held it for as long as the client
// liked.  Here each connection reads through a stream that gives up when the
// server stops or when the request has not arrived within REQUEST_TIME, its
// thread keeps the server object alive, and `stop` waits only for the
// serving loop and, for at most STOP_GRACE, for connections to finish, so
// it returns within a second whatever the clients do.  Lingering closes
// drain what a refused client still sends, so it reads its answer instead
// of a reset.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace httplib {
class Server;
}

namespace tovrin {

inline constexpr int MAX_CONNECTIONS = 32;
inline constexpr std::chrono::seconds REQUEST_TIME{10};
inline constexpr std::chrono::seconds WRITE_STALL_TIME{10};
inline constexpr std::chrono::milliseconds STOP_GRACE{500};

class LoopbackHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoopbackHttp {
 public:
  // Builds the server, lets `configure` install its handlers, and binds
  // 127.0.0.1 (throws LoopbackHttpError when no port can be bound).
  explicit LoopbackHttp(const std::function<void(httplib::Server&)>& configure);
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
  int port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace tovrin
