#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sync/model/json_reader.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// The whole document as the reader's calls see it; every `rawEvery`-th object or array is
// taken whole (its text, parsed by the library) instead of walked.
json readValue(JsonReader& in, int rawEvery, int& containers) {
  const JsonReader::Kind kind = in.peek();
  if (kind != JsonReader::Kind::object && kind != JsonReader::Kind::array) return in.scalar().toJson();
  if (rawEvery > 0 && ++containers % rawEvery == 0) return in.value();
  if (kind == JsonReader::Kind::array) {
    json array = json::array();
    in.beginArray();
    while (in.nextElement()) array.push_back(readValue(in, rawEvery, containers));
    return array;
  }
  json object = json::object();
  in.beginObject();
  std::string_view name;
  while (in.nextMember(name)) {
    const std::string key(name);
    object[key] = readValue(in, rawEvery, containers);
  }
  return object;
}

json readDocument(JsonReader& in, int rawEvery = 0) {
  int containers = 0;
  json value = readValue(in, rawEvery, containers);
  in.end();
  return value;
}

// What the library's strict parser makes of the text, null when it refuses it.
std::optional<json> libraryReading(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The store file must load exactly when the library would load it, with the same values.
TEST(JsonReaderTest, AcceptsAndReadsWhatTheLibraryDoes) {
  const std::vector<std::string> texts = {
      // read alike
      "{}", "[]", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "\xEF\xBB\xBF{\"bom\":true}", "true", "false", "null",
      "[0,-0,7,-7,0.5,-1.25e+2,1E-3,2e5,-0.0,1e-400]",
      "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
      R"(["plain","esc \" \\ \/ \b \f \n \r \t","\u00e9\u20AC\ud83d\ude00 \u0000",""])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF\"]",
      R"({"a":1,"a":2,"":{"\u0041":[[],{}]}})", "[[[[[[[[[[]]]]]]]]]]",
      // refused alike
      "", " ", "{", "}", "[1,]", "[,1]", "[1 2]", "{\"a\":1,}", "{,}", "{\"a\" 1}", "{\"a\":}", "{1:2}",
      "{'a':1}", "01", "-", "-a", "1.", ".5", "+1", "1e", "1e+", "NaN", "Infinity", "tru", "nul", "falsy",
      "1e400", "-1e400", "{} x", "{}{}", "\xEF\xBB{}", "/* note */{}", "\"abc", "\"a\nb\"", "\"\x01\"",
      R"("\q")", R"("\u12")", R"("\u12G4")", R"("\ud800")", R"("\ud800\u0041")", R"("\ud800x")",
      R"("\udc00")", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xE0\x9F\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xE2\x82\"", "\"\xE2\x82\x41\"", "\"\xFF\"",
      "\"\x80\"", "\"\xF5\x80\x80\x80\"", std::string("\0", 1), std::string("[\0]", 3), "[1]\x1A",
      // the library's end of the text: a NUL byte where a token would start
      std::string("[1]\0", 4), std::string("{} \0 not read", 13),
  };
  for (const std::string& text : texts) {
    const std::optional<json> expected = libraryReading(text);
    std::optional<json> read;
    try {
      JsonReader in(text);
      read = readDocument(in);
    } catch (const JsonSyntaxError&) {
    }
    ASSERT_EQ(read.has_value(), expected.has_value()) << "'" << text << "'";
    if (read) {
      EXPECT_EQ(*read, *expected) << "'" << text << "'";
    }
  }
}

// A file larger than the reader's pieces: names, strings, numbers and whole values cut at
// every kind of place, and a value longer than a piece.
TEST(JsonReaderTest, AFileReadInPiecesReadsAsAWhole) {
  json document = json::object();
  json items = json::array();
  for (int i = 0; i < 30000; ++i) {
    items.push_back({{"id", i * 7919},
                     {"name", std::string(static_cast<std::size_t>(i % 37), 'x') + "caf\xC3\xA9 \"" + std::to_string(i)},
                     {"na\u00efve key " + std::to_string(i % 5), -i * 0.25},
                     {"owner", {{"login", "user" + std::to_string(i % 3)}, {"tags", {i % 2 == 0, nullptr}}}},
                     {"path", "/a\\b\n" + std::string(static_cast<std::size_t>(i % 301), 'p')}});
  }
  document["items"] = items;
  document["long"] = std::string(600000, 'L') + "\xF0\x9F\x98\x80";
  document["after"] = {1, 2, 3};

  std::string pattern = (stdfs::temp_directory_path() / "json-reader-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  const std::string text = document.dump(1, '\t');
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<::ssize_t>(text.size()));
  ASSERT_GT(text.size(), std::size_t{4} << 20) << "the test needs many pieces";
  for (const int rawEvery : {0, 3}) {
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    JsonReader in(fd);
    EXPECT_EQ(readDocument(in, rawEvery), document) << rawEvery;
  }
  ::close(fd);
  stdfs::remove(pattern);
}

}  // namespace
}  // namespace tessary::sync
