/*
 * Turns badly formed command arguments into errors that name the command, the argument and the
 * problem. Decoders throw a Problem that knows only the value; Arguments catches it and rethrows
 * it through invalid as InvalidArguments, which builds the final text.
 */
#include "core/commands/arguments.hpp"

namespace tessary::commands {

namespace {

std::string message_of(const std::string& command, const std::string& argument,
                       const std::string& problem) {
  return "invalid args `" + argument + "` for command `" + command + "`: " + problem;
}

}  // namespace

InvalidArguments::InvalidArguments(const std::string& command, const std::string& argument,
                                   const std::string& problem)
    : Failure("InvalidArguments", message_of(command, argument, problem),
              {{"command", command}, {"argument", argument}, {"problem", problem}}) {}

namespace decoding {

std::string describe(const nlohmann::json& value) {
  // Received text may be anything; replace what is not UTF-8 so the message stays printable.
  const auto dump = [&] { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  // Scalars are quoted with their value, containers only by kind, so a large argument does not
  // flood the message. A string brings its own quotes from dump.
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + dump() + "`";
    case nlohmann::json::value_t::string: return "string " + dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "bytes";
    case nlohmann::json::value_t::discarded: return "nothing";
  }
  return "unknown value";
}

// The argument's name is not known here. For get<bool>("enabled") in autostart_set with "yes",
// this gives: invalid type: string "yes", expected a boolean. Arguments then puts "invalid args
// `enabled` for command `autostart_set`: " in front.
void wrong_type(const nlohmann::json& value, std::string_view expected) {
  throw Problem{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

void wrong_value(const nlohmann::json& value, std::string_view expected) {
  throw Problem{"invalid value: " + describe(value) + ", expected " + std::string(expected)};
}

}  // namespace decoding

// With null turned into an empty object, a call without arguments reports a required one as
// missing instead of as a wrong type.
Arguments::Arguments(std::string command, nlohmann::json value)
    : command_(std::move(command)), value_(value.is_null() ? nlohmann::json::object() : std::move(value)) {}

const nlohmann::json* Arguments::find(std::string_view name) const {
  // Checked only when an argument is read, so a command that reads none accepts a value of any
  // kind.
  if (!value_.is_object()) {
    invalid(name, "invalid type: " + decoding::describe(value_) + ", expected a map of named arguments");
  }
  const auto it = value_.find(name);
  // Points into value_, so it is valid only as long as this object. A member that is present but
  // null gives a non-null pointer: optional treats it as absent, get passes it to the decoder.
  return it == value_.end() ? nullptr : &*it;
}

void Arguments::missing(std::string_view name) const {
  invalid(name, "command " + command_ + " missing required key " + std::string(name));
}

void Arguments::invalid(std::string_view name, std::string_view problem) const {
  throw InvalidArguments(command_, std::string(name), std::string(problem));
}

}  // namespace tessary::commands
