#pragma once
// Stored contents: registering bytes as a cloudfile of a sphere.
#include "content_store.hpp"
#include "state.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tessary::sim::cloudfiles {

// Commits a finished upload under a new cloudfile id of `sphere`.
const Cloudfile& commit_upload(State& state, const ContentStore& store, ContentStore::Upload& upload,
                               const std::string& sphere, const std::string& owner,
                               const std::string& name, std::int64_t now);
// Stores the bytes a seed or admin item describes: `content` (text), `content_base64`, or
// `generate` {size, seed}; none gives an empty content.
const Cloudfile& add_described(State& state, const ContentStore& store, const nlohmann::json& item,
                               const std::string& sphere, const std::string& owner,
                               const std::string& name, std::int64_t now);
nlohmann::json upload_answer(const Cloudfile& cloudfile, const std::string& public_url);

}  // namespace tessary::sim::cloudfiles
