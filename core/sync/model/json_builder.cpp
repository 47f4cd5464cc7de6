/*
 * Turns a stream of parse events into one JSON tree. Each value event goes through place(), which
 * stores it in the innermost open container or as the root, and a start event keeps the stored
 * container's address for the events that follow. take() hands the tree over and resets the state.
 */
#include "core/sync/model/json_builder.hpp"

#include <utility>

namespace tessary::sync {

using nlohmann::json;

json JsonBuilder::take() {
  json value = std::move(root_);
  root_ = json();
  // These pointers lead into the tree just moved away.
  open_.clear();
  complete_ = false;
  return value;
}

json* JsonBuilder::place(json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    // A scalar is whole at once; an object or array waits for its closing event.
    complete_ = !root_.is_structured();
    return &root_;
  }
  json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(value));
    // Growing an array may move its elements, but no open pointer leads to them: a nested
    // container is closed before its parent takes another value.
    return &container.back();
  }
  // A name seen twice keeps its last value, as a parsed document does.
  json& member = container[key_];
  member = std::move(value);
  return &member;
}

bool JsonBuilder::null() {
  place(nullptr);
  return true;
}

bool JsonBuilder::boolean(bool value) {
  place(value);
  return true;
}

bool JsonBuilder::number_integer(number_integer_t value) {
  place(value);
  return true;
}

bool JsonBuilder::number_unsigned(number_unsigned_t value) {
  place(value);
  return true;
}

bool JsonBuilder::number_float(number_float_t value, const string_t&) {
  place(value);
  return true;
}

bool JsonBuilder::string(string_t& value) {
  place(std::move(value));
  return true;
}

bool JsonBuilder::binary(binary_t& value) {
  place(json::binary(std::move(value)));
  return true;
}

bool JsonBuilder::start_object(std::size_t) {
  open_.push_back(place(json::object()));
  return true;
}

bool JsonBuilder::key(string_t& name) {
  key_ = std::move(name);
  return true;
}

bool JsonBuilder::end_object() {
  open_.pop_back();
  complete_ = open_.empty();
  return true;
}

bool JsonBuilder::start_array(std::size_t) {
  open_.push_back(place(json::array()));
  return true;
}

bool JsonBuilder::end_array() {
  open_.pop_back();
  complete_ = open_.empty();
  return true;
}

bool JsonBuilder::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  // Returning false stops the parse without an exception.
  return false;
}

}  // namespace tessary::sync
