// velmora-testhost: the back end without the desktop toolkit, serving the command
// bridge over HTTP on 127.0.0.1 for end-to-end tests.
#include <cstdio>

#include "app/run.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "velmora-testhost: the command bridge is not built yet\n");
  return 2;
}
