#pragma once
// The items of a sphere's box: listings, creation, changes (rename, move, deletion, content),
// versions, locks and restrictions, with the checks the platform makes.
#include "push_message.hpp"
#include "state.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace tessary::sim::box {

using json = nlohmann::json;

struct Actor {
  std::string login;
  bool api = true;     // a platform API call: the box must be enabled, the extension list applies
  bool force = false;  // admin only: skips membership, rights, restriction and lock checks
};

struct NewResource {
  std::string name;
  std::string ext;
  int type = static_cast<int>(ResourceType::BoxFile);
  Id parent_id = 0;
  Id cloudfile_id = 0;
  std::string link_url;
};

struct ResourceChange {
  std::optional<Id> parent_id;
  std::optional<std::string> name;
  std::optional<std::string> ext;  // admin only; the API never changes an extension
  std::optional<bool> is_deleted;
  std::optional<Id> cloudfile_id;
};

struct ExpectedVersion {
  int major = 0;
  int minor = 0;
};

bool allowed_extension(const std::string& ext);
bool valid_name(const std::string& name);
// Splits a file name at its last dot ("report.final.pdf" -> "report.final", "pdf");
// folders and names without a dot keep the whole name.
std::pair<std::string, std::string> split_name(const std::string& full_name, int type);

json list(const State& state, const Actor& actor, const std::string& external_id,
          const std::string& public_url);
json children(const State& state, const Actor& actor, Id folder, const std::string& public_url);
const Resource& get(const State& state, const Actor& actor, Id id);

Resource& create(State& state, const Actor& actor, const std::string& external_id,
                 const NewResource& request, std::int64_t now, Effects& effects);
Resource& change(State& state, const Actor& actor, Id id, const ResourceChange& request,
                 std::int64_t now, Effects& effects);

// Where an upload may go: the user's sphere with an enabled box, and an existing folder.
void check_upload(const State& state, const Actor& actor, const std::string& external_id,
                  std::optional<Id> parent);
void check_version(const State& state, const Actor& actor, Id id,
                   std::optional<ExpectedVersion> expected);
Version add_version(State& state, const Actor& actor, Id id,
                    std::optional<ExpectedVersion> expected, Id cloudfile_id, std::int64_t now,
                    Effects& effects);

Resource& set_lock(State& state, const Actor& actor, Id id, bool locked, std::int64_t now,
                   Effects& effects);
Resource& set_restriction(State& state, const Actor& actor, Id id, bool restricted,
                          const std::vector<std::string>& allowed, std::int64_t now,
                          Effects& effects);
// New content as a new version for versioned files, a new cloudfile otherwise.
Resource& replace_content(State& state, const Actor& actor, Id id, Id cloudfile_id,
                          std::int64_t now, Effects& effects);

json tree(const State& state, const std::string& external_id);
// How many items tree() would list, without listing them.
std::size_t live_count(const State& state, const std::string& external_id);
const Resource* resolve(const State& state, const std::string& external_id,
                        const std::string& path);

}  // namespace tessary::sim::box
