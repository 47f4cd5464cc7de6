#pragma once
#include <string>
#include <vector>

namespace tessary::sync {

// Makes everything written so far under the given folders durable: one syncfs(2) per file
// system they live on (a box folder may be a mount of its own). Missing folders and empty
// entries are skipped; a failing syncfs throws fs::OsError (nothing may then be recorded).
void syncFileSystems(const std::vector<std::string>& folders);

}  // namespace tessary::sync
