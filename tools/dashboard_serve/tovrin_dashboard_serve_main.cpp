// tovrin-dashboard-serve <dashboard folder> <database>: serves the folder
// and the game database on 127.0.0.1 as the desktop application does,
// prints the address that opens the dashboard (with the capability), the
// status page's, and the path of the player-only page that forwards to
// the first (what the desktop hands the browser) as its first three lines, and serves until SIGTERM or SIGINT, then
// removes that page, stops and exits 0.  The addresses are printed only to standard output.
#include <csignal>
#include <exception>
#include <iostream>

#include "dashboard/dashboard_server.h"
#include "dashboard/forwarding_page.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tovrin-dashboard-serve <dashboard folder> <database>\n";
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    tovrin::DashboardServer server(argv[1], argv[2]);
    const std::filesystem::path folder = tovrin::forwarding_folder(tovrin::platform::system_environment(),
                                                                   std::filesystem::absolute(argv[2]).parent_path());
    server.start();
    const std::filesystem::path page = tovrin::write_forwarding_page(folder, server.url());
    std::cout << server.url() << "\n" << server.app_url() << "\n" << page.string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    std::filesystem::remove(page);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "tovrin-dashboard-serve: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
