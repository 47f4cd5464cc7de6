#pragma once
// The fixture most engine tests share: a temporary home (Documents and the store file), the
// local stack with one seeded box, an engine of the core, `sync_once()` that runs one full pass
// and waits for it, helpers that change the platform as another user (admin API) or the box
// folder on disk, and one comparison: "the box folder equals the platform's tree".
//
//   TEST_F(EngineTest, ALocalFileReachesThePlatform) {
//     writeLocal("/notes.txt", "hello");
//     syncOnce();
//     expectBoxEqualsPlatform();
//   }
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "integration/support/local_stack.hpp"

namespace tessary::testing {

// One item as both sides are compared: kind, size and content digest, by path.
struct ItemSummary {
  bool folder = false;
  std::int64_t size = 0;
  std::string sha256;  // hex; empty for folders
  friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};
using TreeSummary = std::map<std::string, ItemSummary>;  // path in Unicode form D -> item
std::ostream& operator<<(std::ostream& out, const TreeSummary& tree);
void PrintTo(const ItemSummary& item, std::ostream* out);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sphere's members; the engine's user is demo. Override to change roles.
  virtual nlohmann::json members() const;
  // What the engine's platform calls are made with (the program's: from the environment).
  // Override to shorten the stall limit or point the calls at other hosts.
  virtual platform::ApiSettings apiSettings() const;

 public:
  // Public so scenario tables outside the fixture can use them.
  static constexpr const char* kBox = "engine_box";
  static constexpr const char* kBoxName = "Engine Box";

  // One full pass of the box (rights refreshed first), as the control runs it. Throws what
  // the pass throws.
  void syncOnce();
  // A new engine on the same files (the program started again).
  void restartEngine();

  // The platform, as another user (alice unless given).
  std::int64_t remoteFile(const std::string& path, const std::string& content, const nlohmann::json& extra = nlohmann::json::object(),
                          const std::string& as = "alice");
  std::int64_t remoteFolder(const std::string& path, const std::string& as = "alice");
  void remoteRename(std::int64_t id, const std::string& name, const std::optional<std::string>& ext = std::nullopt,
                    const std::string& as = "alice");
  void remoteMove(std::int64_t id, const std::string& parentPath, const std::string& as = "alice");
  void remoteDelete(std::int64_t id, const std::string& as = "alice");
  void remoteContent(std::int64_t id, const std::string& content, const std::string& as = "alice");
  void remoteLock(std::int64_t id, bool locked = true, const std::string& as = "alice");
  // Hides the item from everyone but its owner, the sphere's ADMINs and the `allowed` logins.
  void remoteRestrict(std::int64_t id, bool restricted = true, const std::string& as = "alice");
  // The live item at a path, or null.
  nlohmann::json remoteItem(const std::string& path) const;
  std::int64_t remoteId(const std::string& path) const;
  TreeSummary platformTree() const;
  // How many live items the platform has (duplicates show here).
  std::size_t platformCount() const { return platformTree().size(); }

  // The box folder on disk; paths are relative to it ("/Docs/a.txt").
  std::filesystem::path boxFolder() const;
  std::filesystem::path local(const std::string& path) const;
  void writeLocal(const std::string& path, const std::string& content);
  void makeLocalFolder(const std::string& path);
  void renameLocal(const std::string& from, const std::string& to);
  void removeLocal(const std::string& path);
  std::string readLocal(const std::string& path) const;
  TreeSummary localTree() const;
  TreeSummary walkLocalTree() const;  // one walk; fails when an entry vanishes under it

  void expectBoxEqualsPlatform() const;

  sync::BoxState box() const;
  sync::BoxOperations boxOperations() const;
  std::size_t storeWrites() { return engine_->store().writeCount(); }
  nlohmann::json fault(const nlohmann::json& rule) const { return stack_->admin("POST", "/faults", rule); }
  // A rule of the platform's that only counts the requests it matches (each waits `delayMs`),
  // and how many it has counted so far.
  std::int64_t countRequests(const std::string& method, const std::string& pathPrefix, int delayMs = 1) const;
  std::int64_t requestsCounted(std::int64_t rule) const;

  LocalStack* stack_ = nullptr;
  std::filesystem::path home_;
  std::unique_ptr<platform::Runtime> runtime_;
  std::unique_ptr<sync::SyncEngine> engine_;
  platform::CallContext context_;
};

// An item in a word: "folder", or its size and the start of its digest.
std::string describe(const ItemSummary& item);
// The paths where two trees differ ("missing", "changed", "extra"), one a line; empty when equal.
std::string differences(const TreeSummary& expected, const TreeSummary& actual);

// Digest of a byte string, hex.
std::string sha256Hex(const std::string& bytes);
// The text in Unicode form D.
std::string decomposed(const std::string& text);

}  // namespace tessary::testing
