// Areas `instance` and `uri`: the single-instance guard and the tovrin: URI
// scheme, for trying them by hand between two shells.
#include "dev_command.h"
#include "state/single_instance.h"

#include <csignal>
#include <cstdio>

#include <pthread.h>

namespace tovrin::dev {
namespace {

int port_of(const Json& args) {
  const Json& port = json_member(args, "port");
  return port.is_number_integer() ? port.get<int>() : SINGLE_INSTANCE_PORT;
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
  const Json& value = json_member(args, key);
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// Holds the guard until SIGTERM, printing "show" for every request.
Json hold(const Json& args) {
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigaddset(&terminate, SIGINT);
  // Blocked before the listener starts, so only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  SingleInstance guard(
      [] {
        std::fputs("show\n", stdout);
        std::fflush(stdout);
      },
      text_arg(args, "version"), text_arg(args, "install_path"), port_of(args));
  if (!guard.acquire()) throw std::runtime_error("The port is held by another program.");
  int signal = 0;
  sigwait(&terminate, &signal);
  guard.close();
  return Json{{"released", true}};
}

Json acquire(const Json& args) {
  SingleInstance guard([] {}, std::nullopt, std::nullopt, port_of(args));
  const bool acquired = guard.acquire();
  guard.close();
  return Json{{"acquired", acquired}, {"running_metadata", guard.running_metadata()}};
}

}  // namespace

TOVRIN_DEV_AREA("instance", {{"hold", hold}, {"acquire", acquire}});

TOVRIN_DEV_AREA("uri", {
                           {"register_uri_protocol",
                            [](const Json& args) {
                              return Json(register_uri_protocol(text_arg(args, "start_file").value_or("")));
                            }},
                       });

}  // namespace tovrin::dev
