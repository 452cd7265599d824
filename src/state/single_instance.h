// One copy of the desktop application at a time.  The first copy holds a
// loopback TCP listener (127.0.0.1, port 47631 by default); a second copy
// that cannot take the port asks the running one to show itself ("show"
// and a line feed), learns its version, installation folder and process
// id, and ends.  Also registers the tovrin: URI scheme, whose links start
// the program with --show, which then finds the running copy here.
//
// The desktop application acquires the guard after creating its main
// window and releases it on exit; the dashboard's "Open Tovrin" link goes
// through the URI scheme.
#pragma once

#include "common/json.h"
#include "platform/environment.h"
#include "platform/instance_mutex.h"
#include "platform/uri_scheme.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovrin {

inline constexpr int SINGLE_INSTANCE_PORT = 47631;
inline constexpr const char* INSTANCE_MUTEX_NAME = "Tovrin.Application";

class SingleInstance {
 public:
  // `on_show` runs on the listener's thread, after the answer was sent.
  explicit SingleInstance(std::function<void()> on_show, std::optional<std::string> version = std::nullopt,
                          std::optional<std::filesystem::path> install_path = std::nullopt,
                          int port = SINGLE_INSTANCE_PORT, std::unique_ptr<platform::InstanceMutex> mutex = nullptr);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this copy now holds the guard; false when another copy or
  // program holds the port, with running_metadata() filled as far as its
  // answer allowed.
  bool acquire();
  // Releases the guard; again does nothing.
  void close();

  // This copy's {"version", "install_path", "pid"}.
  const Json& metadata() const { return metadata_; }
  // The running copy's, after a failed acquire; an empty object when no
  // readable answer came.
  const Json& running_metadata() const { return running_metadata_; }

 private:
  void listen_loop(int listener);
  void serve(int connection);
  Json ask_running_copy() const;

  std::function<void()> on_show_;
  Json metadata_;
  Json running_metadata_ = Json::object();
  int port_;
  std::unique_ptr<platform::InstanceMutex> mutex_;
  std::mutex state_;
  int listener_ = -1;
  std::thread thread_;
};

// Registers the tovrin: scheme to start `start_file` (the program; empty:
// this executable) with --show.  False when TOVRIN_DISABLE_URI_REGISTRATION
// is "1" (nothing is written) or the registration failed.
bool register_uri_protocol(const std::filesystem::path& start_file, const platform::Environment& env,
                           platform::UriSchemeRegistrar& registrar);
bool register_uri_protocol(const std::filesystem::path& start_file);

}  // namespace tovrin
