// An on-demand box kept live through its real mount: what another user does shows in the mount
// without a pass, and what the user does through the mount (ordinary tools' writes, an editor's
// save by rename, a removal) reaches the platform through the watcher alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/sync/ondemand/placeholder.hpp"
#include "integration/support/live_fixture.hpp"
#include "integration/support/on_demand_mounts.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LiveOnDemand : public LiveSyncTest {
 protected:
  void SetUp() override {
    LiveSyncTest::SetUp();
    mounts_ = realBoxMounts(*engine_, context_);
    engine_->setBoxMounts(mounts_);
    engine_->kept().setStorage(kBox, sync::BoxStorage::onDemand);
  }
  void TearDown() override {
    if (live_) live_->stop();
    if (mounts_) mounts_->unmount(kBox);
    LiveSyncTest::TearDown();
  }

  std::string visible(const std::string& path) const { return engine_->folders().visibleFolder(kBox) + path; }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool platformHas(const std::string& path, const std::string& content) const {
    const TreeSummary tree = platformTree();
    const auto found = tree.find(path);
    return found != tree.end() && found->second.sha256 == sha256Hex(content);
  }

  std::shared_ptr<sync::FuseBoxMounts> mounts_;
};

TEST_F(LiveOnDemand, BothSidesMeetThroughTheMountWithoutAPassAskedFor) {
  remoteFolder("/Docs");
  startLive();
  ASSERT_TRUE(mounts_->mounted(kBox));

  // Another user's file shows in the mount, fetched only when read.
  remoteFile("/Docs/report.txt", "the platform's first version");
  ASSERT_TRUE(eventually([&] { return fs::exists(visible("/Docs/report.txt")); }));
  EXPECT_TRUE(sync::readPlaceholder(engine_->folders().backingFolder(kBox) + "/Docs/report.txt"));
  EXPECT_EQ(readFile(visible("/Docs/report.txt")), "the platform's first version");

  // The user's own work through the mount: a new file, an editor's save, a removal.
  std::ofstream(visible("/Docs/mine.txt"), std::ios::binary) << "typed here";
  ASSERT_TRUE(eventually([&] { return platformHas("/Docs/mine.txt", "typed here"); })) << "a new file";

  std::ofstream(visible("/Docs/.report.txt.swp"), std::ios::binary) << "the user's second version";
  fs::rename(visible("/Docs/.report.txt.swp"), visible("/Docs/report.txt"));
  ASSERT_TRUE(eventually([&] { return platformHas("/Docs/report.txt", "the user's second version"); }))
      << "a save by rename";

  fs::remove(visible("/Docs/mine.txt"));
  ASSERT_TRUE(eventually([&] { return platformTree().count("/Docs/mine.txt") == 0; })) << "a removal";
  ASSERT_TRUE(eventually([&] { return settledSynced(); }));
  EXPECT_EQ(boxOperations().errorCount(), 0u) << sync::toJson(boxOperations()).dump();
}

}  // namespace
}  // namespace tessary::testing
