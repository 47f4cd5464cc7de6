/*
 * Looks up accounts, spheres and resources and maintains the tree of resources. Each resource
 * stores its parent_id, and two indexes mirror that link downwards: one by sphere for the top
 * level, one by folder id below it. insert, reparent and reindex keep the indexes in step with
 * parent_id, so a parent must not be changed by hand. Locks, deletion and paths are worked out on
 * demand by walking up the parents.
 */
#include "state.hpp"

namespace tessary::sim {

namespace {
// children returns a reference, so the empty answer needs an object that outlives the call.
const std::set<Id> no_children;
}

// The pointer leads into the map and is null for an unknown login.
Account* State::find_account(const std::string& login) {
  auto it = accounts.find(login);
  return it == accounts.end() ? nullptr : &it->second;
}

const Account* State::find_account(const std::string& login) const {
  auto it = accounts.find(login);
  return it == accounts.end() ? nullptr : &it->second;
}

const Account* State::find_account_by_email(const std::string& email) const {
  // Without this, an empty search would match an account that has no email.
  if (email.empty()) return nullptr;
  for (const auto& [login, account] : accounts) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

Sphere* State::find_sphere(const std::string& external_id) {
  auto it = spheres.find(external_id);
  return it == spheres.end() ? nullptr : &it->second;
}

const Sphere* State::find_sphere(const std::string& external_id) const {
  auto it = spheres.find(external_id);
  return it == spheres.end() ? nullptr : &it->second;
}

Resource* State::find_resource(Id id) {
  auto it = resources.find(id);
  return it == resources.end() ? nullptr : &it->second;
}

const Resource* State::find_resource(Id id) const {
  auto it = resources.find(id);
  return it == resources.end() ? nullptr : &it->second;
}

// Parent 0 means the top level of the sphere; for a folder the id alone decides and sphere is
// ignored. Looking up does not create index entries.
const std::set<Id>& State::children(const std::string& sphere, Id parent) const {
  if (parent == 0) {
    auto it = top_children_.find(sphere);
    return it == top_children_.end() ? no_children : it->second;
  }
  auto it = folder_children_.find(parent);
  return it == folder_children_.end() ? no_children : it->second;
}

// Unlike children, creates the set when it is missing, so it is meant for writing.
std::set<Id>& State::children_slot(const std::string& sphere, Id parent) {
  return parent == 0 ? top_children_[sphere] : folder_children_[parent];
}

Resource& State::insert(Resource resource) {
  // The id is copied and the index updated first, because the resource is moved from below.
  const Id id = resource.id;
  children_slot(resource.sphere, resource.parent_id).insert(id);
  auto [it, added] = resources.insert_or_assign(id, std::move(resource));
  (void)added;
  return it->second;
}

void State::reparent(Resource& resource, Id new_parent) {
  // Must run before parent_id changes, since the old parent is what finds the set to erase from.
  children_slot(resource.sphere, resource.parent_id).erase(resource.id);
  resource.parent_id = new_parent;
  children_slot(resource.sphere, new_parent).insert(resource.id);
}

void State::reindex() {
  folder_children_.clear();
  top_children_.clear();
  for (const auto& [id, resource] : resources) {
    children_slot(resource.sphere, resource.parent_id).insert(id);
  }
}

// Covers the ancestors only, not the resource itself; is_live and is_locked_here add its own flag.
ParentFlags State::parent_flags(const Resource& resource) const {
  ParentFlags flags;
  Id parent = resource.parent_id;
  // Bounded by the depth of the tree; a broken chain (unknown parent) just ends the walk.
  while (parent != 0) {
    const Resource* folder = find_resource(parent);
    if (folder == nullptr) break;
    flags.locked = flags.locked || folder->is_locked;
    flags.deleted = flags.deleted || folder->is_deleted;
    parent = folder->parent_id;
  }
  return flags;
}

// Deleting a folder thus hides everything beneath it without marking each descendant.
bool State::is_live(const Resource& resource) const {
  return !resource.is_deleted && !parent_flags(resource).deleted;
}

bool State::is_locked_here(const Resource& resource) const {
  return resource.is_locked || parent_flags(resource).locked;
}

// A resource counts as within itself. Reaching the top level or an unknown parent answers false.
bool State::is_within(const Resource& resource, Id ancestor) const {
  const Resource* current = &resource;
  while (current != nullptr) {
    if (current->id == ancestor) return true;
    if (current->parent_id == 0) return false;
    current = find_resource(current->parent_id);
  }
  return false;
}

std::string State::path_of(const Resource& resource) const {
  std::vector<const Resource*> chain{&resource};
  Id parent = resource.parent_id;
  while (parent != 0) {
    const Resource* folder = find_resource(parent);
    if (folder == nullptr) break;
    chain.push_back(folder);
    parent = folder->parent_id;
  }
  std::string path;
  // The chain was gathered from the resource upwards, so it is read backwards: c, b, a gives
  // /a/b/c.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += "/";
    path += (*it)->full_name();
  }
  return path;
}

// Looks at direct children and their own deleted flag, not at deleted ancestors. except leaves one
// id out, so a resource need not clash with its own name.
const Resource* State::live_child_named(const std::string& sphere, Id parent,
                                        const std::string& full_name, Id except) const {
  for (Id id : children(sphere, parent)) {
    const Resource* child = find_resource(id);
    if (child == nullptr || child->id == except || child->is_deleted) continue;
    if (child->full_name() == full_name) return child;
  }
  return nullptr;
}

}  // namespace tessary::sim
