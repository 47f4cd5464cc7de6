#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessary::sync {

// Builds one JSON value from parse events, for readers that take most of a large document
// straight into their own structures and keep only a few small values as JSON.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Whether the value is whole (a scalar, or an object or array closed again).
  bool complete() const noexcept { return complete_; }
  // The value; the builder is then empty again.
  nlohmann::json take();

  bool null() override;
  bool boolean(bool value) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t value, const string_t& text) override;
  bool string(string_t& value) override;
  bool binary(binary_t& value) override;
  bool start_object(std::size_t elements) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t elements) override;
  bool end_array() override;
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override;

 private:
  // Places a value in the object or array being built, or as the whole value.
  nlohmann::json* place(nlohmann::json value);

  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;  // objects and arrays not closed yet, innermost last
  std::string key_;                    // member name of the next value of an open object
  bool complete_ = false;
};

}  // namespace tessary::sync
