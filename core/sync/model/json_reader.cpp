/*
 * Reads JSON on demand from a file descriptor or from text in memory, without building a tree. The
 * caller opens a container, asks for its next member or element until the answer is false, and
 * reads or skips each value in between; end() then checks what follows the last value. A stack of
 * open containers tells where commas and closings may come. Text without escapes is handed out as
 * a view into the buffer, which fill() may shift or replace, so a view has to be used or copied
 * before the next read. Malformed text raises an error that gives a byte position.
 */
#include "core/sync/model/json_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace tessary::sync {

namespace {

// The file is read in pieces of this size; a value longer than a piece grows the buffer.
constexpr std::size_t kPiece = std::size_t{1} << 18;

// What a byte is inside a string.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };
// Built at compile time, so the string scan needs one lookup per byte instead of a chain of
// comparisons.
constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = c < 0x20 ? kControl : c == '"' ? kQuote : c == '\\' ? kBackslash : c >= 0x80 ? kHigh : kPlain;
  return table;
}();

// One byte of flags per open container: an array not yet read from is 0, an object with a member
// already read is 3.
constexpr std::uint8_t kOpenObject = 1;  // else an array
constexpr std::uint8_t kHasValue = 2;    // a member or element was read

bool isDigit(int c) noexcept { return c >= '0' && c <= '9'; }

// Expects a code point that is not a surrogate; readString pairs or refuses those first. U+00E9
// takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUtf8(std::string& out, std::uint32_t codepoint) {
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

// Numbers are read in the C locale whatever the process's locale is, as the library does.
double parseDouble(const std::string& text) {
  // Created once and kept for the life of the process. Under a locale with a decimal comma, plain
  // strtod would stop at the point and read "1.5" as 1.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return ::strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

JsonReadError::JsonReadError(int errorNumber)
    : std::runtime_error(std::string("read failed: ") + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

std::string_view JsonReader::kindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::object: return "object";
    case Kind::array: return "array";
  }
  return "null";
}

// A floating value loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t JsonReader::Scalar::asInteger() const noexcept {
  switch (number) {
    case Number::integer: return integer;
    case Number::unsignedInteger: return static_cast<std::int64_t>(unsignedInteger);
    case Number::floating: return static_cast<std::int64_t>(floating);
  }
  return 0;
}

double JsonReader::Scalar::asDouble() const noexcept {
  switch (number) {
    case Number::integer: return static_cast<double>(integer);
    case Number::unsignedInteger: return static_cast<double>(unsignedInteger);
    case Number::floating: return floating;
  }
  return 0;
}

// Text is copied, so the result does not depend on the reader's buffer. Null, and the two
// container kinds, give null.
nlohmann::json JsonReader::Scalar::toJson() const {
  switch (kind) {
    case Kind::boolean: return boolean;
    case Kind::string: return std::string(text);
    case Kind::number:
      switch (number) {
        case Number::integer: return integer;
        case Number::unsignedInteger: return unsignedInteger;
        case Number::floating: return floating;
      }
      break;
    case Kind::null:
    case Kind::object:
    case Kind::array:
      break;
  }
  return nullptr;
}

// The descriptor is not closed by the reader and stays the caller's. A failed fstat is no error
// here: the size is only noted, and reading goes on until read() returns 0.
JsonReader::JsonReader(int fd)
    : fd_(fd), storage_(std::make_unique<char[]>(kPiece)), data_(storage_.get()), capacity_(kPiece) {
  struct ::stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) size_ = static_cast<std::uint64_t>(status.st_size);
}

// The text is not copied and must outlive the reader. With atEnd_ set from the start, fill() never
// tries to read more.
JsonReader::JsonReader(std::string_view text)
    : data_(text.data()), capacity_(text.size()), end_(text.size()), size_(text.size()), atEnd_(true) {}

JsonReader::~JsonReader() = default;

// Makes room, then adds at least one byte, or returns false at the end of the input. Scans hold
// their place as an offset from pos_, which stays right when the bytes move because pos_ moves
// with them.
bool JsonReader::fill() {
  if (fd_ < 0 || atEnd_) return false;
  // The mark is an offset in the whole input, pos_ an index in the buffer. With dropped_ 900, a
  // mark at 1000 and pos_ 150, the first 100 bytes go; pos_ becomes 50 and dropped_ 1000, so their
  // sum is unchanged.
  const std::size_t keep = markAt_ == npos ? pos_ : std::min(pos_, markAt_ - dropped_);
  char* buffer = storage_.get();
  if (keep > 0) {
    std::memmove(buffer, buffer + keep, end_ - keep);
    end_ -= keep;
    pos_ -= keep;
    dropped_ += keep;
  }
  // Still full after the shift means that the kept text alone fills the buffer, so only a larger
  // one can take more.
  if (end_ == capacity_) {
    auto larger = std::make_unique<char[]>(capacity_ * 2);
    std::memcpy(larger.get(), buffer, end_);
    storage_ = std::move(larger);
    capacity_ *= 2;
    buffer = storage_.get();
    data_ = buffer;
  }
  for (;;) {
    // A short read is enough, since callers ask again while they lack bytes.
    const ::ssize_t count = ::read(fd_, buffer + end_, capacity_ - end_);
    if (count > 0) {
      end_ += static_cast<std::size_t>(count);
      return true;
    }
    if (count == 0) {
      atEnd_ = true;
      return false;
    }
    // A read interrupted by a signal is tried again; other errors end the reading.
    if (errno != EINTR) throw JsonReadError(errno);
  }
}

// Looks ahead without consuming. Bytes come back as 0 to 255, so that 0xFF cannot be mistaken for
// the -1 that means the end.
int JsonReader::at(std::size_t offset) {
  while (pos_ + offset >= end_)
    if (!fill()) return -1;
  return static_cast<unsigned char>(data_[pos_ + offset]);
}

// Returns the next significant byte and leaves it unread, or -1 at the end.
int JsonReader::skipBlanks() {
  if (!started_) [[unlikely]] {
    started_ = true;
    // A byte order mark may lead the text.
    if (at(0) == 0xEF) {
      if (at(1) != 0xBB || at(2) != 0xBF) fail("an incomplete byte order mark");
      pos_ += 3;
    }
  }
  for (;;) {
    if (pos_ >= end_ && !fill()) return -1;
    const char c = data_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
    ++pos_;
  }
}

// Scans move pos_ only once a token is whole, so a bad escape is reported at the opening quote of
// its string, not at the escape itself.
void JsonReader::fail(const char* what) const {
  throw JsonSyntaxError("not JSON at byte " + std::to_string(dropped_ + pos_) + ": " + what);
}

// Judges by the first byte alone: "tru" is announced as a boolean and refused only when it is
// read.
JsonReader::Kind JsonReader::peek() {
  switch (skipBlanks()) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::number;
    default: fail("a value was expected");
  }
}

void JsonReader::beginObject() {
  if (skipBlanks() != '{') fail("an object was expected");
  ++pos_;
  open_.push_back(kOpenObject);
}

// Needs an object as the innermost open container, with the previous member's value already read.
// The name returned holds until the next read.
bool JsonReader::nextMember(std::string_view& name) {
  // This reference dies with pop_back, so the closing branches return without touching it again.
  std::uint8_t& state = open_.back();
  int c = skipBlanks();
  if (c == '}' && (state & kHasValue) == 0) {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (state & kHasValue) {
    if (c == '}') {
      ++pos_;
      open_.pop_back();
      return false;
    }
    if (c != ',') fail("a comma or the object's end was expected");
    ++pos_;
    c = skipBlanks();
  }
  state |= kHasValue;
  // This also refuses a closing brace after a comma, as in {"a":1,}.
  if (c != '"') fail("a member name was expected");
  // The name must outlive the blanks read after it: keep its text in the buffer, and find it
  // again by its place in the file should the buffer move.
  const std::size_t outerMark = markAt_;
  // The smaller offset wins, so a mark that raw() has set further back still holds.
  markAt_ = std::min(outerMark, dropped_ + pos_);
  std::string_view text = readString();
  // A name with escapes lies in decoded_, which the buffer's moves do not affect.
  const bool inBuffer = text.data() >= data_ && text.data() <= data_ + end_;
  const std::size_t place = inBuffer ? dropped_ + static_cast<std::size_t>(text.data() - data_) : 0;
  if (skipBlanks() != ':') fail("a colon was expected after a member name");
  ++pos_;
  // The view is rebuilt from its place: at 300000, with 262144 bytes dropped since, the name now
  // starts at index 37856.
  if (inBuffer) text = std::string_view(data_ + (place - dropped_), text.size());
  markAt_ = outerMark;
  name = text;
  return true;
}

void JsonReader::beginArray() {
  if (skipBlanks() != '[') fail("an array was expected");
  ++pos_;
  open_.push_back(0);
}

// True means that a value comes next and is still unread, its comma already consumed. The caller
// must read or skip it before asking again.
bool JsonReader::nextElement() {
  std::uint8_t& state = open_.back();
  const int c = skipBlanks();
  if (c == ']') {
    // After a comma a value must come: "[1,]" is refused by the value's own read.
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (state & kHasValue) {
    if (c != ',') fail("a comma or the array's end was expected");
    ++pos_;
    if (skipBlanks() == ']') fail("a value was expected after a comma");
  }
  state |= kHasValue;
  return true;
}

// Works in two passes: the first finds the end of a string without escapes and copies nothing, the
// second takes over at the first backslash.
std::string_view JsonReader::readString() {
  // pos_ is at the opening quote; plain text is handed out in place.
  std::size_t i = 1;
  for (;;) {
    if (pos_ + i >= end_) {
      if (!fill()) fail("a string without its closing quote");
      continue;
    }
    switch (kStringBytes[static_cast<unsigned char>(data_[pos_ + i])]) {
      case kPlain:
        ++i;
        continue;
      case kQuote: {
        // For "abc" the closing quote is at offset 4: the view has 3 bytes and pos_ moves on by 5,
        // past both quotes.
        const std::string_view text(data_ + pos_ + 1, i - 1);
        pos_ += i + 1;
        return text;
      }
      case kHigh:
        i = scanUtf8(i);
        continue;
      case kControl:
        fail("a control character in a string");
      case kBackslash:
        break;
    }
    break;
  }
  // Escapes: the text is decoded aside.
  decoded_.assign(data_ + pos_ + 1, i - 1);
  for (;;) {
    const int c = at(i);
    if (c < 0) fail("a string without its closing quote");
    if (c == '"') {
      pos_ += i + 1;
      // This view lasts only until another string with escapes is decoded.
      return decoded_;
    }
    if (c == '\\') {
      switch (at(i + 1)) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        case 'u': {
          // The digits start after the backslash and the u, and the whole escape takes 6 bytes.
          std::uint32_t codepoint = readHex4(i + 2);
          i += 6;
          if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
            if (at(i) != '\\' || at(i + 1) != 'u') fail("a high surrogate without its low surrogate");
            const std::uint32_t low = readHex4(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without its low surrogate");
            // The constant removes both surrogate bases and adds 0x10000 in one step. D83D and
            // DE00 give 0x360F400 + 0xDE00 - 0x35FDC00 = 0x1F600.
            codepoint = (codepoint << 10) + low - 0x35FDC00u;
            i += 6;
          } else if (codepoint >= 0xDC00 && codepoint <= 0xDFFF) {
            fail("a low surrogate alone");
          }
          appendUtf8(decoded_, codepoint);
          // The offset is already past the escape, so the two-byte step below must not run.
          continue;
        }
        default: fail("an unknown escape");
      }
      i += 2;
    } else if (c < 0x20) {
      fail("a control character in a string");
    } else if (c >= 0x80) {
      // The scan comes first because it may refill and move the buffer; the address for the copy
      // is computed afterwards.
      const std::size_t next = scanUtf8(i);
      decoded_.append(data_ + pos_ + i, next - i);
      i = next;
    } else {
      decoded_ += static_cast<char>(c);
      ++i;
    }
  }
}

std::size_t JsonReader::scanUtf8(std::size_t offset) {
  // Well-formed UTF-8 (RFC 3629): the allowed range of each byte after the first.
  const int lead = at(offset);
  int low = 0x80, high = 0xBF, length;
  // C0 and C1 could only begin overlong forms, so they are refused along with stray continuation
  // bytes and leads above F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    fail("text that is not UTF-8");
  }
  for (int k = 1; k < length; ++k) {
    const int c = at(offset + static_cast<std::size_t>(k));
    // The end of the input arrives as -1, below the range, so a truncated sequence fails here too.
    if (c < low || c > high) fail("text that is not UTF-8");
    // Only the second byte has a narrowed range; the rest use the full one.
    low = 0x80;
    high = 0xBF;
  }
  return offset + static_cast<std::size_t>(length);
}

std::uint32_t JsonReader::readHex4(std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int c = at(offset + k);
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else fail("\\u without four hex digits");
    // The first digit weighs most: "00E9" ends as 14 * 16 + 9 = 233.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Checks the grammar first and converts afterwards, since the conversion functions accept forms
// that JSON does not. A whole number is kept as signed when it has a minus and as unsigned
// otherwise; a point or exponent makes it a double, so 1.0 is floating.
void JsonReader::readNumber(Scalar& out) {
  std::size_t i = 0;
  bool negative = false;
  bool whole = true;
  int c = at(0);
  if (c == '-') {
    negative = true;
    c = at(++i);
  }
  // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is left for the
  // next read to refuse.
  if (c == '0') {
    c = at(++i);
  } else if (c >= '1' && c <= '9') {
    while (isDigit(c = at(++i))) {
    }
  } else {
    fail("a number without digits");
  }
  if (c == '.') {
    whole = false;
    if (!isDigit(at(++i))) fail("a number without digits after its point");
    while (isDigit(c = at(++i))) {
    }
  }
  if (c == 'e' || c == 'E') {
    whole = false;
    c = at(++i);
    if (c == '+' || c == '-') c = at(++i);
    if (!isDigit(c)) fail("a number without digits in its exponent");
    while (isDigit(at(++i))) {
    }
  }
  // Taken only after the scan, because at() may have moved the buffer.
  const char* first = data_ + pos_;
  const char* last = first + i;
  out.kind = Kind::number;
  if (whole) {
    // An integer that does not fit is read as a double, as the library reads it.
    if (negative) {
      if (std::from_chars(first, last, out.integer).ec == std::errc{}) {
        out.number = Scalar::Number::integer;
        pos_ += i;
        return;
      }
    } else if (std::from_chars(first, last, out.unsignedInteger).ec == std::errc{}) {
      out.number = Scalar::Number::unsignedInteger;
      pos_ += i;
      return;
    }
  }
  out.number = Scalar::Number::floating;
  // The copy supplies the terminating NUL that strtod_l needs and the buffer lacks.
  out.floating = parseDouble(std::string(first, last));
  // 1e999 becomes infinity and is refused.
  if (!std::isfinite(out.floating)) fail("a number too large for a double");
  pos_ += i;
}

void JsonReader::readLiteral(std::string_view literal) {
  for (std::size_t k = 0; k < literal.size(); ++k)
    if (at(k) != static_cast<unsigned char>(literal[k])) fail("an unknown word");
  pos_ += literal.size();
}

// Reads one value that is not a container. A string's text is a view with the same short life as
// readString's.
JsonReader::Scalar JsonReader::scalar() {
  Scalar result;
  switch (skipBlanks()) {
    case '"':
      result.kind = Kind::string;
      result.text = readString();
      break;
    case 't':
      readLiteral("true");
      result.kind = Kind::boolean;
      result.boolean = true;
      break;
    case 'f':
      readLiteral("false");
      result.kind = Kind::boolean;
      break;
    case 'n':
      readLiteral("null");
      break;
    default:
      // A container, a stray byte or the end of the input also lands here and is refused for want
      // of digits.
      readNumber(result);
      break;
  }
  return result;
}

// Uses the stack of open containers instead of recursion, so deep nesting does not use up the call
// stack. For [1,{"a":2}] it opens the array, reads 1, opens the object, reads 2, then closes both
// and stops when the stack is back at its starting depth.
void JsonReader::skipValue() {
  const std::size_t depth = open_.size();
  do {
    switch (peek()) {
      case Kind::object: beginObject(); break;
      case Kind::array: beginArray(); break;
      default: scalar(); break;
    }
    // Close what ends here, up to the next value to read.
    std::string_view name;
    while (open_.size() > depth) {
      // The innermost container is looked up again on every turn, because a false answer has just
      // closed one.
      if (open_.back() & kOpenObject) {
        if (nextMember(name)) break;
      } else if (nextElement()) {
        break;
      }
    }
  } while (open_.size() > depth);
}

void JsonReader::skip() { skipValue(); }

// Returns the exact text of the next value, without the blanks before it. The buffer grows until
// the whole value fits, and the view holds until the next read.
std::string_view JsonReader::raw() {
  skipBlanks();
  // Kept in the buffer while it is read; found again by its place in the file.
  const std::size_t outerMark = markAt_;
  const std::size_t start = dropped_ + pos_;
  markAt_ = std::min(outerMark, start);
  skipValue();
  // Both ends are computed from input offsets, as the buffer may have moved during the skip.
  const std::string_view text(data_ + (start - dropped_), dropped_ + pos_ - start);
  markAt_ = outerMark;
  return text;
}

// The library parses a text whose extent and grammar raw() has already checked, and the result
// owns its data.
nlohmann::json JsonReader::value() {
  const std::string_view text = raw();
  return nlohmann::json::parse(text.begin(), text.end());
}

void JsonReader::end() {
  // The library takes a NUL byte where a token would start for the end of the text: a file
  // with zeros after its value (as a crash can leave one) has always loaded.
  const int c = skipBlanks();
  // Nothing beyond the first NUL is looked at.
  if (c != -1 && c != 0) fail("text after the value");
}

}  // namespace tessary::sync
