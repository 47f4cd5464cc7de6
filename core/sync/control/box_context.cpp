/*
 * Stamps a process id made from the external id on the context's log, if any.
 */
#include "core/sync/control/box_context.hpp"

namespace tessary::sync {

platform::CallContext forBox(platform::CallContext context, const std::string& externalId) {
  if (context.log) context.log->processId = platform::make_process_id(externalId);
  return context;
}

}  // namespace tessary::sync
