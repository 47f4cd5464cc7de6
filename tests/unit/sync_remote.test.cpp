// The resource calls' requests as they go over the wire (bodies in member order, paths), the
// names brought to form D, the refusals without a token, and the upload and version failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "unit/support/local_http_server.hpp"

namespace tessary::sync {
namespace {

using nlohmann::json;
using platform::ApiSettings;
using platform::CallContext;
using platform::PlatformHosts;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

TEST(UnicodeNfd, DecomposesPrecomposedLettersAndKeepsTheRest) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"Caf\xC3\xA9", "Cafe\xCC\x81"},                          // é -> e + combining acute
      {"Cafe\xCC\x81", "Cafe\xCC\x81"},                         // already decomposed
      {"\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstro\xCC\x88m"},  // Å, ö
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},             // Hangul syllable -> jamo
      {"report 2024 (v2)", "report 2024 (v2)"},
      {"", ""},
      {"bad \xC3", "bad \xC3"},  // not UTF-8: left as it is
  };
  for (const auto& c : cases) EXPECT_EQ(toNfd(c.input), c.expected) << c.input;
}

ResourceNode node(std::string name, std::string ext, BoxResourceType type, std::optional<std::int64_t> parent) {
  ResourceNode n;
  n.id = 7;
  n.name = std::move(name);
  n.ext = std::move(ext);
  n.type = type;
  n.parent_id = parent;
  return n;
}

TEST(RemoteBodies, KeepTheirMemberOrderAndForms) {
  ResourceNode file = node("report", "pdf", BoxResourceType::BOX_FILE, std::nullopt);
  file.url = "https://localhost:8443/files/5003";
  file.cloudfile_id = 5003;
  ResourceNode draft = node("notes", "", BoxResourceType::BOX_DRAFT, 42);
  draft.cloudfile_id = "77";
  const struct {
    nlohmann::ordered_json body;
    std::string text;
  } cases[] = {
      {creationBody(file),
       R"({"ext":"pdf","name":"report","type":2,"url":"https://localhost:8443/files/5003","cloudfile_id":"5003"})"},
      {creationBody(draft), R"({"ext":"","name":"notes","type":3,"parent_id":"42","url":null,"cloudfile_id":"77"})"},
      {creationBody(node("Docs", "", BoxResourceType::BOX_DIR, 9)),
       R"({"ext":"","name":"Docs","type":1,"parent_id":"9"})"},
      {creationBody(node("Top", "", BoxResourceType::BOX_DIR, std::nullopt)), R"({"ext":"","name":"Top","type":1})"},
      {deletionBody(std::nullopt), R"({"parent_id":0,"is_deleted":true})"},
      {deletionBody(12), R"({"parent_id":12,"is_deleted":true})"},
      {moveBody(std::nullopt, "renamed"), R"({"parent_id":0,"name":"renamed"})"},
      {contentBody(3, json(5010)), R"({"parent_id":3,"cloudfile_id":5010})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body.dump(), c.text);
}

// A platform stand-in on loopback that records each request and answers from a table.
class RemoteRequests : public ::testing::Test {
 protected:
  RemoteRequests()
      : server_([this](const RawRequest& request) {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          return answer_(request);
        }),
        resources_([this] {
          ApiSettings settings;
          settings.apiBaseUrl = server_.base_url() + "/api";
          settings.clientId = "tessarydrive";
          settings.clientToken = "abc";
          settings.version = "1.2.0";
          settings.hosts = PlatformHosts::of_base_url(server_.base_url()).with_plain_loopback();
          return settings;
        }) {
    context_.auth.data.accessToken = "token-1";
  }

  std::vector<RawRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::function<RawAnswer(const RawRequest&)> answer_ = [](const RawRequest&) {
    return RawAnswer(200, R"({"result": {"id": 5, "name": "Re\u0301sume\u0301", "ext": "pdf", "type": 2,
                              "parent_id": null, "size": 3, "mime": "application/pdf"}})");
  };
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
  LocalHttpServer server_;
  RemoteResources resources_;
  CallContext context_;
};

TEST_F(RemoteRequests, AnExternalIdIsOneEncodedSegmentOfThePath) {
  answer_ = [](const RawRequest&) { return RawAnswer(200, R"({"result": {"children": [], "default": []}})"); };
  const std::string id = "\xC3\xA9quipe 2.0?x=1";
  resources_.getBoxResources(id, context_);
  resources_.getSpheresRights(id, context_);
  resources_.getSphereOptions(id, context_);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/spheres/%C3%A9quipe%202%2E0%3Fx%3D1/boxresources");
  EXPECT_EQ(sent[1].target, "/api/me/spheres/%C3%A9quipe%202%2E0%3Fx%3D1/rights");
  EXPECT_EQ(sent[2].target, "/api/sphere/getOptions?external_id=%c3%a9quipe+2.0%3fx%3d1");  // form encoding
  // An id that would name another path is never sent.
  EXPECT_THROW(resources_.getBoxResources("../person", context_), Failure);
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(RemoteRequests, CreateAndChangeSendTheirBodiesAsTheyAreOrdered) {
  answer_ = [](const RawRequest&) {
    return RawAnswer(200, R"({"result": {"id": 5, "name": "R\u00e9sum\u00e9", "ext": "pdf", "type": 2,
                              "parent_id": null, "size": 3, "mime": "application/pdf"}})");
  };
  ResourceNode file = node("R\xC3\xA9sum\xC3\xA9", "pdf", BoxResourceType::BOX_FILE, std::nullopt);
  file.cloudfile_id = 5003;
  const ResourceNode created = resources_.postBoxResources("test_box", creationBody(file), context_);
  const ResourceNode moved = resources_.update(5, deletionBody(std::nullopt), context_);
  const ResourceNode got = resources_.get(5, context_);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/spheres/test_box/boxresources");
  // The local name goes out as it is; only received names are normalised.
  EXPECT_EQ(sent[0].body, R"({"ext":"pdf","name":"R)" "\xC3\xA9sum\xC3\xA9" R"(","type":2,"url":null,"cloudfile_id":"5003"})");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].target, "/api/boxresources/5");
  EXPECT_EQ(sent[1].body, R"({"parent_id":0,"is_deleted":true})");
  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].target, "/api/boxresources/5");
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), std::vector<std::string>{"Bearer token-1"});

  for (const ResourceNode* received : {&created, &moved, &got}) {
    EXPECT_EQ(received->name, "Re\xCC\x81sume\xCC\x81");
    EXPECT_EQ(received->extra.value().at("mime"), "application/pdf");  // kept as received
  }
}

TEST_F(RemoteRequests, NothingIsSentWithoutATokenOrForABadBoxIdentifier) {
  CallContext signedOut;
  std::filesystem::path nowhere = std::filesystem::temp_directory_path() / "tessary-remote-never";
  const std::vector<std::function<void()>> withoutToken = {
      [&] { resources_.getBoxResources("test_box", signedOut); },
      [&] { resources_.get(1, signedOut); },
      [&] { resources_.update(1, moveBody(1, "x"), signedOut); },
      [&] { resources_.getSpheresRights("test_box", signedOut); },
      [&] { resources_.getAttachment(std::nullopt, nowhere, signedOut); },
  };
  for (const auto& call : withoutToken) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const AuthenticationError& e) {
      EXPECT_EQ(e.name(), "AuthenticationError");
      EXPECT_EQ(e.message(), "");
    }
  }
  for (const std::string bad : {"../me", "box/x", "", "box\nx", "box#"}) {
    EXPECT_THROW(resources_.getBoxResources(bad, context_), Failure) << bad;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(RemoteRequests, AttachmentWithoutUrlIsNothingAndOtherwiseLandsAtTheCallersPath) {
  answer_ = [](const RawRequest&) { return RawAnswer(200, "file bytes"); };
  const auto dir = std::filesystem::temp_directory_path() / ("tessary-remote-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / ".download.part";

  EXPECT_EQ(resources_.getAttachment(std::nullopt, target, context_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(requests().empty());

  EXPECT_EQ(resources_.getAttachment(server_.base_url() + "/files/5003", target, context_), 10u);
  std::ifstream in(target);
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "file bytes");
  std::filesystem::remove_all(dir);
}

TEST_F(RemoteRequests, RefusedUploadsAndVersionsFailWithTheirCallee) {
  answer_ = [](const RawRequest&) { return RawAnswer(200, R"({"error": {"message": "error-resource-locked"}})"); };
  const auto file = std::filesystem::temp_directory_path() / ("tessary-remote-up-" + std::to_string(::getpid()));
  std::ofstream(file) << "content";
  const ResourceNode resource = node("plan", "docx", BoxResourceType::BOX_FILE, 3);

  const struct {
    std::function<void()> call;
    std::string message, callee, target;
  } cases[] = {
      {[&] { resources_.postUploadBoxResource(resource, {file.string(), "test_box", "plan.docx", 3}, context_); },
       "Failed to create resource content remotely", "uploadBoxResource", "/api/upload/box_resource"},
      {[&] { resources_.createVersion(resource, {file.string(), "plan.docx", 1, 2}, context_); },
       "Failed to create box resource version remotely", "createVersion", "/api/boxresources/7/versions"},
  };
  for (const auto& c : cases) {
    const std::size_t before = requests().size();
    try {
      c.call();
      ADD_FAILURE() << "no failure for " << c.callee;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.data().at("callee"), c.callee);
      EXPECT_EQ(e.data().at("resource").at("id"), 7);
    }
    ASSERT_EQ(requests().size(), before + 1);
    EXPECT_EQ(requests().back().target, c.target);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tessary::sync
