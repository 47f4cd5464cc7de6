#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::sync {

// The text is not JSON: what the JSON library's strict parser refuses is refused here too.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be read to its end.
class JsonReadError : public std::runtime_error {
 public:
  explicit JsonReadError(int errorNumber);
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  int errorNumber_;
};

// A pull reader of one JSON document, read from a file in pieces as it is consumed: a large
// file is never held whole, and its values go straight where the caller wants them instead of
// through a value of the JSON library each. It accepts exactly what the library's strict parser
// accepts (a leading byte order mark, the four blanks, RFC 8259 text in UTF-8, finite numbers),
// and reads numbers and strings as the library does.
//
// Texts it hands out (names, strings, raw values) stay valid until the next call.
class JsonReader {
 public:
  // The kinds of value, named as the library's type_name() names them.
  enum class Kind { null, boolean, number, string, object, array };
  static std::string_view kindName(Kind kind) noexcept;

  // A scalar value as read. A number is an integer when written without fraction or exponent
  // and it fits (signed when negative), else a double, as the library decides.
  struct Scalar {
    enum class Number { integer, unsignedInteger, floating };
    Kind kind = Kind::null;
    Number number = Number::integer;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
    std::string_view text;  // a string's decoded text

    bool isInteger() const noexcept { return kind == Kind::number && number != Number::floating; }
    // The library's get<std::int64_t>() of a number.
    std::int64_t asInteger() const noexcept;
    // The library's get<double>() of a number.
    double asDouble() const noexcept;
    nlohmann::json toJson() const;
  };

  // Reads the open file `fd` (not taken over) from where it stands.
  explicit JsonReader(int fd);
  // Reads a text held in memory.
  explicit JsonReader(std::string_view text);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The kind of the next value; JsonSyntaxError when no value starts here.
  Kind peek();

  // An object: beginObject, then nextMember until it gives false; each name is followed by
  // its value, which the caller reads (or skips) before the next call of nextMember.
  void beginObject();
  bool nextMember(std::string_view& name);
  // An array likewise: nextElement until false, reading each value after it.
  void beginArray();
  bool nextElement();

  // The next value, which is a scalar (not an object or array).
  Scalar scalar();
  // The next value's text as written, after checking it, and the value as the library's JSON.
  std::string_view raw();
  nlohmann::json value();
  void skip();

  // Only blanks are left.
  void end();

  // Bytes read so far, and in all (the file's size when it was opened).
  std::uint64_t offset() const noexcept { return dropped_ + pos_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Makes more text available past end_; false at the end of the file. Moves the text from
  // pos_ (or the mark, when earlier) on to the front of the buffer first, growing the buffer
  // when that is all of it.
  bool fill();
  // The byte at pos_ + offset, or -1 past the end of the text.
  int at(std::size_t offset);
  // Skips blanks; the next byte (not consumed), or -1 at the end of the text.
  int skipBlanks();
  [[noreturn]] void fail(const char* what) const;

  std::string_view readString();
  std::size_t scanUtf8(std::size_t offset);
  std::uint32_t readHex4(std::size_t offset);
  void readNumber(Scalar& out);
  void readLiteral(std::string_view literal);
  void skipValue();

  int fd_ = -1;
  std::unique_ptr<char[]> storage_;
  const char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t size_ = 0;
  std::size_t dropped_ = 0;    // bytes of the file moved out before data_[0]
  std::size_t markAt_ = npos;  // place in the file of a text being handed out, kept by fill()
  bool atEnd_ = false;
  bool started_ = false;
  // Open objects and arrays, innermost last: whether each is an object, and whether a value
  // of it was read yet.
  std::vector<std::uint8_t> open_;
  std::string decoded_;  // a string with escapes, decoded
};

}  // namespace tessary::sync
