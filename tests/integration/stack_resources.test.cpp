// Resource calls through the stack as the client makes them (create, upload, rename, move,
// new content, new version, delete) and the listings the next pass would read after each one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using nlohmann::json;
using tessary::testing::HttpAnswer;
using tessary::testing::LocalStack;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr const char* box = "team_box";

class StackResources : public ::testing::Test {
 protected:
  // The order matters: the sphere names olga as a member, so her account is made first, and the
  // sign-in comes last because it needs that account. call(), upload() and download() all send the
  // token stored here.
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
    stack_->admin("POST", "/users", {{"login", "olga"}, {"password", "olga-secret"}});
    stack_->admin("POST", "/spheres", {{"external_id", box}, {"name", "Team"}, {"box_enabled", true},
                                       {"members", json::array({{{"login", "olga"}, {"roles", {"ADMIN"}}}})}});
    token_ = stack_->sign_in("olga", "olga-secret");
  }

  // The `result` of a 200 envelope; fails the test on an error envelope.
  json result(const HttpAnswer& answer) const {
    // EXPECT only records the failure and lets the test run on, so the early return is what keeps
    // an answer with another status from being parsed as an envelope.
    EXPECT_EQ(answer.status, 200) << answer.error << answer.body;
    if (answer.status != 200) return nullptr;
    auto body = answer.json();
    // An `error` member that is present but null counts as success. Only a non-null one fails the
    // test.
    EXPECT_FALSE(body.contains("error") && !body["error"].is_null()) << body;
    return body.value("result", json());
  }

  // The default body is a JSON null, which is what the GET calls pass. Since the answer goes
  // through result(), a refusal expected by a test has to be read from stack_->api() or
  // stack_->upload() directly instead.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) const {
    return result(stack_->api(method, path, body, token_));
  }

  // "name.ext" of each child, as the listing gives them.
  std::vector<std::string> names(const json& listing) const {
    // The platform keeps name and extension apart, so they are joined here: "notes" with "txt"
    // gives "notes.txt", while a folder such as "Docs" has an empty ext and gets no dot.
    std::vector<std::string> out;
    for (const auto& item : listing.value("children", json::array())) {
      std::string ext = item.value("ext", "");
      out.push_back(item["name"].get<std::string>() + (ext.empty() ? "" : "." + ext));
    }
    return out;
  }
  std::vector<std::string> top() const { return names(call("GET", std::string("/spheres/") + box + "/boxresources")); }
  std::vector<std::string> children(long long folder) const {
    return names(call("GET", "/boxresources/" + std::to_string(folder) + "/children"));
  }

  // Uploads content for the box; gives {id, url} of the stored content.
  json upload(const std::string& content, const std::string& parent = "") const {
    // This stores bytes only. A later create or update call ties them to a resource by id, and
    // that call, not the fixed "f.txt", decides the name the listings show.
    return result(stack_->upload("/upload/box_resource", {{"sphere_id", box}, {"parent_id", parent}}, "f.txt", content, token_));
  }

  // The resource carries a complete URL, so it is fetched as it stands, with the bearer header
  // written out by hand.
  std::string download(const json& resource) const {
    auto answer = stack_->https("GET", resource["url"].get<std::string>(), {"Authorization: Bearer " + token_});
    EXPECT_EQ(answer.status, 200) << answer.error;
    return answer.body;
  }

  LocalStack* stack_ = nullptr;
  std::string token_;
};

TEST_F(StackResources, CreateRenameMoveChangeAndDeleteShowInTheListings) {
  // Type 1 makes a folder and type 2, further down, a file.
  auto folder = call("POST", std::string("/spheres/") + box + "/boxresources", {{"ext", ""}, {"name", "Docs"}, {"type", 1}});
  ASSERT_TRUE(folder["id"].is_number()) << folder;
  EXPECT_TRUE(folder["parent_id"].is_null());
  const auto docs = folder["id"].get<long long>();

  // Upload comes before creation because the create call needs both the url and the id of the
  // stored content.
  auto content = upload("first content", std::to_string(docs));
  ASSERT_TRUE(content["id"].is_number()) << content;
  auto file = call("POST", std::string("/spheres/") + box + "/boxresources",
                   {{"ext", "txt"}, {"name", "notes"}, {"type", 2}, {"parent_id", std::to_string(docs)},
                    {"url", content["url"]}, {"cloudfile_id", std::to_string(content["id"].get<long long>())}});
  ASSERT_TRUE(file["id"].is_number()) << file;
  const auto id = file["id"].get<long long>();
  const auto path = "/boxresources/" + std::to_string(id);
  // "first content" is 13 bytes long. The size was never sent, so the platform took it from the
  // stored content.
  EXPECT_EQ(file["size"], 13);
  // The parent was sent as a string but comes back as a number.
  EXPECT_EQ(file["parent_id"], docs);
  EXPECT_THAT(top(), ElementsAre("Docs"));
  EXPECT_THAT(children(docs), ElementsAre("notes.txt"));
  EXPECT_EQ(download(file), "first content");

  // A rename is a PUT that repeats the current parent. No ext is sent, and the listing must still
  // show "txt".
  call("PUT", path, {{"parent_id", docs}, {"name", "minutes"}});
  EXPECT_THAT(children(docs), ElementsAre("minutes.txt"));

  // In a request, parent_id 0 stands for the top level. In answers the same place reads as null,
  // which the GET below checks.
  call("PUT", path, {{"parent_id", 0}, {"name", "minutes"}});
  EXPECT_THAT(top(), UnorderedElementsAre("Docs", "minutes.txt"));
  EXPECT_THAT(children(docs), IsEmpty());
  EXPECT_TRUE(call("GET", path)["parent_id"].is_null());

  auto second = upload("second, longer content");
  // The resource keeps its id and is pointed at other stored content, so cloudfile_id changes
  // while the path used for the calls stays the same.
  auto changed = call("PUT", path, {{"parent_id", 0}, {"cloudfile_id", std::to_string(second["id"].get<long long>())}});
  EXPECT_EQ(changed["cloudfile_id"], second["id"]);
  // "second, longer content" is 22 bytes, against 13 before.
  EXPECT_EQ(changed["size"], 22);
  EXPECT_NE(changed["cloudfile_id"], file["cloudfile_id"]);
  EXPECT_EQ(download(changed), "second, longer content");

  // Deletion is an update that sets a flag: the file leaves the listings, yet a GET by its id
  // still answers, with is_deleted true.
  call("PUT", path, {{"parent_id", 0}, {"is_deleted", true}});
  EXPECT_THAT(top(), ElementsAre("Docs"));
  EXPECT_EQ(call("GET", path)["is_deleted"], true);

  // The platform's own view agrees with what the listings showed.
  auto tree = stack_->admin("GET", std::string("/spheres/") + box + "/tree");
  // ElementsAre demands exactly this one path, so the file marked as deleted must be absent from
  // the tree too.
  std::vector<std::string> paths;
  for (const auto& item : tree["items"]) paths.push_back(item["path"].get<std::string>());
  EXPECT_THAT(paths, ElementsAre("/Docs"));
}

TEST_F(StackResources, NewVersionReplacesTheContentOfAVersionedFile) {
  // The versioned file is made by an admin call on olga's behalf. Its version numbers are then
  // read as the client would read them.
  auto made = stack_->admin("POST", std::string("/spheres/") + box + "/resources",
                            {{"as", "olga"}, {"path", "/plan.docx"}, {"content", "version one"}, {"versioned", true}});
  const auto id = made["id"].get<long long>();
  const auto path = "/boxresources/" + std::to_string(id);
  auto before = call("GET", path);
  ASSERT_TRUE(before["version"].is_object()) << before;
  const auto major = std::to_string(before["version"]["major"].get<long long>());
  const auto minor = std::to_string(before["version"]["minor"].get<long long>());

  // The numbers sent are those of the version being replaced, not of the new one. The answer's
  // result is the new version object, which the next GET must repeat in full.
  auto version = result(stack_->upload(path + "/versions", {{"minor", minor}, {"major", major}}, "plan.docx",
                                       std::string("version two, longer"), token_));
  ASSERT_TRUE(version.is_object()) << version;
  auto after = call("GET", path);
  EXPECT_EQ(after["version"], version);
  // "version two, longer" is 19 bytes.
  EXPECT_EQ(after["size"], 19);
  EXPECT_NE(after["cloudfile_id"], before["cloudfile_id"]);
  EXPECT_EQ(download(after), "version two, longer");
  EXPECT_THAT(top(), ElementsAre("plan.docx"));

  // Numbers of a version that is no longer current are refused; the content stays.
  auto stale = stack_->upload(path + "/versions", {{"minor", minor}, {"major", major}}, "plan.docx",
                              std::string("lost update"), token_);
  // A refusal still has status 200 and carries its reason in the envelope. It is read directly
  // because result() would fail the test on any error.
  ASSERT_EQ(stale.status, 200) << stale.error;
  EXPECT_EQ(stale.json()["error"]["message"], "error-version-conflict");
  EXPECT_EQ(download(call("GET", path)), "version two, longer");
}

}  // namespace
