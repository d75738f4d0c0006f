// Runs the image command on its own, as "fenwo-loader image ARGS..." does, without the
// rest of the program (the window and the download run).

#include <cstdio>
#include <exception>

#include "app/Commands.h"

int main(int argc, char** argv) {
  try {
    return fenwo::CmdImage(fenwo::TArgs(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  }
}
