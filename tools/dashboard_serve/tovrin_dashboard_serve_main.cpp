// tovrin-dashboard-serve <dashboard folder> <database>: serves the folder
// and the game database on 127.0.0.1 as the desktop application does,
// prints the address to open (with the capability) as its first line, and
// serves until SIGTERM or SIGINT, then stops and exits 0.  The address is
// printed only to standard output, never to a file.
#include <csignal>
#include <exception>
#include <iostream>

#include "dashboard/dashboard_server.h"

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
    server.start();
    std::cout << server.url() << "\n" << server.app_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "tovrin-dashboard-serve: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
