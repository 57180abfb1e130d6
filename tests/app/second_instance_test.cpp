// What the running copy does with a second launch.
#include "app/second_instance.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Calls = std::vector<std::string>;

// Both halves expect the same three calls: each step is tried whatever became of the one before,
// and the arguments and working folder of the second launch change nothing.
TEST(SecondInstance, BringsMainBackInOrderEvenWhenAStepFails) {
  platform::FakeWindowLayer windows;
  app::focus_main_window_on_second_instance(windows, {"/some/file.m4a", "--flag"}, "/tmp");
  EXPECT_EQ(windows.calls(), (Calls{"unminimize main", "show main", "focus main"}));

  platform::FakeWindowLayer failing;
  failing.fail_with("the window system refused");
  app::focus_main_window_on_second_instance(failing, {}, "");
  EXPECT_EQ(failing.calls(), (Calls{"unminimize main", "show main", "focus main"}));
}

// Another window being open is no substitute. The empty call list rules out creating one too.
TEST(SecondInstance, WithoutAMainWindowNothingHappensAndNoneIsMade) {
  platform::FakeWindowLayer windows(std::vector<std::string>{"recorder-widget"});
  app::focus_main_window_on_second_instance(windows, {}, "");
  EXPECT_EQ(windows.calls(), Calls{});
}

}  // namespace
}  // namespace velmora
