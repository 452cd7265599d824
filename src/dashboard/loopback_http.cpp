#include "dashboard/loopback_http.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

namespace tovrin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds POLL_SLICE{50};
// What a lingering close reads at most before it gives up on a client.
constexpr std::size_t LINGER_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds LINGER_TIME{200};
// Connections answered "busy" that are still being drained; beyond this
// one is closed at once.
constexpr std::size_t MAX_LINGERING = 64;
// What the poller gathers of a request before a worker takes it: the
// header and whatever of the body came with it.  A longer header is handed
// on as it is; the library refuses it.
constexpr std::size_t MAX_GATHERED = 64 * 1024;
// An idle connection gives up its place to a new one only after this much
// silence: a client that has only just connected has had no time to send.
constexpr std::chrono::milliseconds SILENCE_BEFORE_EVICTION{200};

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

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool header_complete(const std::string& received) {
  return received.find("\r\n\r\n") != std::string::npos || received.find("\n\n") != std::string::npos;
}

bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// A client that has closed its end without sending anything.
bool closed_silently(int fd) {
  char byte;
  return readable_now(fd) && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// One connection from its accept to its close.
struct Held {
  int fd = -1;
  Clock::time_point accepted;
  std::string received;  // the request's bytes gathered so far
};

struct Lingering {
  int fd = -1;
  Clock::time_point until;
  std::size_t drained = 0;
};

// One connection's socket as the library reads and writes it: first the
// bytes the poller gathered, then buffered reads that end when the server
// stops or the request's time is up, and writes that end when the client
// stops reading for WRITE_STALL_TIME.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Held& held, const std::atomic<bool>& stopping)
      : fd_(held.fd),
        stopping_(stopping),
        read_deadline_(held.accepted + REQUEST_TIME),
        buffer_(std::move(held.received)) {}

  bool is_readable() const override { return begin_ < buffer_.size() || wait(POLLIN, read_deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + WRITE_STALL_TIME); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == buffer_.size()) {
      if (!wait(POLLIN, read_deadline_)) return -1;
      buffer_.resize(4096);
      begin_ = 0;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const std::size_t n = std::min(size, buffer_.size() - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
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
  std::string buffer_;
  std::size_t begin_ = 0;
};

}  // namespace

// The library's server with our own connection handling; shared by the
// serving loop, the poller and every worker, so it lives until the last
// of them ends.
class LoopbackHttp::Connections final : public httplib::Server,
                                        public std::enable_shared_from_this<LoopbackHttp::Connections> {
 public:
  Connections(std::function<std::string()> busy_answer, LoopbackLimits limits)
      : busy_answer_(std::move(busy_answer)), limits_(limits) {
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
      throw LoopbackHttpError("Tovrin could not open its local dashboard service.");
    }
  }
  ~Connections() override {
    for (Held& held : incoming_) ::close(held.fd);
    for (Held& held : ready_) ::close(held.fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::atomic<bool> stopping{false};

  // The library listens with a backlog of 5: a page that opens its six
  // connections at once while the accepting thread is busy lost a SYN and
  // waited a second for its retry.  A second listen only widens the queue.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

  void wake() { (void)!::write(wake_[1], "x", 1); }

  // The poller: every connection that has not sent its whole header yet,
  // and the busy answers still draining, until the server stops.
  void poll_connections() {
    std::vector<pollfd> entries;
    while (!stopping) {
      std::vector<Held> arrived;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
      }
      for (Held& held : arrived) admit(std::move(held));

      entries.assign(1, pollfd{wake_[0], POLLIN, 0});
      for (const Held& held : waiting_) entries.push_back({held.fd, POLLIN, 0});
      for (const Lingering& client : lingering_) entries.push_back({client.fd, POLLIN, 0});
      // Time-outs are due only while something waits; an idle service
      // sleeps until the accepting thread or stop wakes it.
      const int timeout = waiting_.empty() && lingering_.empty() ? -1 : static_cast<int>(POLL_SLICE.count());
      if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) break;
      if (entries[0].revents != 0) {
        char scratch[64];
        while (::read(wake_[0], scratch, sizeof scratch) > 0) {
        }
      }
      const auto now = Clock::now();
      const std::size_t first_lingering = 1 + waiting_.size();
      std::vector<Held> still;
      still.reserve(waiting_.size());
      for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Held& held = waiting_[i];
        bool complete = false;
        bool drop = false;
        if (entries[1 + i].revents != 0) {
          char buffer[4096];
          const ssize_t n = ::recv(held.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            held.received.append(buffer, static_cast<std::size_t>(n));
            complete = header_complete(held.received) || held.received.size() >= MAX_GATHERED;
          } else if (n == 0) {
            // The client has sent all it will: the library answers what came.
            drop = held.received.empty();
            complete = !drop;
          } else {
            drop = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
          }
        }
        if (!complete && !drop) {
          const auto waited = now - held.accepted;
          drop = held.received.empty() ? waited >= limits_.first_byte_time : waited >= REQUEST_TIME;
        }
        if (drop) {
          close_socket(held.fd);
        } else if (complete) {
          hand_to_worker(std::move(held));
        } else {
          still.push_back(std::move(held));
        }
      }
      waiting_.swap(still);
      drain_lingering(entries, first_lingering, now);
    }
    for (Held& held : waiting_) close_socket(held.fd);
    for (Lingering& client : lingering_) close_socket(client.fd);
    waiting_.clear();
    lingering_.clear();
  }

  // After the serving loop and the poller ended: requests still queued are
  // closed, and running workers get a short grace.
  void finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    for (Held& held : ready_) close_socket(held.fd);
    in_workers_ -= static_cast<int>(ready_.size());
    ready_.clear();
    for (Held& held : incoming_) close_socket(held.fd);
    incoming_.clear();
    idle_.wait_for(lock, grace, [&] { return workers_ == 0; });
  }

 private:
  // Called on the accepting thread for every accepted socket: it joins the
  // poller, which decides.
  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back({sock, Clock::now(), {}});
    }
    wake();
    return true;
  }

  int in_workers() {
    std::lock_guard lock(mutex_);
    return in_workers_;
  }

  // A new connection takes a free place, else the place of the connection
  // that has been silent longest, else it is told the service is busy.
  void admit(Held held) {
    if (static_cast<int>(waiting_.size()) + in_workers() >= limits_.held) {
      const auto now = Clock::now();
      auto victim = waiting_.end();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!it->received.empty()) continue;
        if (closed_silently(it->fd)) {  // gone already: its place is free
          victim = it;
          break;
        }
        if (now - it->accepted < SILENCE_BEFORE_EVICTION) continue;
        if (victim == waiting_.end() || it->accepted < victim->accepted) victim = it;
      }
      // One whose request has just arrived is no idle connection.
      if (victim != waiting_.end() && readable_now(victim->fd) && !closed_silently(victim->fd)) victim = waiting_.end();
      if (victim == waiting_.end()) {
        refuse_busy(held.fd);
        return;
      }
      close_socket(victim->fd);
      waiting_.erase(victim);
    }
    waiting_.push_back(std::move(held));
  }

  // The busy answer fits the socket's send buffer, so it never blocks the
  // poller; the client's request is then drained for a moment, so that it
  // reads the answer rather than a reset.
  void refuse_busy(int fd) {
    const std::string answer = busy_answer_();
    (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= MAX_LINGERING) {
      ::close(fd);
      return;
    }
    lingering_.push_back({fd, Clock::now() + LINGER_TIME, 0});
  }

  void drain_lingering(const std::vector<pollfd>& entries, std::size_t first, Clock::time_point now) {
    std::vector<Lingering> still;
    for (std::size_t i = 0; i < lingering_.size(); ++i) {
      Lingering& client = lingering_[i];
      bool done = now >= client.until;
      // One refused while this round ran has no poll entry yet.
      const bool polled = first + i < entries.size() && entries[first + i].revents != 0;
      if (!done && polled) {
        char scratch[4096];
        const ssize_t n = ::recv(client.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) client.drained += static_cast<std::size_t>(n);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
               client.drained >= LINGER_BYTES;
      }
      if (done) {
        ::close(client.fd);
      } else {
        still.push_back(client);
      }
    }
    lingering_.swap(still);
  }

  // Queues a complete request; a worker is started for it unless every
  // worker already runs (one of them takes it next).
  void hand_to_worker(Held held) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(held));
      ++in_workers_;
      if (workers_ >= limits_.workers) return;
      ++workers_;
    }
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      --workers_;
      // No thread could be had and none runs: the request is answered busy
      // instead of waiting for nobody.
      if (workers_ == 0 && !ready_.empty()) {
        const int fd = ready_.back().fd;
        ready_.pop_back();
        --in_workers_;
        refuse_busy(fd);
      }
    }
  }

  void work() {
    while (true) {
      Held held;
      {
        std::lock_guard lock(mutex_);
        if (ready_.empty() || stopping) {
          --workers_;
          idle_.notify_all();
          return;
        }
        held = std::move(ready_.front());
        ready_.pop_front();
      }
      serve(held);
      std::lock_guard lock(mutex_);
      --in_workers_;
    }
  }

  // A single request through our stream, then a lingering close.
  void serve(Held& held) {
    const int sock = held.fd;
    ConnectionStream stream(held, stopping);
    bool closed = true;
    // Ranges are not served: every answer is whole (HTTP allows it), so an
    // answer's status and length never depend on a slice.
    process_request(stream, true, closed, [](httplib::Request& request) { request.ranges.clear(); });
    linger(sock);
    close_socket(sock);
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

  std::function<std::string()> busy_answer_;
  LoopbackLimits limits_;
  int wake_[2] = {-1, -1};

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Held> incoming_;  // accepted, not yet seen by the poller
  std::deque<Held> ready_;      // whole headers waiting for a worker
  int in_workers_ = 0;          // queued and being served
  int workers_ = 0;             // worker threads running

  // The poller's own.
  std::vector<Held> waiting_;
  std::vector<Lingering> lingering_;
};

namespace {

// The accepting thread hands every socket straight to the poller.
class HandToPoller final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

LoopbackHttp::LoopbackHttp(const std::function<void(httplib::Server&)>& configure,
                           std::function<std::string()> busy_answer, LoopbackLimits limits)
    : server_(std::make_shared<Connections>(std::move(busy_answer), limits)) {
  server_->new_task_queue = [] { return new HandToPoller(); };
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
  poller_ = std::thread([server = server_] { server->poll_connections(); });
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
  server_->wake();
  if (poller_.joinable()) poller_.join();
  server_->finish(STOP_GRACE);
}

}  // namespace tovrin
