/*
 * Hands the command line and standard streams to the launcher, whose result becomes the exit code.
 */
#include <iostream>

#include "desktop/launcher/launcher.h"

int main(int argc, char** argv) { return tovrin::launcher_main(argc, argv, std::cout, std::cerr); }
