/*
 * Runs the GoogleTest suite with SIGPIPE ignored, so a write to a closed pipe fails with EPIPE.
 */
#include <signal.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
