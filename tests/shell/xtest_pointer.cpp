/*
 * Drives the X server's pointer through XTest on a connection held from construction to
 * destruction. Moves and button events are synced to the server before the call returns, and the
 * last target is kept as the start of the next glide.
 */
#include "xtest_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace velmora::testing {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

}  // namespace

FakePointer::FakePointer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakePointer::~FakePointer() {
  if (display_) XCloseDisplay(x(display_));
}

void FakePointer::move_to(int to_x, int to_y) {
  XTestFakeMotionEvent(x(display_), -1, to_x, to_y, 0);
  XSync(x(display_), False);
  x_ = to_x;
  y_ = to_y;
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

void FakePointer::glide_to(int to_x, int to_y) {
  const int steps = 30;
  const int from_x = x_, from_y = y_;
  // Multiplying before dividing keeps the steps even: from 0 to 100, step 1 lands on 3 and step 30
  // exactly on 100.
  for (int i = 1; i <= steps; ++i) move_to(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
}

void FakePointer::press() {
  XTestFakeButtonEvent(x(display_), 1, True, 0);
  XSync(x(display_), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void FakePointer::release() {
  XTestFakeButtonEvent(x(display_), 1, False, 0);
  XSync(x(display_), False);
}

}  // namespace velmora::testing
