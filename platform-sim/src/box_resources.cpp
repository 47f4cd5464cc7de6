/*
 * Keeps the tree of folders, files and links of a sphere: it lists, creates, changes, versions,
 * locks and restricts resources inside a State handed in by the caller. An operation for an actor
 * first finds the sphere through sphere_for, which decides whether the actor may work there, and
 * then applies its own rules. Functions that modify finish their checks before the first write, so
 * a refusal thrown as PlatformError leaves the resources as they were. A real modification also
 * sets updated_at and queues a message in Effects. Parent id 0 stands for the top level, which has
 * no Resource of its own.
 */
#include "box_resources.hpp"

#include "platform_error.hpp"
#include "spheres.hpp"
#include "views.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace tessary::sim::box {

namespace {

// Entries are lower case without a dot, and allowed_extension lowers its argument to match, so
// "PDF" passes as "pdf". The empty string is not listed, so an API caller cannot create a content
// resource without an extension.
const std::set<std::string>& extension_list() {
  static const std::set<std::string> list = {
      "3g2", "3gp", "7z", "7zip", "aac", "ac3", "ai", "aif", "aifc", "aiff", "au", "avi", "bin",
      "bmp", "cdr", "cer", "class", "cpt", "cr2", "crl", "crt", "csr", "css", "csv", "dcr", "der",
      "dir", "dll", "dms", "doc", "docx", "dot", "dotx", "dvi", "dxr", "eml", "eps", "exe", "f4v",
      "flac", "flv", "gif", "gpg", "gtar", "gwb", "gz", "gzip", "heic", "hqx", "htm", "html",
      "ical", "ico", "ics", "idml", "indd", "iwb", "j2k", "jar", "jp2", "jpe", "jpeg", "jpf",
      "jpg", "jpg2", "jpm", "jpx", "js", "json", "kdb", "key", "kml", "kmz", "lha", "log", "ly",
      "lzh", "m3u", "m4a", "m4u", "m4v", "mid", "midi", "mif", "mj2", "mjp2", "mm", "mov",
      "movie", "mp2", "mp3", "mp4", "mpe", "mpeg", "mpg", "mpga", "msg", "mvdx", "oda", "odc",
      "odf", "odg", "odi", "odm", "odp", "ods", "odt", "ogg", "ogv", "otc", "otf", "otg", "oth",
      "oti", "otp", "ots", "ott", "p10", "p12", "p7a", "p7c", "p7m", "p7r", "p7s", "pdf", "pem",
      "pgp", "php", "php3", "php4", "phps", "phtml", "png", "pps", "ppsx", "ppt", "pptx", "ps",
      "psd", "pub", "qt", "ra", "ram", "rar", "rm", "rpm", "rsa", "rtf", "rtx", "rv", "sea",
      "shtml", "sit", "smi", "smil", "so", "srt", "sst", "svg", "swf", "tar", "text", "tgz",
      "tif", "tiff", "txt", "vcf", "vlc", "vtt", "wav", "wbxml", "webm", "wma", "wmlc", "wmv",
      "word", "xht", "xhtml", "xl", "xls", "xlsm", "xlsx", "xmind", "xml", "xsl", "xspf", "z",
      "zip", "zsh"};
  return list;
}

// The gate for work in a sphere. A forced actor only needs the sphere to exist; others go through
// spheres::of_member, and API callers also need the box to be enabled. Some callers drop the
// result and use it for its refusals alone.
const Sphere& sphere_for(const State& state, const Actor& actor, const std::string& external_id) {
  if (actor.force) {
    const Sphere* sphere = state.find_sphere(external_id);
    if (sphere == nullptr) throw PlatformError(Refusal::NotFound, "error-sphere-not-found");
    return *sphere;
  }
  const Sphere& sphere = spheres::of_member(state, external_id, actor.login);
  if (actor.api && !sphere.box_enabled) throw PlatformError(Refusal::Conflict, "error-box-disabled");
  return sphere;
}

// An unrestricted resource is visible to whoever passed sphere_for. A restricted one is visible to
// its owner, to an ADMIN and to the logins in allowed. Only the resource's own flag is looked at,
// not that of the folders above it.
bool can_see(const Sphere& sphere, const Resource& resource, const std::string& login) {
  if (!resource.is_restricted || resource.owner == login) return true;
  if (spheres::has_role(sphere, login, "ADMIN")) return true;
  return std::find(resource.allowed.begin(), resource.allowed.end(), login) !=
         resource.allowed.end();
}

// A PUBLISHER may change resources of others but gets no extra sight from can_see, so change
// refuses a publisher on a restricted resource unless they own it or are listed.
bool may_change(const Sphere& sphere, const Resource& resource, const std::string& login) {
  return resource.owner == login || spheres::has_role(sphere, login, "ADMIN") ||
         spheres::has_role(sphere, login, "PUBLISHER");
}

// Being noreturn lets callers use the checked value right after the test, and lets a function end
// in a refusal without a return.
[[noreturn]] void refuse(const char* message) { throw PlatformError(Refusal::Conflict, message); }

Resource& existing(State& state, Id id) {
  Resource* resource = state.find_resource(id);
  if (resource == nullptr) throw PlatformError(Refusal::NotFound, "error-resource-not-found");
  return *resource;
}

const Resource& existing(const State& state, Id id) {
  const Resource* resource = state.find_resource(id);
  if (resource == nullptr) throw PlatformError(Refusal::NotFound, "error-resource-not-found");
  return *resource;
}

// A folder that may receive items: live, of the same sphere, visible and (unless forced)
// not locked.
void check_destination(const State& state, const Actor& actor, const Sphere& sphere, Id parent) {
  // The top level has no folder to check and accepts items as it is.
  if (parent == 0) return;
  const Resource* folder = state.find_resource(parent);
  if (folder == nullptr || folder->sphere != sphere.external_id ||
      folder->type != static_cast<int>(ResourceType::BoxDir) || !state.is_live(*folder)) {
    refuse("error-invalid-parent");
  }
  if (actor.force) return;
  if (!can_see(sphere, *folder, actor.login)) refuse("error-resource-restricted");
  if (state.is_locked_here(*folder)) refuse("error-resource-locked");
}

const Cloudfile& cloudfile_of(const State& state, const std::string& sphere, Id cloudfile_id) {
  auto it = state.cloudfiles.find(cloudfile_id);
  // A cloudfile of another sphere is reported exactly like a missing one, so content cannot be
  // attached across spheres.
  if (it == state.cloudfiles.end() || it->second.sphere != sphere) {
    refuse("error-cloudfile-not-found");
  }
  return it->second;
}

void check_name(const std::string& name, const std::string& ext) {
  if (!valid_name(name)) refuse("error-invalid-name");
  if (!ext.empty() && (ext.find('/') != std::string::npos || ext.find('\0') != std::string::npos)) {
    refuse("error-invalid-name");
  }
  // Counts bytes, with one for the dot even when there is no extension. With "pdf" the name may
  // have 251 bytes (251 + 3 + 1 = 255); with no extension it may have 254, one less than
  // valid_name allows.
  if (name.size() + ext.size() + 1 > 255) refuse("error-invalid-name");
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Paths and folder flags are carried down the walk instead of being recomputed per item.
void collect_live(const State& state, const std::string& external_id, Id parent,
                  const std::string& prefix, ParentFlags flags, json& items) {
  for (Id id : state.children(external_id, parent)) {
    const Resource* resource = state.find_resource(id);
    // Skipping a deleted folder also skips what lies below it, although those items do not carry
    // the deleted flag themselves.
    if (resource == nullptr || resource->is_deleted) continue;
    const std::string path = prefix + "/" + resource->full_name();
    items.push_back(item_json(state, *resource, path, flags));
    if (resource->type == static_cast<int>(ResourceType::BoxDir)) {
      // Only live folders are entered, so the deleted flag passed down is false, while a lock,
      // once met, stays set for the whole branch. With a locked folder "a" holding "b.txt", the
      // item "/a/b.txt" is built with the locked flag.
      collect_live(state, external_id, id, path, {flags.locked || resource->is_locked, false}, items);
    }
  }
}

// Folders count as well as their contents: a live folder with two live files gives 3, and the same
// folder deleted gives 0.
std::size_t count_live(const State& state, const std::string& external_id, Id parent) {
  std::size_t count = 0;
  for (Id id : state.children(external_id, parent)) {
    const Resource* resource = state.find_resource(id);
    if (resource == nullptr || resource->is_deleted) continue;
    ++count;
    if (resource->type == static_cast<int>(ResourceType::BoxDir)) count += count_live(state, external_id, id);
  }
  return count;
}

json children_answer(json items) {
  json out = json::object();
  out["children"] = std::move(items);
  return out;
}

}  // namespace

bool allowed_extension(const std::string& ext) { return extension_list().count(lower(ext)) != 0; }

bool valid_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // A slash would break the paths that tree builds and resolve splits.
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Cuts at the last dot, so "archive.tar.gz" becomes "archive.tar" and "gz". A leading or trailing
// dot does not count: ".profile" and "notes." stay whole with an empty extension. Folder names are
// not cut, so "v1.2" remains one name.
std::pair<std::string, std::string> split_name(const std::string& full_name, int type) {
  if (type == static_cast<int>(ResourceType::BoxDir)) return {full_name, ""};
  const auto dot = full_name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == full_name.size()) return {full_name, ""};
  return {full_name.substr(0, dot), full_name.substr(dot + 1)};
}

// Lists the top level only. Items the actor cannot see are left out silently, not refused, and the
// parent flags are empty because nothing lies above these items.
json list(const State& state, const Actor& actor, const std::string& external_id,
          const std::string& public_url) {
  const Sphere& sphere = sphere_for(state, actor, external_id);
  json items = json::array();
  ListingCache cache;
  for (Id id : state.children(external_id, 0)) {
    const Resource* resource = state.find_resource(id);
    if (resource == nullptr || resource->is_deleted) continue;
    if (!actor.force && !can_see(sphere, *resource, actor.login)) continue;
    items.push_back(resource_json(state, *resource, public_url, ParentFlags{}, &cache));
  }
  return children_answer(std::move(items));
}

json children(const State& state, const Actor& actor, Id folder_id, const std::string& public_url) {
  const Resource& folder = existing(state, folder_id);
  const Sphere& sphere = sphere_for(state, actor, folder.sphere);
  if (folder.type != static_cast<int>(ResourceType::BoxDir)) refuse("error-not-a-folder");
  // These flags describe the folders above this one. A folder inside a deleted folder is refused
  // too, even if its own flag is clear.
  ParentFlags flags = state.parent_flags(folder);
  if (folder.is_deleted || flags.deleted) refuse("error-resource-deleted");
  if (!actor.force && !can_see(sphere, folder, actor.login)) refuse("error-resource-restricted");
  // For the items listed below, this folder is itself a parent, so its own lock has to be added to
  // what it inherits.
  flags.locked = flags.locked || folder.is_locked;
  json items = json::array();
  ListingCache cache;
  for (Id id : state.children(folder.sphere, folder.id)) {
    const Resource* resource = state.find_resource(id);
    if (resource == nullptr || resource->is_deleted) continue;
    if (!actor.force && !can_see(sphere, *resource, actor.login)) continue;
    items.push_back(resource_json(state, *resource, public_url, flags, &cache));
  }
  return children_answer(std::move(items));
}

const Resource& get(const State& state, const Actor& actor, Id id) {
  const Resource& resource = existing(state, id);
  // Called for its refusals; the sphere itself is not needed.
  sphere_for(state, actor, resource.sphere);
  return resource;
}

Resource& create(State& state, const Actor& actor, const std::string& external_id,
                 const NewResource& request, std::int64_t now, Effects& effects) {
  const Sphere& sphere = sphere_for(state, actor, external_id);
  // API callers are limited to types up to 3, whatever else is_valid_type accepts.
  if (!is_valid_type(request.type) || (actor.api && request.type > 3)) refuse("error-invalid-type");
  const bool folder = request.type == static_cast<int>(ResourceType::BoxDir);
  // An extension sent for a folder is dropped, not refused.
  const std::string ext = folder ? "" : request.ext;
  check_name(request.name, ext);
  check_destination(state, actor, sphere, request.parent_id);

  const Cloudfile* content = nullptr;
  if (holds_content(request.type)) {
    // The extension list binds API callers only; for others check_name is the only test of the
    // extension.
    if (actor.api && !allowed_extension(ext)) refuse("error-unallowed-extension");
    if (request.cloudfile_id == 0) {
      throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "cloudfile_id");
    }
    content = &cloudfile_of(state, external_id, request.cloudfile_id);
  }
  Resource resource;
  resource.name = request.name;
  resource.ext = ext;
  // Uniqueness is judged on the full name among live siblings, so a deleted item does not block
  // its old name. It is tested before an id is taken, so a refusal uses none up.
  if (state.live_child_named(external_id, request.parent_id, resource.full_name()) != nullptr) {
    refuse("error-name-already-exists");
  }
  resource.id = state.next_resource_id++;
  resource.sphere = external_id;
  resource.parent_id = request.parent_id;
  resource.type = request.type;
  if (content != nullptr) {
    // The size is copied from the cloudfile, so whoever switches cloudfile_id later must update it
    // too. No version is set here; add_version sets the first one.
    resource.cloudfile_id = content->id;
    resource.size = content->size;
  }
  if (request.type == static_cast<int>(ResourceType::BoxExternalLink) ||
      request.type == static_cast<int>(ResourceType::BoxInternalLink)) {
    resource.link_url = request.link_url;
  }
  resource.owner = actor.login;
  resource.created_at = now;
  resource.updated_at = now;
  Resource& stored = state.insert(std::move(resource));
  effects.messages.push_back(resource_message("addBoxResource", stored, actor.login));
  return stored;
}

// Handles deletion, restoring and ordinary updates in one call. Deletion is settled first and
// ignores the other fields; the rest is worked out as a set of differences, checked as a whole,
// and only then written.
Resource& change(State& state, const Actor& actor, Id id, const ResourceChange& request,
                 std::int64_t now, Effects& effects) {
  Resource& resource = existing(state, id);
  const Sphere& sphere = sphere_for(state, actor, resource.sphere);
  if (!actor.force && !can_see(sphere, resource, actor.login)) refuse("error-resource-restricted");

  if (request.is_deleted.value_or(false)) {
    if (resource.is_deleted) return resource;  // deleting twice changes nothing
    if (!actor.force) {
      if (state.is_locked_here(resource)) refuse("error-resource-locked");
      if (!may_change(sphere, resource, actor.login)) refuse("error-not-allowed");
    }
    // Only this item is marked. Contents of a folder become unreachable through it and return when
    // the folder is restored, except those deleted on their own.
    resource.is_deleted = true;
    resource.updated_at = now;
    effects.messages.push_back(resource_message("deleteBoxResource", resource, actor.login));
    return resource;
  }

  // Sending false for a resource that is not deleted is no restore; the request then counts as an
  // ordinary update.
  const bool restoring = request.is_deleted.has_value() && resource.is_deleted;
  if (resource.is_deleted && !restoring) refuse("error-resource-deleted");
  // An item below a deleted folder cannot be changed, restored or moved out; the folder has to be
  // restored first.
  if (state.parent_flags(resource).deleted) refuse("error-resource-deleted");

  // Absent fields take the current value, so they compare as equal below and trigger nothing.
  const Id target = request.parent_id.value_or(resource.parent_id);
  const bool folder = resource.type == static_cast<int>(ResourceType::BoxDir);
  const std::string name = request.name.value_or(resource.name);
  const std::string ext = folder ? "" : request.ext.value_or(resource.ext);
  const bool moving = target != resource.parent_id;
  const bool renaming = name != resource.name || ext != resource.ext;
  const bool new_content = request.cloudfile_id.has_value() && *request.cloudfile_id != resource.cloudfile_id;
  // A request that changes nothing succeeds before the lock and permission tests, with no new
  // timestamp and no message.
  if (!restoring && !moving && !renaming && !new_content) return resource;

  if (!actor.force) {
    if (state.is_locked_here(resource)) refuse("error-resource-locked");
    if (!may_change(sphere, resource, actor.login)) refuse("error-not-allowed");
  }
  if (renaming) check_name(name, ext);
  // A restore puts the item back into its folder, so that folder must qualify as a destination
  // even when the parent stays the same.
  if (moving || restoring) {
    check_destination(state, actor, sphere, target);
    // Prevents a cycle. If folder 5 contains folder 9, moving 5 into 9 would cut both off from the
    // top level, and no walk from there would reach them. The dereference is sound because
    // check_destination has refused an unknown target.
    if (target != 0 && state.is_within(*state.find_resource(target), resource.id)) {
      refuse("error-invalid-parent");
    }
  }
  if (moving || renaming || restoring) {
    const std::string full_name = ext.empty() ? name : name + "." + ext;
    // The resource's own id is passed so that it does not clash with itself: changing name "a.b"
    // without extension to name "a" with extension "b" keeps the full name "a.b". A restore needs
    // the test because another item may have taken the name meanwhile.
    if (state.live_child_named(resource.sphere, target, full_name, resource.id) != nullptr) {
      refuse("error-name-already-exists");
    }
  }
  const Cloudfile* content = nullptr;
  if (new_content) {
    if (!holds_content(resource.type)) {
      throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "cloudfile_id");
    }
    content = &cloudfile_of(state, resource.sphere, *request.cloudfile_id);
  }

  // Writes begin here, after the last refusal.
  if (restoring) resource.is_deleted = false;
  // Goes through State instead of setting parent_id directly, since State also answers which
  // children a parent has.
  if (moving) state.reparent(resource, target);
  resource.name = name;
  resource.ext = ext;
  if (content != nullptr) {
    resource.cloudfile_id = content->id;
    resource.size = content->size;
    // Content replaced on a versioned resource becomes a new version: 1.3 turns into 1.4 with a
    // fresh id. A resource without a version stays without one.
    if (resource.version) {
      Version next = *resource.version;
      next.id = state.next_version_id++;
      next.minor += 1;
      next.cloudfile_id = content->id;
      next.size = content->size;
      next.created_at = now;
      next.author = actor.login;
      resource.version = next;
    }
  }
  resource.updated_at = now;
  // One message covers the whole request, a restore included, however many fields changed.
  effects.messages.push_back(resource_message("updateBoxResource", resource, actor.login));
  return resource;
}

void check_upload(const State& state, const Actor& actor, const std::string& external_id,
                  std::optional<Id> parent) {
  const Sphere& sphere = sphere_for(state, actor, external_id);
  // No parent and parent 0 both mean the top level and need no folder.
  if (parent && *parent != 0) {
    const Resource* folder = state.find_resource(*parent);
    if (folder == nullptr || folder->sphere != sphere.external_id ||
        folder->type != static_cast<int>(ResourceType::BoxDir) || !state.is_live(*folder)) {
      refuse("error-invalid-parent");
    }
  }
}

// Decides whether new content may be added as a version. Force lifts only the visibility and lock
// tests; type, deletion and version conflict apply to forced actors as well.
void check_version(const State& state, const Actor& actor, Id id,
                   std::optional<ExpectedVersion> expected) {
  const Resource& resource = existing(state, id);
  const Sphere& sphere = sphere_for(state, actor, resource.sphere);
  if (!actor.force && !can_see(sphere, resource, actor.login)) refuse("error-resource-restricted");
  if (!holds_content(resource.type)) refuse("error-invalid-type");
  if (!state.is_live(resource)) refuse("error-resource-deleted");
  if (!actor.force && state.is_locked_here(resource)) refuse("error-resource-locked");
  // Guards against overwriting someone else's upload: if the resource is at 1.4 and the caller
  // still expects 1.3, the call is refused. Without an expectation, or before the first version
  // exists, there is nothing to compare.
  if (expected && resource.version &&
      (expected->major != resource.version->major || expected->minor != resource.version->minor)) {
    refuse("error-version-conflict");
  }
}

Version add_version(State& state, const Actor& actor, Id id,
                    std::optional<ExpectedVersion> expected, Id cloudfile_id, std::int64_t now,
                    Effects& effects) {
  // Repeated here because replace_content calls without checking first.
  check_version(state, actor, id, expected);
  Resource& resource = existing(state, id);
  const Cloudfile& content = cloudfile_of(state, resource.sphere, cloudfile_id);
  Version next;
  next.id = state.next_version_id++;
  // Only the minor number advances, so 2.0 is followed by 2.1. A first version keeps the default
  // numbers of Version.
  if (resource.version) {
    next.major = resource.version->major;
    next.minor = resource.version->minor + 1;
  }
  next.cloudfile_id = content.id;
  next.size = content.size;
  next.created_at = now;
  next.author = actor.login;
  resource.version = next;
  // The resource mirrors the id and size of its current version, and the three must change
  // together.
  resource.cloudfile_id = content.id;
  resource.size = content.size;
  resource.updated_at = now;
  effects.messages.push_back(resource_message("updateBoxResource", resource, actor.login));
  return next;
}

Resource& set_lock(State& state, const Actor& actor, Id id, bool locked, std::int64_t now,
                   Effects& effects) {
  Resource& resource = existing(state, id);
  sphere_for(state, actor, resource.sphere);
  // Setting the state it already has is a success without timestamp or message, so repeated calls
  // do not notify anyone.
  if (resource.is_locked == locked) return resource;
  resource.is_locked = locked;
  resource.updated_at = now;
  effects.messages.push_back(resource_message("updateBoxResource", resource, actor.login));
  return resource;
}

Resource& set_restriction(State& state, const Actor& actor, Id id, bool restricted,
                          const std::vector<std::string>& allowed, std::int64_t now,
                          Effects& effects) {
  Resource& resource = existing(state, id);
  sphere_for(state, actor, resource.sphere);
  // The lists are compared in order, so the same logins in another order count as a change. The
  // list is stored even when restricted is false, where can_see does not consult it.
  if (resource.is_restricted == restricted && resource.allowed == allowed) return resource;
  resource.is_restricted = restricted;
  resource.allowed = allowed;
  resource.updated_at = now;
  effects.messages.push_back(resource_message("updateBoxResource", resource, actor.login));
  return resource;
}

// Swaps the content without a version expectation. A versioned resource gets a new version even if
// the cloudfile is the same one; an unversioned one goes through change, which does nothing in
// that case.
Resource& replace_content(State& state, const Actor& actor, Id id, Id cloudfile_id,
                          std::int64_t now, Effects& effects) {
  Resource& resource = existing(state, id);
  if (resource.version) {
    add_version(state, actor, id, std::nullopt, cloudfile_id, now, effects);
    return resource;
  }
  ResourceChange request;
  request.cloudfile_id = cloudfile_id;
  return change(state, actor, id, request, now, effects);
}

// Takes no actor, so restricted items are included; only deleted ones and what lies below them are
// left out.
json tree(const State& state, const std::string& external_id) {
  if (state.find_sphere(external_id) == nullptr) {
    throw PlatformError(Refusal::NotFound, "error-sphere-not-found");
  }
  json items = json::array();
  collect_live(state, external_id, 0, "", ParentFlags{}, items);
  // Sorts by bytes of the path, so a folder's contents need not follow it directly: "/a.txt" comes
  // before "/a/b" because '.' sorts below '/'. The comparison needs a string under "path" in each
  // item.
  std::sort(items.begin(), items.end(), [](const json& a, const json& b) {
    return a.at("path").get_ref<const std::string&>() < b.at("path").get_ref<const std::string&>();
  });
  json out = json::object();
  out["external_id"] = external_id;
  out["items"] = std::move(items);
  return out;
}

std::size_t live_count(const State& state, const std::string& external_id) {
  if (state.find_sphere(external_id) == nullptr) {
    throw PlatformError(Refusal::NotFound, "error-sphere-not-found");
  }
  return count_live(state, external_id, 0);
}

// Walks a path from the top level, one live name at a time, and returns null as soon as a
// component is not found. Empty components are skipped, so "/a//b/" finds the same item as "a/b".
// An empty path or "/" also gives null, as the top level has no Resource.
const Resource* resolve(const State& state, const std::string& external_id,
                        const std::string& path) {
  Id parent = 0;
  const Resource* found = nullptr;
  std::size_t start = 0;
  // For "a/b" start goes 0, 2, 4 and the loop ends past size 3. When start equals the size, substr
  // yields an empty component, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    found = state.live_child_named(external_id, parent, component);
    if (found == nullptr) return nullptr;
    parent = found->id;
  }
  return found;
}

}  // namespace tessary::sim::box
