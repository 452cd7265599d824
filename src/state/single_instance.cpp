/*
 * Makes one running copy the owner of a loopback TCP port and lets a later copy reach it there.
 * acquire either binds the port and starts a thread that answers connections, or asks whoever
 * holds the port to show itself and keeps the JSON answer. The thread serves one connection at a
 * time, sending the metadata before it runs the on_show callback. close shuts the socket down to
 * end that thread; both acquire and close change the listener, the thread and the named mutex
 * under the state_ lock. Separately, the program can be registered as a URI scheme handler.
 */
#include "state/single_instance.h"

#include "common/text_lines.h"
#include "platform/process.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrin {
namespace {

constexpr int LISTEN_BACKLOG = 4;
constexpr std::size_t REQUEST_BYTES = 64;
constexpr std::size_t ANSWER_BYTES = 4096;

// Port and address go in network byte order. Binding to the loopback address keeps the port
// unreachable from other machines.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Splits the limit into seconds and microseconds: 1500 ms gives 1 and 500000. The limit applies to
// each send or receive call, not to a whole exchange, and zero would mean waiting without limit.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process. send may take only part of the bytes, so the loop drops what was sent and goes on.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns what one successful recv delivers, at most limit bytes. A closed connection, a time-out
// and an error all give an empty text, which callers treat as no answer.
std::string receive_once(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  ssize_t got = -1;
  do {
    got = ::recv(fd, bytes.data(), limit, 0);
  } while (got < 0 && errno == EINTR);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

std::string_view strip_ascii_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Connects with a time-out; -1 on failure.
int connect_with_timeout(int port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect reports EINPROGRESS while the handshake is still running; any other
    // error is final.
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says that the attempt has ended, so SO_ERROR must tell whether it
    // succeeded. poll returns 0 on a time-out and -1 on an error, and both count as failure.
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket is blocking again at this point, so these limits are what bounds the later send and
  // recv.
  set_timeouts(fd, limit);
  return fd;
}

}  // namespace

SingleInstance::SingleInstance(std::function<void()> on_show, std::optional<std::string> version,
                               std::optional<std::filesystem::path> install_path, int port,
                               std::unique_ptr<platform::InstanceMutex> mutex)
    : on_show_(std::move(on_show)), port_(port), mutex_(std::move(mutex)) {
  if (!mutex_) mutex_ = std::make_unique<platform::LinuxInstanceMutex>();
  std::error_code error;
  const std::filesystem::path folder =
      install_path ? std::filesystem::absolute(*install_path, error) : std::filesystem::current_path(error);
  metadata_ = Json::object();
  metadata_["version"] = version.value_or("unknown");
  metadata_["install_path"] = folder.string();
  metadata_["pid"] = static_cast<long long>(::getpid());
}

SingleInstance::~SingleInstance() { close(); }

bool SingleInstance::acquire() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // A new copy may bind at once after an earlier one closed (TIME_WAIT);
    // on Linux this never lets two listeners share the port.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopback(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, LISTEN_BACKLOG) == 0) {
      // Held until the thread is stored, so that close never sees the listener without its thread.
      std::lock_guard lock(state_);
      listener_ = fd;
      mutex_->hold(INSTANCE_MUTEX_NAME);
      // The thread gets its own copy of the descriptor and need not read listener_, which close
      // resets under the lock.
      thread_ = std::thread([this, fd] { listen_loop(fd); });
      return true;
    }
    ::close(fd);
  }
  // Reached on any socket, bind or listen failure, so a false result does not prove that another
  // copy runs; the metadata is an empty object when nothing usable answers.
  running_metadata_ = ask_running_copy();
  return false;
}

Json SingleInstance::ask_running_copy() const {
  const int fd = connect_with_timeout(port_, std::chrono::milliseconds(500));
  if (fd < 0) return Json::object();
  std::string answer;
  if (send_all(fd, "show\n")) answer = receive_once(fd, ANSWER_BYTES);
  ::close(fd);
  if (answer.empty() || !is_valid_utf8(answer)) return Json::object();
  try {
    Json parsed = parse_json_untrusted(answer);
    return parsed.is_object() ? parsed : Json::object();
  } catch (const JsonError&) {
    return Json::object();
  }
}

void SingleInstance::listen_loop(int listener) {
  while (true) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // These two errors concern a single accept attempt, not the listening socket, so the loop
      // goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down by close()
    }
    serve(connection);
    ::close(connection);
  }
}

void SingleInstance::serve(int connection) {
  // A silent local peer must not hold the only listener for good.
  set_timeouts(connection, std::chrono::milliseconds(1000));
  const std::string request = receive_once(connection, REQUEST_BYTES);
  // Surrounding blanks are ignored, so the "show\n" sent by ask_running_copy matches. Any other
  // request is closed without an answer.
  if (strip_ascii_space(request) != "show") return;
  // The answer goes out before the callback because the asking copy waits only 500 ms for it, and
  // showing a window may take longer.
  if (!send_all(connection, plain_json(metadata_, true))) return;
  try {
    if (on_show_) on_show_();
  } catch (...) {
    // The running copy keeps answering whatever its window did.
  }
}

void SingleInstance::close() {
  std::thread listener_thread;
  {
    std::lock_guard lock(state_);
    if (listener_ >= 0) {
      // shutdown wakes the blocked accept; close alone would not on Linux.
      ::shutdown(listener_, SHUT_RDWR);
      ::close(listener_);
      listener_ = -1;
    }
    // Taking the thread out under the lock leaves thread_ empty, so a second close, such as the
    // destructor's, has nothing to join. The join comes after the lock is released, as the thread
    // may be inside a callback that itself calls close.
    listener_thread = std::move(thread_);
    mutex_->release();
  }
  if (listener_thread.joinable()) {
    // When on_show calls close, this runs on the listener thread itself, and a thread cannot join
    // itself.
    if (listener_thread.get_id() == std::this_thread::get_id()) listener_thread.detach();
    else listener_thread.join();
  }
}

bool register_uri_protocol(const std::filesystem::path& start_file, const platform::Environment& env,
                           platform::UriSchemeRegistrar& registrar) {
  // Only the exact value "1" turns registration off; an unset variable or another text does not.
  if (env.get("TOVRIN_DISABLE_URI_REGISTRATION") == std::optional<std::string>("1")) return false;
  const std::filesystem::path program = start_file.empty() ? platform::current_executable() : start_file;
  std::error_code error;
  // A relative path would depend on the working folder at the time the handler is started.
  const std::filesystem::path absolute = std::filesystem::absolute(program, error);
  if (error || absolute.empty()) return false;
  return registrar.register_scheme(absolute);
}

bool register_uri_protocol(const std::filesystem::path& start_file) {
  platform::XdgUriSchemeRegistrar registrar(platform::system_environment());
  return register_uri_protocol(start_file, platform::system_environment(), registrar);
}

}  // namespace tovrin
