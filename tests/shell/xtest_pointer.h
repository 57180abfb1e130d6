// The X server's pointer, moved and pressed through XTest as a hand would (tests only;
// kept apart because the X headers define names such as `None` and `Bool`).
#pragma once

#include <string>

namespace velmora::testing {

class FakePointer {
 public:
  explicit FakePointer(const std::string& display);
  ~FakePointer();
  FakePointer(const FakePointer&) = delete;
  FakePointer& operator=(const FakePointer&) = delete;

  bool connected() const { return display_ != nullptr; }
  void move_to(int x, int y);
  // Moves from where the pointer is in small steps, so that the toolkits see motion.
  void glide_to(int x, int y);
  void press();
  void release();

 private:
  void* display_ = nullptr;
  int x_ = 0, y_ = 0;
};

}  // namespace velmora::testing
