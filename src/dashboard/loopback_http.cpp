#include "dashboard/loopback_http.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tovrin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds POLL_SLICE{50};
// What a lingering close reads at most before it gives up on a client.
constexpr std::size_t LINGER_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds LINGER_TIME{200};

// Set while the accepting thread hands a connection beyond the limit to
// the library only so that it is closed at once.
thread_local bool refuse_connection = false;

std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

int address_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// One connection's socket as the library reads and writes it: buffered
// reads that end when the server stops or the request's time is up, and
// writes that end when the client stops reading for WRITE_STALL_TIME.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping), read_deadline_(Clock::now() + REQUEST_TIME) {}

  bool is_readable() const override { return begin_ < end_ || wait(POLLIN, read_deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + WRITE_STALL_TIME); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == end_) {
      if (!wait(POLLIN, read_deadline_)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!wait(POLLOUT, Clock::now() + WRITE_STALL_TIME)) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }

  socket_t socket() const override { return fd_; }

 private:
  using AddressQuery = int (*)(int, sockaddr*, socklen_t*);
  void address_of(AddressQuery query, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (query(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address);
      port = address_port(address);
    }
  }

  // Polls in short slices so that a stop is seen within one of them.
  bool wait(short events, Clock::time_point deadline) const {
    while (!stopping_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, POLL_SLICE).count()));
      if (ready > 0) return true;  // readiness or an error the next call reports
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
  Clock::time_point read_deadline_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

// The library's server with our own connection handling; shared by the
// serving loop and every connection thread, so it lives until the last of
// them ends.
class LoopbackHttp::Connections final : public httplib::Server,
                                         public std::enable_shared_from_this<LoopbackHttp::Connections> {
 public:
  std::atomic<bool> stopping{false};

  // Counts a connection in, or refuses it beyond the limit.
  bool admit() {
    std::lock_guard lock(mutex_);
    if (active_ >= MAX_CONNECTIONS) return false;
    ++active_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --active_;
    idle_.notify_all();
  }
  // The library listens with a backlog of 5: a page that opens its six
  // connections at once while the accepting thread is busy lost a SYN and
  // waited a second for its retry.  A second listen only widens the queue.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

  void wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return active_ == 0; });
  }

 private:
  // Overrides the library's handling of one accepted socket: a single
  // request through our stream, then a lingering close.
  bool process_and_close_socket(socket_t sock) override {
    bool answered = false;
    if (!refuse_connection) {
      ConnectionStream stream(sock, stopping);
      bool closed = true;
      // Ranges are not served: every answer is whole (HTTP allows it), so
      // an answer's status and length never depend on a slice.
      answered = process_request(stream, true, closed, [](httplib::Request& request) { request.ranges.clear(); });
      linger(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return answered;
  }

  // Half-closes and reads what the client still sends (bounded), so that
  // closing with unread bytes does not reset the connection before the
  // client has read the answer.
  void linger(int sock) const {
    ::shutdown(sock, SHUT_WR);
    const auto deadline = Clock::now() + LINGER_TIME;
    std::size_t drained = 0;
    char scratch[4096];
    while (!stopping && drained < LINGER_BYTES) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd entry{sock, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(std::min(left, POLL_SLICE).count())) <= 0) continue;
      const ssize_t n = ::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

namespace {

// One detached thread per admitted connection, holding the server alive.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::shared_ptr<LoopbackHttp::Connections> server) : server_(std::move(server)) {}

  void enqueue(std::function<void()> fn) override {
    if (!server_ || !server_->admit()) {
      refuse_connection = true;
      fn();
      refuse_connection = false;
      return;
    }
    try {
      std::thread([server = server_, fn = std::move(fn)] {
        fn();
        server->leave();
      }).detach();
    } catch (const std::system_error&) {
      server_->leave();
      refuse_connection = true;
      fn();
      refuse_connection = false;
    }
  }

  // Connections are not waited for here; LoopbackHttp::stop gives them a
  // short grace instead.
  void shutdown() override {}

 private:
  std::shared_ptr<LoopbackHttp::Connections> server_;
};

}  // namespace

LoopbackHttp::LoopbackHttp(const std::function<void(httplib::Server&)>& configure)
    : server_(std::make_shared<Connections>()) {
  server_->new_task_queue = [weak = std::weak_ptr<Connections>(server_)] {
    return new ConnectionThreads(weak.lock());
  };
  server_->set_keep_alive_max_count(1);
  configure(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw LoopbackHttpError("Tovrin could not open its local dashboard service.");
  server_->widen_backlog();
}

LoopbackHttp::~LoopbackHttp() {
  if (started_) stop();
}

void LoopbackHttp::start() {
  if (started_) return;
  started_ = true;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  loop_ = std::thread([server = server_, ended] {
    server->listen_after_bind();
    *ended = true;
  });
  // The library's stop does nothing until its loop runs, so a stop right
  // after start would otherwise leave the server serving.
  while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackHttp::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  server_->stopping = true;
  server_->stop();
  if (loop_.joinable()) loop_.join();
  server_->wait_idle(STOP_GRACE);
}

}  // namespace tovrin
