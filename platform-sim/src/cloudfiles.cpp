/*
 * Turns bytes into cloudfile records: the content store writes them to disk under a fresh id, then
 * the size and hash it reports go into the state together with sphere, owner and name. Both entry
 * points take the id from the same counter and end in add, so a record appears only once its
 * content is in place.
 */
#include "cloudfiles.hpp"

#include "crypto.hpp"
#include "params.hpp"
#include "platform_error.hpp"
#include "views.hpp"

namespace tessary::sim::cloudfiles {

namespace {

const Cloudfile& add(State& state, Id id, const StoredContent& stored, const std::string& sphere,
                     const std::string& owner, const std::string& name, std::int64_t now) {
  Cloudfile cloudfile{id, sphere, name, owner, stored.sha256, stored.size, now};
  // The returned reference points at the entry held in the state, not at the local copy.
  return state.cloudfiles[id] = cloudfile;
}

}  // namespace

const Cloudfile& commit_upload(State& state, const ContentStore& store, ContentStore::Upload& upload,
                               const std::string& sphere, const std::string& owner,
                               const std::string& name, std::int64_t now) {
  // The id is used up before the commit, so a commit that throws leaves a gap in the numbers but
  // no record.
  const Id id = state.next_cloudfile_id++;
  const StoredContent stored = store.commit(upload, id);
  return add(state, id, stored, sphere, owner, name, now);
}

const Cloudfile& add_described(State& state, const ContentStore& store, const nlohmann::json& item,
                               const std::string& sphere, const std::string& owner,
                               const std::string& name, std::int64_t now) {
  std::string bytes;
  // The first form present wins: content, then content_base64, then generate.
  if (auto text = params::text(item, "content")) {
    bytes = *text;
  } else if (auto encoded = params::text(item, "content_base64")) {
    auto decoded = base64_decode(*encoded);
    if (!decoded) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "content_base64");
    bytes = std::move(*decoded);
  } else if (item.is_object() && item.contains("generate")) {
    const auto& generate = item.at("generate");
    const auto size = params::integer(generate, "size");
    // Size 0 is accepted and gives an empty content; a missing or negative size is refused before
    // an id is taken.
    if (!size || *size < 0) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "generate");
    // Without a seed, items of equal size get identical bytes.
    const auto seed = params::integer(generate, "seed").value_or(1);
    const Id id = state.next_cloudfile_id++;
    const StoredContent stored = store.store_generated(id, *size, static_cast<std::uint64_t>(seed));
    return add(state, id, stored, sphere, owner, name, now);
  }
  const Id id = state.next_cloudfile_id++;
  const StoredContent stored = store.store(id, bytes);
  return add(state, id, stored, sphere, owner, name, now);
}

nlohmann::json upload_answer(const Cloudfile& cloudfile, const std::string& public_url) {
  return {{"id", cloudfile.id},
          {"url", content_url(public_url, cloudfile.id)},
          {"name", cloudfile.name},
          {"size", cloudfile.size},
          {"sha256", cloudfile.sha256}};
}

}  // namespace tessary::sim::cloudfiles
