#pragma once
// Everything the platform knows, with the indexes that keep listings proportional to the
// folder listed (children by parent), never to the whole box.
#include "model.hpp"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary::sim {

struct ParentFlags {
  bool locked = false;
  bool deleted = false;
};

class State {
public:
  Settings settings;
  std::vector<ApplicationClient> clients;
  std::map<std::string, Account> accounts;  // by login
  std::map<Id, Organization> organizations;
  std::map<std::string, Sphere> spheres;  // by external id
  std::unordered_map<Id, Resource> resources;
  std::unordered_map<Id, Cloudfile> cloudfiles;
  std::unordered_map<std::string, AccessToken> access_tokens;         // by SHA-256 of the token
  std::unordered_map<std::string, SecondFactorToken> second_factors;  // by SHA-256 of the token

  Id next_account_id = 1;
  Id next_organization_id = 1;
  Id next_sphere_id = 1;
  Id next_resource_id = 101;
  Id next_cloudfile_id = 5001;
  Id next_version_id = 1;

  Account* find_account(const std::string& login);
  const Account* find_account(const std::string& login) const;
  const Account* find_account_by_email(const std::string& email) const;
  Sphere* find_sphere(const std::string& external_id);
  const Sphere* find_sphere(const std::string& external_id) const;
  Resource* find_resource(Id id);
  const Resource* find_resource(Id id) const;

  // Children of a folder (parent 0: the top of the sphere's box), deleted ones included,
  // in id order.
  const std::set<Id>& children(const std::string& sphere, Id parent) const;
  // Adds a resource and indexes it under its parent.
  Resource& insert(Resource resource);
  // Moves a resource to another parent, keeping the index right.
  void reparent(Resource& resource, Id new_parent);
  // Rebuilds the indexes from `resources` (after a load).
  void reindex();

  ParentFlags parent_flags(const Resource& resource) const;
  // Not deleted and no deleted folder above.
  bool is_live(const Resource& resource) const;
  bool is_locked_here(const Resource& resource) const;  // itself or a folder above
  bool is_within(const Resource& resource, Id ancestor) const;  // ancestor itself counts
  std::string path_of(const Resource& resource) const;  // "/Folder/name.ext"
  // The live item named `full_name` (name with extension) in a folder, if any.
  const Resource* live_child_named(const std::string& sphere, Id parent,
                                   const std::string& full_name, Id except = 0) const;

private:
  std::set<Id>& children_slot(const std::string& sphere, Id parent);
  std::unordered_map<Id, std::set<Id>> folder_children_;
  std::unordered_map<std::string, std::set<Id>> top_children_;
};

}  // namespace tessary::sim
