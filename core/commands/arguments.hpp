#pragma once
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/failure.hpp"

namespace tessary::commands {

// A call's arguments that cannot be decoded. The message is the whole text the call rejects
// with: "invalid args `key` for command `read_env_variable`: <problem>".
class InvalidArguments : public Failure {
 public:
  InvalidArguments(const std::string& command, const std::string& argument, const std::string& problem);
};

namespace decoding {

// Thrown by decoders; Arguments turns it into InvalidArguments naming the argument.
struct Problem {
  std::string text;
};

// "integer `1`", "string \"a\"", "sequence", "map", "null": how a received value is named.
std::string describe(const nlohmann::json& value);

[[noreturn]] void wrong_type(const nlohmann::json& value, std::string_view expected);
[[noreturn]] void wrong_value(const nlohmann::json& value, std::string_view expected);

template <class T>
struct Decoder;

template <>
struct Decoder<std::string> {
  static std::string decode(const nlohmann::json& value) {
    if (!value.is_string()) wrong_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static bool decode(const nlohmann::json& value) {
    if (!value.is_boolean()) wrong_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Decoder<T> {
  static T decode(const nlohmann::json& value) {
    const std::string expected = "an integer from " + std::to_string(std::numeric_limits<T>::min()) +
                                 " to " + std::to_string(std::numeric_limits<T>::max());
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        wrong_value(value, expected);
      }
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (number < 0) wrong_value(value, expected);
        if (static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) wrong_value(value, expected);
      } else {
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
          wrong_value(value, expected);
        }
      }
      return static_cast<T>(number);
    }
    wrong_type(value, "an integer");
  }
};

template <>
struct Decoder<double> {
  static double decode(const nlohmann::json& value) {
    if (!value.is_number()) wrong_type(value, "a number");
    return value.get<double>();
  }
};

// Any JSON value, taken as sent.
template <>
struct Decoder<nlohmann::json> {
  static nlohmann::json decode(const nlohmann::json& value) { return value; }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> decode(const nlohmann::json& value) {
    if (!value.is_array()) wrong_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        out.push_back(Decoder<T>::decode(value[i]));
      } catch (Problem& problem) {
        problem.text += " at index " + std::to_string(i);
        throw;
      }
    }
    return out;
  }
};

template <class T>
struct Decoder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const nlohmann::json& value) {
    if (!value.is_object()) wrong_type(value, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, member] : value.items()) {
      try {
        out.insert_or_assign(key, Decoder<T>::decode(member));
      } catch (Problem& problem) {
        problem.text += " at member " + nlohmann::json(key).dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
        throw;
      }
    }
    return out;
  }
};

}  // namespace decoding

// The named arguments of one call, read with their types: args.get<std::string>("key"),
// args.get<std::map<std::string, std::string>>("headers"), args.optional<std::string>("location").
// A body reads every argument before it does anything, so a bad call changes nothing.
class Arguments {
 public:
  // `command` is the name errors quote (the bare name for a plug-in's command). A null value
  // counts as an empty object.
  Arguments(std::string command, nlohmann::json value);

  // The member `name` decoded as T; missing or mistyped -> InvalidArguments.
  template <class T>
  T get(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (member == nullptr) missing(name);
    return decode<T>(name, *member);
  }

  // Like get, but an absent or null member gives nullopt.
  template <class T>
  std::optional<T> optional(std::string_view name) const {
    const nlohmann::json* member = find(name);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return decode<T>(name, *member);
  }

  // Rejects the call for argument `name` with `problem` (checks beyond the JSON type).
  [[noreturn]] void invalid(std::string_view name, std::string_view problem) const;

  const std::string& command() const noexcept { return command_; }
  const nlohmann::json& value() const noexcept { return value_; }

 private:
  // The member, or nullptr when absent. Throws InvalidArguments when the call's value is not
  // an object at all.
  const nlohmann::json* find(std::string_view name) const;
  [[noreturn]] void missing(std::string_view name) const;

  template <class T>
  T decode(std::string_view name, const nlohmann::json& member) const {
    try {
      return decoding::Decoder<T>::decode(member);
    } catch (const decoding::Problem& problem) {
      invalid(name, problem.text);
    }
  }

  std::string command_;
  nlohmann::json value_;
};

}  // namespace tessary::commands
