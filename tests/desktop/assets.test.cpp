// The executable carries the frontend's build output; every file must come back byte for byte
// under its own path, with a type the web view accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/assets.hpp"

namespace fs = std::filesystem;
using namespace tessary::host;

namespace {

// Binary mode keeps line endings untouched, which the byte comparison needs. A file that can't be
// opened reads as an empty string, without an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

TEST(Assets, EveryFileOfTheFrontendBuildIsEmbeddedUnchanged) {
  const fs::path dist = TESSARY_FRONTEND_DIST_DIR;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Rebuilds the request path from the place on disk: assets/a.js under the build folder becomes
    // "/assets/a.js", with forward slashes on any platform.
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto asset = assets::find(path);
    // ASSERT ends the test here, since the next lines dereference the optional.
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->bytes, read_file(entry.path())) << path;
    EXPECT_EQ(asset->mime_type, assets::mime_type_for(path)) << path;
  }
  // An empty build folder would skip the loop and pass without comparing anything, so at least one
  // file is required.
  EXPECT_GT(files, 0) << "the frontend build output at " << dist << " is empty";
}

TEST(Assets, TheRootIsTheIndexPage) {
  const auto root = assets::find("/");
  const auto index = assets::find("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->bytes, index->bytes);
  EXPECT_EQ(root->mime_type, "text/html; charset=utf-8");
  // A query or a fragment plays no part in the lookup: both addresses must lead to the same bytes
  // as "/index.html".
  EXPECT_EQ(assets::find("/?token=abc")->bytes, index->bytes);
  EXPECT_EQ(assets::find("/index.html#/boxes")->bytes, index->bytes);
}

TEST(Assets, TheBridgeScriptsAreServedBesideThePage) {
  const fs::path bridge = fs::path(TESSARY_SOURCE_DIR) / "host" / "bridge";
  for (const char* name : {"desktop.js", "headless.js"}) {
    // A script that is not in the source tree is skipped, so the test asks just for those that
    // exist; desktop.js is expected at "/__tessary/bridge-desktop.js".
    if (!fs::exists(bridge / name)) continue;
    const auto script = assets::find(std::string("/__tessary/bridge-") + name);
    ASSERT_TRUE(script.has_value()) << name;
    EXPECT_EQ(script->bytes, read_file(bridge / name));
    EXPECT_EQ(script->mime_type, "text/javascript; charset=utf-8");
  }
}

TEST(Assets, OnlyThePagesFilesCanBeReached) {
  // The host's own images sit in the same bundle under another prefix.
  ASSERT_TRUE(assets::host_file("icon.png").has_value());
  // Paths are not normalised before the lookup: "/./index.html" and "//index.html" would name the
  // page on a file system, yet must find nothing. A missing leading slash and a bare folder fail
  // too.
  const char* outside[] = {
      "/../host/icon.png", "/./index.html", "//index.html", "/assets/../index.html",
      "/tessary/host/icon.png", "index.html", "/no-such-file.js", "/assets/",
  };
  for (const char* path : outside) {
    EXPECT_FALSE(assets::find(path).has_value()) << path;
  }
  EXPECT_FALSE(assets::host_file("../web/index.html").has_value());
  EXPECT_FALSE(assets::host_file("").has_value());
}

// The extension is matched in any letter case (worker.MJS) and taken from the last path segment:
// "/assets.json/readme" has none, and neither has a name ending in a dot.
TEST(Assets, MimeTypesFollowTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/worker.MJS", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/locales/fr/translation.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/noextension", "application/octet-stream"},
      {"/assets.d/file.", "application/octet-stream"},
      {"/assets.json/readme", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assets::mime_type_for(c.path), c.type) << c.path;
  }
}
