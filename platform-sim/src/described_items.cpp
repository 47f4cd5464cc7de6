/*
 * Turns a JSON item into a stored resource. The type decides how the name is split and whether the
 * item carries content; content is stored first, then box::create makes the resource that points
 * at it. Version and flags are written onto that resource last.
 */
#include "described_items.hpp"

#include "cloudfiles.hpp"
#include "params.hpp"
#include "platform_error.hpp"

namespace tessary::sim::described {

int type_of(const nlohmann::json& item) {
  const bool has_children = item.is_object() && item.contains("children");
  // A missing or null type is inferred: the mere presence of "children", even an empty list, makes
  // a folder, and anything else, including an item that is not an object, becomes a file.
  if (!item.is_object() || !item.contains("type") || item.at("type").is_null()) {
    return static_cast<int>(has_children ? ResourceType::BoxDir : ResourceType::BoxFile);
  }
  const auto& type = item.at("type");
  // An integer outside 1..5, such as 7, falls through to the refusal at the end.
  if (type.is_number_integer() && is_valid_type(type.get<int>())) return type.get<int>();
  if (type.is_string()) {
    const auto& word = type.get_ref<const std::string&>();
    if (word == "folder" || word == "dir") return static_cast<int>(ResourceType::BoxDir);
    if (word == "file") return static_cast<int>(ResourceType::BoxFile);
    if (word == "draft") return static_cast<int>(ResourceType::BoxDraft);
    if (word == "internal_link") return static_cast<int>(ResourceType::BoxInternalLink);
    if (word == "external_link") return static_cast<int>(ResourceType::BoxExternalLink);
  }
  throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "type");
}

Resource& create(State& state, const ContentStore& store, const box::Actor& actor,
                 const std::string& sphere, Id parent, const std::string& full_name,
                 const nlohmann::json& item, std::int64_t now, Effects& effects) {
  const int type = type_of(item);
  auto [name, ext] = box::split_name(full_name, type);
  // An explicit ext keeps full_name whole as the name: "report.v2" with ext "pdf" reads back from
  // Resource::full_name() as "report.v2.pdf".
  if (auto given = params::text(item, "ext")) {
    name = full_name;
    ext = *given;
  }
  box::NewResource request;
  request.name = name;
  request.ext = ext;
  request.type = type;
  request.parent_id = parent;
  request.link_url = params::text(item, "url").value_or("");
  if (holds_content(type)) {
    // Checked before storing bytes, so a refused item leaves no content behind.
    box::check_upload(state, actor, sphere, parent);
    request.cloudfile_id =
        cloudfiles::add_described(state, store, item, sphere, actor.login, full_name, now).id;
  }
  Resource& resource = box::create(state, actor, sphere, request, now, effects);

  // Folders and links get no version. "versioned" alone yields 1.0 from the struct defaults, and
  // {"version": {"minor": 3}} yields 1.3; either way the version refers to the resource's own
  // content and size.
  if (holds_content(type) && (params::flag(item, "versioned").value_or(false) || item.contains("version"))) {
    Version version;
    version.id = state.next_version_id++;
    if (item.contains("version")) {
      version.major = static_cast<int>(params::integer(item.at("version"), "major").value_or(1));
      version.minor = static_cast<int>(params::integer(item.at("version"), "minor").value_or(0));
    }
    version.cloudfile_id = resource.cloudfile_id;
    version.size = resource.size;
    version.created_at = now;
    version.author = actor.login;
    resource.version = version;
  }
  // The creation request carries none of these flags, so they are set on the finished resource.
  resource.is_locked = params::flag(item, "locked").value_or(false);
  resource.is_restricted = params::flag(item, "restricted").value_or(false);
  resource.allowed = params::texts(item, "allowed").value_or(std::vector<std::string>{});
  resource.is_deleted = params::flag(item, "deleted").value_or(false);
  return resource;
}

}  // namespace tessary::sim::described
