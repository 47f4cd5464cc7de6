#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessary::sync {

// A JSON value the platform sent that the engine keeps and writes back unchanged but does not
// change itself. It is immutable and shared between copies. It is held as its compact text
// alone, which saving a tree writes as it is; the value is built from the text the first time
// it is asked for (most are never asked: a tree of 100k items held a parsed object per item).
class KeptJson {
 public:
  KeptJson() = default;
  KeptJson(std::nullptr_t) {}  // absent
  explicit KeptJson(nlohmann::json value);

  bool has_value() const noexcept { return data_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // null when absent. Parsed at the first call, then kept.
  const nlohmann::json& value() const;
  // compact JSON text; "null" when absent.
  const std::string& text() const noexcept;
  // the member `key` of an object value as text; "" when absent or not text.
  std::string_view stringMember(std::string_view key) const noexcept;

  friend bool operator==(const KeptJson& a, const KeptJson& b);

 private:
  friend class KeptJsonPool;
  struct Data {
    std::string text;
    mutable std::once_flag parsed;
    mutable nlohmann::json value;
  };
  // `text` must be the compact form of a value (as dump writes it).
  static KeptJson ofCompactText(std::string text);
  std::shared_ptr<const Data> data_;
};

// Shares equal values while many records are read at once (every node of a box carries the
// same sphere, and owners repeat), so a tree of 100k nodes holds a handful of copies.
class KeptJsonPool {
 public:
  KeptJson keep(nlohmann::json value);
  // A value given as the JSON text a reader found (valid JSON, though perhaps not compact or
  // in the value's own order): a text seen before is found without building the value again.
  KeptJson keepText(std::string_view text);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  // Keyed by the compact text, which the kept value holds anyway.
  std::unordered_map<std::string_view, KeptJson> known_;
  std::unordered_map<std::string, KeptJson, TextHash, std::equal_to<>> read_;
};

// Shares the values that repeat across items received one at a time (each created or changed
// item comes back with its box's sphere and its owner): without it, every item of a flood of
// uploads held its own copies of both, kilobytes per item. Safe from any thread. Bounded: past
// `limit` distinct values it starts again, so unusual values never pile up.
class SharedKeptJson {
 public:
  explicit SharedKeptJson(std::size_t limit = 256) : limit_(limit) {}
  // An equal value seen before, else `value` itself, remembered.
  KeptJson share(const KeptJson& value);

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::unordered_map<std::string, KeptJson> byText_;
};

}  // namespace tessary::sync
