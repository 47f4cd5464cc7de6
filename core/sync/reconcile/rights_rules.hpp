#pragma once
#include <string>
#include <vector>

#include "core/sync/model/operation.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// Who makes a local change: the user's roles in the box's sphere and their login.
struct RightsSubject {
  std::vector<std::string> roles;
  std::string login;
};

// Whether the user may make a local change on the platform, given its locks, restrictions,
// owners and accepted extensions. Throws a DomainError {resource, cause} naming the first check
// refused; revert operations need no right. `internal` answers where an item is moved to.
void checkLocalOperation(const Operation& operation, const RightsSubject& subject,
                         const ResourceTree& internal);

}  // namespace tessary::sync
