#include "host/script_call.hpp"

namespace tessary::host {

namespace {

template <typename Json>
std::string literal_of(const Json& value) {
  // ensure_ascii would also do, but keeps every non-ASCII character six bytes long; only the
  // two separators that older engines read as line ends inside a string need escaping.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string script_literal(const nlohmann::json& value) { return literal_of(value); }

std::string script_literal(const nlohmann::ordered_json& value) { return literal_of(value); }

std::string script_call(std::string_view function, std::initializer_list<nlohmann::json> args) {
  std::string out(function);
  out += '(';
  bool first = true;
  for (const auto& arg : args) {
    if (!first) out += ',';
    first = false;
    out += script_literal(arg);
  }
  out += ')';
  return out;
}

}  // namespace tessary::host
