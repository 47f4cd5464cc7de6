/*
 * Keeps JSON values as shared compact text and parses them on demand. Copies point at one block,
 * so a parse made through one serves the others. The two pools use that text as the identity of a
 * value, handing back the block already held for an equal one.
 */
#include "core/sync/model/kept_json.hpp"

namespace tessary::sync {

namespace {
const nlohmann::json& nullJson() {
  static const nlohmann::json value;
  return value;
}
const std::string& nullText() {
  static const std::string text = "null";
  return text;
}
std::string compactText(const nlohmann::json& value) {
  // No indentation and non-ASCII left unescaped; invalid UTF-8 is replaced, where the library's
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

KeptJson::KeptJson(nlohmann::json value) : KeptJson(ofCompactText(compactText(value))) {}

KeptJson KeptJson::ofCompactText(std::string text) {
  auto data = std::make_shared<Data>();
  data->text = std::move(text);
  KeptJson kept;
  kept.data_ = std::move(data);
  return kept;
}

const nlohmann::json& KeptJson::value() const {
  if (!data_) return nullJson();
  // Copies on several threads may ask at once: one parses while the others wait. A parse that
  // throws leaves the flag unset, so the next call tries again.
  std::call_once(data_->parsed, [this] { data_->value = nlohmann::json::parse(data_->text); });
  return data_->value;
}

const std::string& KeptJson::text() const noexcept { return data_ ? data_->text : nullText(); }

// The view points into the shared parsed value, so it lasts only while some copy of this KeptJson
// does.
std::string_view KeptJson::stringMember(std::string_view key) const noexcept {
  if (!data_) return {};
  try {
    const nlohmann::json& parsed = value();
    if (!parsed.is_object()) return {};
    auto found = parsed.find(key);
    if (found == parsed.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
  } catch (const std::exception&) {
    return {};  // the text is always our own dump; never reached
  }
}

bool operator==(const KeptJson& a, const KeptJson& b) {
  if (a.data_ == b.data_) return true;
  if (!a.data_ || !b.data_) return false;
  return a.data_->text == b.data_->text;
}

KeptJson KeptJsonPool::keep(nlohmann::json value) {
  std::string text = compactText(value);
  if (auto found = known_.find(text); found != known_.end()) return found->second;
  KeptJson kept = KeptJson::ofCompactText(std::move(text));
  known_.emplace(kept.text(), kept);  // the key views the kept text, which lives as long
  return kept;
}

// Texts differing only in blanks or member order get separate entries in `read_` but share one
// value through keep().
KeptJson KeptJsonPool::keepText(std::string_view text) {
  if (auto found = read_.find(text); found != read_.end()) return found->second;
  KeptJson kept = keep(nlohmann::json::parse(text.begin(), text.end()));
  read_.emplace(text, kept);
  return kept;
}

KeptJson SharedKeptJson::share(const KeptJson& value) {
  if (!value) return value;
  std::lock_guard lock(mutex_);
  if (auto found = byText_.find(value.text()); found != byText_.end()) return found->second;
  // Values already handed out survive the clearing, since their holders share ownership. With a
  // limit of 256, the 257th distinct value leaves just itself in the map.
  if (byText_.size() >= limit_) byText_.clear();
  byText_.emplace(value.text(), value);
  return value;
}

}  // namespace tessary::sync
