// The volumes' contract (platform/disk/volumes.h), written once and run against both
// forms: this machine's volumes and a fake filled as a machine's mount table would be.
// How the system's form reads the mount table is in mount_table_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/disk/volumes.h"
#include "support/contract_forms.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

struct SystemMachine {
  static constexpr const char* kName = "SystemVolumes";
  std::shared_ptr<Volumes> volumes = system_volumes();
};

// A machine's table: the root, a second disk, a mount over it, and a network share whose
// space cannot be asked.
struct FakeMachine {
  static constexpr const char* kName = "FakeVolumes";
  std::shared_ptr<Volumes> volumes = std::make_shared<FakeVolumes>(std::vector<FakeVolumes::Entry>{
      {"/", 50ull << 30}, {"/home", 200ull << 30}, {"/home", 100ull << 30}, {"/mnt/share", std::nullopt}});
};

template <class Machine>
class VolumesContract : public ::testing::Test {
 protected:
  Volumes& volumes() { return *machine.volumes; }
  Machine machine;
};

using VolumesForms = ::testing::Types<SystemMachine, FakeMachine>;
TYPED_TEST_SUITE(VolumesContract, VolumesForms, velmora::testing::FormName);

TYPED_TEST(VolumesContract, ListsTheRootAmongAbsoluteMountPaths) {
  auto mounts = this->volumes().mount_paths();
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), fs::path("/")), mounts.end());
  for (const auto& mount : mounts) EXPECT_TRUE(mount.is_absolute()) << mount;
}

TYPED_TEST(VolumesContract, AnswersTheRootsSpaceAndNothingForAPathThatIsNoVolume) {
  auto root = this->volumes().available_bytes("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_GT(*root, 0u);
  EXPECT_FALSE(this->volumes().available_bytes("/velmora-no-such-mount").has_value());
}

// Callers on several threads at once each get a list that holds the root, and the root's
// space.
TYPED_TEST(VolumesContract, AnswersCallersOnSeveralThreadsAtOnce) {
  std::vector<int> faults(4, 0);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto mounts = this->volumes().mount_paths();
        if (std::find(mounts.begin(), mounts.end(), fs::path("/")) == mounts.end()) ++faults[i];
        if (!this->volumes().available_bytes("/")) ++faults[i];
      }
    });
  }
  for (auto& caller : callers) caller.join();
  for (std::size_t i = 0; i < faults.size(); ++i) EXPECT_EQ(faults[i], 0) << "caller " << i;
}

}  // namespace
}  // namespace velmora::platform
