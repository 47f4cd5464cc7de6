/*
 * Runs a sync engine on a scratch directory against the local stack and lets tests change either
 * side and compare the two. SetUp prepares the box on the platform, signs in, creates the
 * directories and starts the engine, and the local helpers depend on that engine to find the box
 * folder. Remote helpers work through admin calls, local ones through the file system, and a sync
 * pass runs between change and comparison. Both sides are reduced to a TreeSummary keyed by
 * decomposed path, so comparing two maps compares the trees.
 */
#include "integration/support/engine_fixture.hpp"

#include <openssl/evp.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "core/platform/env.hpp"
#include "core/sync/local/ignored_paths.hpp"

namespace tessary::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes the high half of each byte first, in lower case: 0xAF becomes "af". The result must match
// the platform's sha256 strings character for character.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Brings a path to Unicode NFD, so that a name compares equal however its accents are stored: a
// composed "é" (C3 A9) becomes "e" plus a combining accent (65 CC 81). Text that utf8proc cannot
// convert, such as invalid UTF-8, is returned unchanged.
std::string decomposed(const std::string& text) {
  utf8proc_uint8_t* result = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  if (!result) return text;
  std::string out(reinterpret_cast<char*>(result));
  // utf8proc allocates the result with malloc and leaves it to the caller, hence free and not
  // delete.
  std::free(result);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ItemSummary. Eight digits of the hash are enough to tell contents apart in a message.
void PrintTo(const ItemSummary& item, std::ostream* out) {
  *out << (item.folder ? std::string("folder") : std::to_string(item.size) + " bytes " + item.sha256.substr(0, 8));
}

std::ostream& operator<<(std::ostream& out, const TreeSummary& tree) {
  out << "{\n";
  for (const auto& [path, item] : tree) {
    out << "  " << path << (item.folder ? "/" : " " + std::to_string(item.size) + " " + item.sha256.substr(0, 8)) << "\n";
  }
  return out << "}";
}

namespace {

// A missing file and an empty one both give an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string resourcesPath() { return std::string("/spheres/") + EngineTest::kBox + "/resources"; }

}  // namespace

json EngineTest::members() const {
  return json::array({{{"login", "demo"}, {"roles", {"ADMIN"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
}

platform::ApiSettings EngineTest::apiSettings() const { return platform::ApiSettings::from_environment(); }

// The demo account is not created here, so it has to exist once the stack has been reset.
void EngineTest::SetUp() {
  stack_ = &LocalStack::get();
  stack_->reset();
  platform::env::write_environment();
  stack_->admin("POST", "/spheres",
                {{"external_id", kBox}, {"name", kBoxName}, {"box_enabled", true}, {"members", members()}});

  std::random_device random;
  // Process id and random number together keep parallel runs and successive tests out of each
  // other's directories.
  home_ = fs::temp_directory_path() / ("tessary-engine-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(home_ / "Documents");
  fs::create_directories(home_ / "config");

  context_.auth.data.accessToken = stack_->sign_in("demo", "demo");
  context_.auth.data.login = "demo";
  context_.auth.data.isAuthenticated = true;
  context_.log = platform::LogContext{platform::make_process_id(std::string(kBox)), "SyncControl"};

  // The first start goes through the same path as a restart. The box can be recorded only
  // afterwards, because engine_ does not exist before.
  restartEngine();
  sync::BoxState box;
  box.name = kBoxName;
  box.status = sync::SyncStatus::IN_PROGRESS;
  engine_->kept().putBox(kBox, box);
}

namespace {
// Far more than a test makes: the rule never runs out.
constexpr std::int64_t kCounted = 100000;
}  // namespace

// Counts requests by means of a fault rule whose remaining count goes down with each match. The id
// returned is what requestsCounted() takes.
std::int64_t EngineTest::countRequests(const std::string& method, const std::string& pathPrefix, int delayMs) const {
  return fault({{"method", method}, {"path_prefix", pathPrefix}, {"count", kCounted}, {"delay_ms", delayMs}})["id"];
}

std::int64_t EngineTest::requestsCounted(std::int64_t rule) const {
  nlohmann::json rules = stack_->admin("GET", "/faults");
  // Accepts the list of rules either bare or wrapped in a `result` member.
  if (rules.is_object() && rules.contains("result")) rules = rules["result"];
  // What is missing from the starting count is the number of requests: 99997 left means 3 were
  // made.
  for (const auto& r : rules)
    if (r["id"] == rule) return kCounted - r["count"].get<std::int64_t>();
  // A rule that is no longer listed is taken as used up.
  return kCounted;
}

// The engine goes first, then the runtime is joined and destroyed, and only then are the files
// removed. The runtime is checked for null because SetUp may have ended before creating it, and
// the error code keeps a failed clean-up from throwing.
void EngineTest::TearDown() {
  engine_.reset();
  if (runtime_) runtime_->join();
  runtime_.reset();
  std::error_code ignored;
  fs::remove_all(home_, ignored);
}

// Stands for closing and reopening the program: the old engine is gone before the new one opens
// the same locations, and loadStoredState() then picks up what was saved there.
void EngineTest::restartEngine() {
  engine_.reset();
  if (runtime_) runtime_->join();
  runtime_ = std::make_unique<platform::Runtime>(2);
  engine_ = std::make_unique<sync::SyncEngine>(
      sync::EngineLocations{home_ / "config" / ".sync", (home_ / "Documents").string(), (home_ / "cache").string()},
      sync::RemoteResources([this] { return apiSettings(); }));
  engine_->control().loadStoredState();
}

void EngineTest::syncOnce() { engine_->control().forceBoxSync(kBox, context_); }

std::int64_t EngineTest::remoteFile(const std::string& path, const std::string& content, const json& extra,
                                    const std::string& as) {
  json body = {{"as", as}, {"path", path}, {"type", "file"}, {"content", content}, {"parents", true}};
  // Members in `extra` replace the defaults of the same name, so a test can override even type or
  // content.
  body.update(extra);
  return stack_->admin("POST", resourcesPath(), body)["id"].get<std::int64_t>();
}

std::int64_t EngineTest::remoteFolder(const std::string& path, const std::string& as) {
  return stack_->admin("POST", resourcesPath(), {{"as", as}, {"path", path}, {"type", "folder"}, {"parents", true}})["id"]
      .get<std::int64_t>();
}

void EngineTest::remoteRename(std::int64_t id, const std::string& name, const std::optional<std::string>& ext,
                              const std::string& as) {
  json body = {{"as", as}, {"name", name}};
  // Without a value no ext is sent at all, which is a different request from sending an empty one.
  if (ext) body["ext"] = *ext;
  stack_->admin("PUT", "/resources/" + std::to_string(id), body);
}

void EngineTest::remoteMove(std::int64_t id, const std::string& parentPath, const std::string& as) {
  json body = {{"as", as}};
  // The top level is addressed by id 0, any other folder by its path.
  if (parentPath.empty() || parentPath == "/") {
    body["parent_id"] = 0;
  } else {
    body["parent_path"] = parentPath;
  }
  stack_->admin("PUT", "/resources/" + std::to_string(id), body);
}

void EngineTest::remoteDelete(std::int64_t id, const std::string& as) {
  stack_->admin("POST", "/resources/" + std::to_string(id) + "/delete", {{"as", as}});
}

void EngineTest::remoteContent(std::int64_t id, const std::string& content, const std::string& as) {
  stack_->admin("POST", "/resources/" + std::to_string(id) + "/content", {{"as", as}, {"content", content}});
}

void EngineTest::remoteLock(std::int64_t id, bool locked, const std::string& as) {
  stack_->admin("POST", "/resources/" + std::to_string(id) + "/lock", {{"as", as}, {"locked", locked}});
}

void EngineTest::remoteRestrict(std::int64_t id, bool restricted, const std::string& as) {
  stack_->admin("POST", "/resources/" + std::to_string(id) + "/restrict",
                {{"as", as}, {"restricted", restricted}, {"allowed", json::array()}});
}

json EngineTest::remoteItem(const std::string& path) const {
  const json tree = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
  for (const auto& item : tree.at("items")) {
    // Both paths are decomposed, so a test may write an accented name in either form. No match
    // gives a JSON null, which remoteId() turns into an exception.
    if (decomposed(item.at("path").get<std::string>()) == decomposed(path)) return item;
  }
  return nullptr;
}

std::int64_t EngineTest::remoteId(const std::string& path) const {
  const json item = remoteItem(path);
  if (item.is_null()) throw std::runtime_error("nothing on the platform at " + path);
  return item.at("id").get<std::int64_t>();
}

TreeSummary EngineTest::platformTree() const {
  TreeSummary tree;
  const json answer = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
  for (const auto& item : answer.at("items")) {
    const int type = item.at("type").get<int>();
    // Of the remaining types, 1 is a folder, and 2 and 3 are read as files with size and hash.
    if (type > 3) continue;  // links are not synchronised
    ItemSummary summary;
    summary.folder = type == 1;
    if (!summary.folder) {
      summary.size = item.at("size").get<std::int64_t>();
      summary.sha256 = item.at("sha256").get<std::string>();
    }
    tree[decomposed(item.at("path").get<std::string>())] = summary;
  }
  return tree;
}

fs::path EngineTest::boxFolder() const { return fs::path(engine_->folders().boxFolder(kBox)); }

// Paths in tests begin with a slash and are therefore appended as text: the / operator of fs::path
// would treat "/a.txt" as absolute and drop the box folder.
fs::path EngineTest::local(const std::string& path) const { return fs::path(boxFolder().string() + path); }

void EngineTest::writeLocal(const std::string& path, const std::string& content) {
  fs::create_directories(local(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // content is in place when the method returns.
  std::ofstream(local(path), std::ios::binary | std::ios::trunc) << content;
}

void EngineTest::makeLocalFolder(const std::string& path) { fs::create_directories(local(path)); }

void EngineTest::renameLocal(const std::string& from, const std::string& to) { fs::rename(local(from), local(to)); }

void EngineTest::removeLocal(const std::string& path) { fs::remove_all(local(path)); }

std::string EngineTest::readLocal(const std::string& path) const { return readFile(local(path)); }

TreeSummary EngineTest::localTree() const {
  // Also read while the program writes the folder (the crash tests pick their moments by it):
  // an entry that vanishes under the walk (a download renamed into place) starts it again.
  for (int attempt = 1;; ++attempt) {
    try {
      return walkLocalTree();
    } catch (const fs::filesystem_error& error) {
      // Only a vanished entry is worth another walk. Any other error, or the twentieth failure in
      // a row, goes to the caller.
      if (error.code() != std::errc::no_such_file_or_directory || attempt == 20) throw;
    }
  }
}

TreeSummary EngineTest::walkLocalTree() const {
  TreeSummary tree;
  const fs::path root = boxFolder();
  // A box folder that does not exist yet counts as an empty tree.
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Cutting off the root leaves the leading slash, the form the platform uses: "/t/Box/a/b.txt"
    // under "/t/Box" becomes "/a/b.txt".
    const std::string path = it->path().string().substr(root.string().size());
    if (sync::isIgnoredPath(path)) {
      // Skipping the entry alone would still visit its children, so descent is switched off before
      // the iterator moves on.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    ItemSummary summary;
    summary.folder = it->is_directory();
    if (!summary.folder) {
      const std::string bytes = readFile(it->path());
      summary.size = static_cast<std::int64_t>(bytes.size());
      summary.sha256 = sha256Hex(bytes);
    }
    tree[decomposed(path)] = summary;
  }
  return tree;
}

void EngineTest::expectBoxEqualsPlatform() const { EXPECT_EQ(localTree(), platformTree()); }

// value() throws if the engine has no state for the box, whereas missing operations below simply
// read as none.
sync::BoxState EngineTest::box() const { return engine_->state().getBox(kBox).value(); }

sync::BoxOperations EngineTest::boxOperations() const {
  return engine_->state().getBoxOperations(kBox).value_or(sync::BoxOperations{});
}

std::string describe(const ItemSummary& item) {
  return item.folder ? "folder" : std::to_string(item.size) + " bytes " + item.sha256.substr(0, 8);
}

// Lists what is missing or changed first, then what is extra, one line each. Equal trees give an
// empty string.
std::string differences(const TreeSummary& expected, const TreeSummary& actual) {
  std::ostringstream out;
  for (const auto& [path, item] : expected) {
    const auto other = actual.find(path);
    if (other == actual.end()) {
      out << "  missing " << path << " (" << describe(item) << ")\n";
    } else if (!(other->second == item)) {
      out << "  changed " << path << ": expected " << describe(item) << ", found " << describe(other->second) << "\n";
    }
  }
  for (const auto& [path, item] : actual) {
    if (!expected.contains(path)) out << "  extra   " << path << " (" << describe(item) << ")\n";
  }
  return out.str();
}

}  // namespace tessary::testing
