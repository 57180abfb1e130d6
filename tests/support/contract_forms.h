// Names for the forms of a typed contract test (one case table run against a real form
// and its fake): each form type says its own name as `kName`.
//
//   struct FakeForm { static constexpr const char* kName = "Fake"; ... };
//   TYPED_TEST_SUITE(StoreContract, ::testing::Types<RealForm, FakeForm>, velmora::testing::FormName);
#pragma once

#include <string>

namespace velmora::testing {

struct FormName {
  template <class Form>
  static std::string GetName(int) {
    return Form::kName;
  }
};

}  // namespace velmora::testing
