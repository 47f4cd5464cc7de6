/*
 * Checks whether a sphere's name can serve in its box folder's name, and looks that name up in the
 * platform's paged list of the user's boxes.
 */
#include "core/sync/control/sphere_name.hpp"

#include <climits>

#include "core/platform/api_client.hpp"
#include "core/sync/local/box_folders.hpp"

namespace tessary::sync {

std::optional<std::string> boxNameProblem(const std::string& externalId, const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name.find('\0') != std::string::npos) return "the name holds a NUL character";
  const std::string folder = BoxFolders::sanitizeName(name) + " (" + externalId + ")";
  if (folder == "." || folder == "..") return "the folder name would be " + folder;
  if (folder.find(kSeparator) != std::string::npos) return "the folder name would hold a separator";
  // Counts bytes, not characters, and includes the id: with id "42" the suffix " (42)" takes 5 of
  // them.
  if (folder.size() > NAME_MAX) {
    return "the folder name would be " + std::to_string(folder.size()) + " bytes long, above " +
           std::to_string(NAME_MAX);
  }
  return std::nullopt;
}

std::optional<std::string> readSphereName(const std::string& externalId, const platform::CallContext& context) {
  const platform::ApiClient client(platform::ApiSettings::from_environment(), platform::bearer_token(context));
  for (std::int64_t page = 1;; ++page) {
    const nlohmann::json answer = client.get("/me/boxes", {{"page", std::to_string(page)}});
    // An answer without "data" is treated as an empty page, which ends the search below.
    const nlohmann::json& data = answer.contains("data") ? answer.at("data") : nlohmann::json::array();
    if (!data.is_array()) return std::nullopt;
    for (const auto& sphere : data) {
      // Compared as JSON values, so a missing or non-string external_id simply does not match.
      if (!sphere.is_object() || sphere.value("external_id", nlohmann::json()) != externalId) continue;
      const auto name = sphere.find("name");
      if (name == sphere.end() || !name->is_string()) return std::nullopt;
      return name->get<std::string>();
    }
    std::int64_t pages = 0;
    if (auto pagination = answer.find("pagination"); pagination != answer.end() && pagination->is_object()) {
      const auto total = pagination->find("total_pages");
      if (total != pagination->end() && total->is_number_integer()) pages = total->get<std::int64_t>();
    }
    // Without a usable total, pages stays 0 and the search ends after page 1. With a total of 3,
    // pages 1 and 2 lead on and page 3 is the last; an empty page ends it sooner.
    if (data.empty() || page >= pages) return std::nullopt;
  }
}

}  // namespace tessary::sync
