/*
 * Decides whether a user may make a local change, throwing on the first rule broken and returning
 * silently otherwise. checkLocalOperation picks the rules from the operation's type and, for an
 * update, from its changed fields. The helpers then test restriction, locks, extension and
 * ownership in a fixed order, and refuse turns a failed test into the error. Nothing is kept
 * between calls.
 */
#include "core/sync/reconcile/rights_rules.hpp"

#include <algorithm>

#include "core/failure.hpp"
#include "core/sync/reconcile/allowed_extensions.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

namespace {

// Does not return, so callers run straight on to their next check. The exact cause travels in the
// error's data, as the message tells only extensions apart.
[[noreturn]] void refuse(const ResourceNode& node, ForbiddenCause cause) {
  const std::string message =
      cause == ForbiddenCause::UNALLOWED_EXTENSION
          ? "Resource " + std::to_string(node.id) + " has a unallowed extension : " + node.ext
          : "No right to update resource " + std::to_string(node.id);
  throw DomainError(message, {{"resource", toJson(node, false)}, {"cause", forbiddenCauseName(cause)}});
}

// A lock on a parent counts like the item's own; an item marked deleted counts as unlocked.
bool isLocked(const ResourceNode& node) {
  return !node.is_deleted && (node.is_locked || node.hasLockedParents);
}

bool hasAllowedExtension(const ResourceNode& node) {
  return node.isDir() || isAllowedExtension(node.ext);
}

bool hasRole(const RightsSubject& subject, std::string_view role) {
  return std::find(subject.roles.begin(), subject.roles.end(), role) != subject.roles.end();
}

// An empty login never matches: a user we cannot name owns nothing.
bool owns(const RightsSubject& subject, const ResourceNode& node) {
  return !subject.login.empty() && node.ownerLogin() == subject.login;
}

// Lock and extension come before ownership, so neither owning the item nor the ADMIN role gets
// past them.
void mayChange(const ResourceNode& node, const RightsSubject& subject) {
  if (isLocked(node)) refuse(node, ForbiddenCause::LOCKED);
  if (!hasAllowedExtension(node)) refuse(node, ForbiddenCause::UNALLOWED_EXTENSION);
  if (!owns(subject, node) && !hasRole(subject, "ADMIN") && !hasRole(subject, "PUBLISHER"))
    refuse(node, ForbiddenCause::OWNERSHIP);
}

void mayMove(const ResourceNode& node, const RightsSubject& subject, const ResourceTree& internal) {
  if (node.isRestricted) refuse(node, ForbiddenCause::RESTRICTED);
  mayChange(node, subject);
  if (node.parent_id) {
    // A parent that the internal tree does not hold refuses nothing.
    const ResourceNode* folder = internal.find(*node.parent_id);
    if (folder && isLocked(*folder)) refuse(node, ForbiddenCause::LOCKED_DESTINATION);
  }
}

// Anyone may write a new version of a versioned file, unless it is locked.
void mayWrite(const ResourceNode& node, const RightsSubject& subject) {
  if (!node.version) mayChange(node, subject);
  // Tested again because a versioned file skips mayChange, and its lock check with it.
  if (isLocked(node)) refuse(node, ForbiddenCause::LOCKED);
}

// Ownership is not asked for a new item, and a lock is reported as one on the destination.
void mayAdd(const ResourceNode& node) {
  if (isLocked(node)) refuse(node, ForbiddenCause::LOCKED_DESTINATION);
  if (!hasAllowedExtension(node)) refuse(node, ForbiddenCause::UNALLOWED_EXTENSION);
}

}  // namespace

void checkLocalOperation(const Operation& operation, const RightsSubject& subject,
                         const ResourceTree& internal) {
  switch (operation.type) {
    case OperationType::REMOVE:
      if (operation.to) mayChange(*operation.to, subject);
      return;
    case OperationType::ADD:
      if (operation.from) mayAdd(*operation.from);
      return;
    case OperationType::UPDATE:
      if (!operation.from || !operation.diff) return;
      // The order of the diff decides which cause is reported: for a restricted item of another
      // user, Name first gives OWNERSHIP, ParentId first gives RESTRICTED.
      for (auto field : *operation.diff) {
        switch (field) {
          case ResourceField::Name: mayChange(*operation.from, subject); break;
          case ResourceField::ParentId:
            // Checking both states covers the folder the item leaves and the one it enters.
            mayMove(*operation.from, subject, internal);
            if (operation.to) mayMove(*operation.to, subject, internal);
            break;
          case ResourceField::LocalSize: mayWrite(*operation.from, subject); break;
          case ResourceField::Ext: mayChange(*operation.from, subject); break;
          default: break;
        }
      }
      return;
    default: return;
  }
}

}  // namespace tessary::sync
