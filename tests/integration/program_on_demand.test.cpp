// The real program (headless) with an on-demand box: switched by its command, the box folder is
// its mount; a SIGKILL leaves a dead mount, which the next start clears and mounts again, and
// what was written through the mount before the kill reaches the platform; a normal stop leaves
// an ordinary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/support/engine_fixture.hpp"
#include "integration/support/headless_program.hpp"
#include "integration/support/live_fixture.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool isMountPoint(const fs::path& path) {
  struct stat here {};
  struct stat parent {};
  if (::stat(path.c_str(), &here) != 0 || ::stat(path.parent_path().c_str(), &parent) != 0) return false;
  return here.st_dev != parent.st_dev;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramOnDemand : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    program_ = std::make_unique<HeadlessProgram>(home_);
  }
  void TearDown() override {
    if (program_ && program_->running()) program_->stop();
    program_.reset();
    EngineTest::TearDown();
  }

  fs::path folder() const { return program_->documents() / "Tessary Drive" / (std::string(kBoxName) + " (" + kBox + ")"); }

  void startProgram(bool first) {
    program_->start();
    if (first || !program_->call("auth_check")["signedIn"].get<bool>()) {
      ASSERT_EQ(program_->call("auth_sign_in", {{"login", "demo"}, {"password", "demo"}})["status"], "signed_in");
    }
    program_->call("sync_control_start");
    program_->call("sync_update_boxes_state", {{"spheres", json::array({{{"external_id", kBox}, {"name", kBoxName}}})}});
    if (first) program_->call("sync_start_box", {{"externalId", kBox}});
  }

  json boxState() { return program_->call("sync_state")["boxes"].value(kBox, json::object()); }
  bool platformHas(const std::string& path, const std::string& content) const {
    const TreeSummary tree = platformTree();
    const auto found = tree.find(path);
    return found != tree.end() && found->second.sha256 == sha256Hex(content);
  }

  std::unique_ptr<HeadlessProgram> program_;
};

TEST_F(ProgramOnDemand, AKilledProgramsMountIsClearedAtTheNextStartAndWhatWasWrittenGoesUp) {
  ASSERT_TRUE(fs::exists(HeadlessProgram::binary())) << "build tessary-drive first";
  remoteFile("/Docs/plan.txt", "the platform's plan");
  startProgram(true);
  ASSERT_TRUE(eventually([&] { return boxState().value("status", 0) == 2; }, 60s)) << boxState().dump();
  ASSERT_EQ(readFile(folder() / "Docs/plan.txt"), "the platform's plan");

  program_->call("sync_set_box_storage", {{"externalId", kBox}, {"storage", "onDemand"}});
  EXPECT_EQ(boxState()["storage"], "onDemand");
  ASSERT_TRUE(isMountPoint(folder()));
  EXPECT_EQ(readFile(folder() / "Docs/plan.txt"), "the platform's plan") << "kept as downloaded";

  // Written through the mount, then the program dies before any pass could send it.
  program_->call("sync_pause");
  {
    std::ofstream out(folder() / "Docs/draft.txt", std::ios::binary);
    out << "written just before the kill";
  }
  program_->kill();
  // The kernel may answer from attributes it keeps for a second after the program died.
  EXPECT_TRUE(eventually([&] {
    struct stat info {};
    return ::stat((folder() / "Docs").c_str(), &info) == -1 && errno == ENOTCONN;
  }, 10s)) << "the dead program's mount stays until the next start";

  startProgram(false);
  program_->call("sync_resume");
  ASSERT_TRUE(eventually([&] { return isMountPoint(folder()); }, 60s)) << "mounted again";
  EXPECT_EQ(readFile(folder() / "Docs/draft.txt"), "written just before the kill");
  ASSERT_TRUE(eventually([&] { return platformHas("/Docs/draft.txt", "written just before the kill"); }, 60s));
  EXPECT_TRUE(platformHas("/Docs/plan.txt", "the platform's plan"));

  // A normal stop unmounts: the folder is an ordinary, empty folder until the next start.
  program_->stop();
  EXPECT_FALSE(isMountPoint(folder()));
  EXPECT_TRUE(fs::is_directory(folder()));
}

}  // namespace
}  // namespace tessary::testing
