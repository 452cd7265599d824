/*
 * Exercises the guard that lets one copy of the program run at a time, and the switch for
 * registering the URI scheme. A guard that acquires listens on a loopback port and holds a named
 * mutex; a later copy fails to acquire the same port, sends the holder a request to show itself
 * and keeps the metadata it gets back. The tests play the other side with a forked process and
 * with raw sockets that ask properly, ask wrongly or stay silent. Fakes stand in for the mutex and
 * the registrar, except where the Linux mutex itself is tested.
 */
#include "state/single_instance.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/loopback_sockets.h"

namespace tovrin {
namespace {

// A port of our own for each test, so tests never meet a running Tovrin.
int free_port() { return testing::free_loopback_port(); }

int connect_to(int port) { return testing::connect_to_loopback(port, std::chrono::seconds(2)); }

// What the running copy answers to `request`.
std::string exchange(int port, const std::string& request) {
  const int fd = connect_to(port);
  // A marker text keeps a failed connection apart from an empty answer, which is a valid
  // expectation in the tests below.
  if (fd < 0) return "<no connection>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer(4096, '\0');
  // A single recv is enough because the answer is one short JSON text. A closed connection gives 0
  // and an error gives -1, and both become an empty string.
  const ssize_t got = ::recv(fd, answer.data(), answer.size(), 0);
  ::close(fd);
  answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return answer;
}

// A fake keeps these guards off the real application mutex, which a running copy on the same
// machine may hold.
std::unique_ptr<platform::FakeInstanceMutex> fake_mutex() { return std::make_unique<platform::FakeInstanceMutex>(); }

TEST(SingleInstance, SecondCopyLearnsTheFirstAndAsksItToShow) {
  const int port = free_port();
  // Atomic because the callback can run on another thread while the test polls the counter.
  std::atomic<int> shown{0};
  SingleInstance first([&] { ++shown; }, "2.0.2", "/opt/tovrin", port, fake_mutex());
  ASSERT_TRUE(first.acquire());
  EXPECT_EQ(first.metadata().dump(),
            "{\"version\":\"2.0.2\",\"install_path\":\"/opt/tovrin\",\"pid\":" + std::to_string(::getpid()) + "}");

  // The second copy is another process, as it is in use.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, so the copies of `first` and of the gtest state that it
  // inherited are not torn down or reported a second time.
  if (child == 0) {
    // Its own version "9.9" must not show up in the result: running_metadata describes the copy
    // that holds the port.
    SingleInstance second([] {}, "9.9", std::nullopt, port, fake_mutex());
    const bool acquired = second.acquire();
    // The pipe carries one digit for the outcome of acquire, followed by the metadata.
    const std::string result = (acquired ? "1" : "0") + second.running_metadata().dump();
    (void)!::write(pipe_fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string result(4096, '\0');
  // The parent has closed its own write end by now, so a child that dies without writing makes
  // read return 0 instead of blocking.
  const ssize_t got = ::read(pipe_fds[0], result.data(), result.size());
  result.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(result, "0" + first.metadata().dump());
  // The callback may run after the answer has gone out, so the test waits for it, at most 50 times
  // 10 ms.
  for (int i = 0; i < 50 && shown == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shown, 1);

  first.close();
  // Closing twice must do no harm.
  first.close();
  // Without a version the metadata says "unknown" and does not drop the key.
  SingleInstance again([] {}, std::nullopt, std::nullopt, port, fake_mutex());
  EXPECT_TRUE(again.acquire()) << "the port is free at once after close";
  EXPECT_EQ(again.metadata()["version"], "unknown");
}

TEST(SingleInstance, AnswersOnlyAnExactShow) {
  const int port = free_port();
  std::atomic<int> shown{0};
  SingleInstance guard([&] { ++shown; }, "2.0.2", "/x", port, fake_mutex());
  ASSERT_TRUE(guard.acquire());
  const std::string answer = plain_json(guard.metadata());
  // Blanks and line ends around the word are ignored, but case and extra words count. The last row
  // sends no bytes at all, so the guard has to end that connection by itself. Three of the seven
  // rows match, which is the count expected at the end.
  const std::pair<std::string, std::string> cases[] = {{"show\n", answer},
                                                       {"show\r\n", answer},
                                                       {"  show \t", answer},
                                                       {"SHOW\n", ""},
                                                       {"show me\n", ""},
                                                       {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
                                                       {"", ""}};
  for (const auto& [request, expected] : cases) EXPECT_EQ(exchange(port, request), expected) << request;
  EXPECT_EQ(shown, 3);
}

TEST(SingleInstance, ASilentPeerOrAFailingWindowNeverStopsTheListener) {
  const int port = free_port();
  SingleInstance guard([] { throw std::runtime_error("window gone"); }, "2.0.2", "/x", port, fake_mutex());
  ASSERT_TRUE(guard.acquire());
  // This connection stays open and sends nothing while the later requests are made, so a listener
  // that waited for it without limit would never reach them.
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(exchange(port, "show\n"), plain_json(guard.metadata()));
  // The first request has already made the callback throw, so this second one proves that the
  // listener survived it.
  EXPECT_EQ(exchange(port, "show\n"), plain_json(guard.metadata())) << "on_show threw, the listener goes on";
  ::close(silent);
}

TEST(SingleInstance, AForeignHolderGivesNoMetadata) {
  const int port = free_port();
  const int foreign = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The program never calls accept: the kernel completes the handshake from the backlog, so the
  // guard can connect but then hears nothing.
  ASSERT_EQ(::listen(foreign, 4), 0);  // accepts, never answers
  SingleInstance guard([] {}, "2.0.2", "/x", port, fake_mutex());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(guard.acquire());
  // The wait for an answer must have a limit, or starting the program would hang on a port held by
  // something else.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // No answer leaves an empty object and not null, so callers can look up keys without a type
  // check.
  EXPECT_TRUE(guard.running_metadata().is_object());
  EXPECT_TRUE(guard.running_metadata().empty());
  ::close(foreign);
}

TEST(SingleInstance, HoldsTheNamedMutexWhileHeld) {
  const int port = free_port();
  auto mutex = std::make_unique<platform::FakeInstanceMutex>();
  // The guard takes ownership of the mutex, so a plain pointer is kept to look inside. It is read
  // after close() as well, which relies on the guard keeping the object until it is destroyed.
  auto* seen = mutex.get();
  SingleInstance guard([] {}, "2.0.2", "/x", port, std::move(mutex));
  ASSERT_TRUE(guard.acquire());
  EXPECT_EQ(seen->held_name, "Tovrin.Application");
  guard.close();
  EXPECT_EQ(seen->held_name, "");
  // The Linux mutex excludes a second holder even within one process. The process id in the name
  // keeps parallel test runs apart.
  platform::LinuxInstanceMutex real;
  EXPECT_TRUE(real.hold("Tovrin.Test." + std::to_string(::getpid())));
  platform::LinuxInstanceMutex other;
  EXPECT_FALSE(other.hold("Tovrin.Test." + std::to_string(::getpid())));
  real.release();
  EXPECT_TRUE(other.hold("Tovrin.Test." + std::to_string(::getpid())));
}

TEST(SingleInstance, UriRegistrationCanBeTurnedOff) {
  platform::FakeUriSchemeRegistrar registrar;
  // "1" turns registration off before the registrar is touched, while "0" counts as not disabled,
  // so the mere presence of the variable does not decide.
  platform::FakeEnvironment off({{"TOVRIN_DISABLE_URI_REGISTRATION", "1"}}, "/home/p");
  EXPECT_FALSE(register_uri_protocol("/opt/tovrin/bin/tovrin", off, registrar));
  EXPECT_TRUE(registrar.registered.empty());
  platform::FakeEnvironment on({{"TOVRIN_DISABLE_URI_REGISTRATION", "0"}}, "/home/p");
  EXPECT_TRUE(register_uri_protocol("/opt/tovrin/bin/tovrin", on, registrar));
  ASSERT_EQ(registrar.registered.size(), 1u);
  EXPECT_EQ(registrar.registered[0], "/opt/tovrin/bin/tovrin");
  // A registrar that reports failure has to show in the return value.
  registrar.succeed = false;
  EXPECT_FALSE(register_uri_protocol("/opt/tovrin/bin/tovrin", on, registrar));
}

}  // namespace
}  // namespace tovrin
