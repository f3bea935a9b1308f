// Values to bytes and back, from the standard codec's wire format.
#include "standin_script_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace standin {
namespace {

// Reads a quoted string and leaves `text` behind its closing quote. When that quote is missing,
// `text` ends on the line's closing zero, by which `ParseRequest` tells that the line ended too
// early.
bool ParseString(const char** text, std::string* out) {
  if (**text != '"') return false;
  ++*text;
  while (**text && **text != '"') {
    // A backslash only makes the next character literal: \" gives a quote and \n gives the letter
    // n, not a line break.
    if (**text == '\\' && (*text)[1]) ++*text;
    out->push_back(*(*text)++);
  }
  if (**text != '"') return false;
  ++*text;
  return true;
}

// Elements until `close`, counted into the size byte reserved before them;
// scripts keep collections under 254 elements.
bool ParseElements(const char** text, char close, Writer* out, int per_item) {
  // An index and not a pointer, since the elements written after it can make the buffer grow and
  // move.
  size_t count_at = out->size();
  out->Byte(0);
  int count = 0;
  SkipSpace(text);
  while (**text && **text != close) {
    for (int i = 0; i < per_item; ++i) {
      // A map has two values per item, so a key without a value fails here on the closing brace.
      // The count is of pairs: {"a": 1, "b": 2} stores 2, not 4.
      if (!ParseValue(text, out)) return false;
      SkipSpace(text);
    }
    ++count;
  }
  // In a size byte, 254 and 255 announce a longer size field, so 253 is the most that the one
  // reserved byte can hold.
  if (**text != close || count >= 254) return false;
  ++*text;
  out->Patch(count_at, static_cast<uint8_t>(count));
  return true;
}

// Reads a message front to back, each read checked against its end. It keeps a reference, so the
// bytes must outlive it. `at_` never passes the end, and `Raw` relies on that for its subtraction.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  bool Byte(uint8_t* byte) {
    if (at_ >= bytes_.size()) return false;
    *byte = bytes_[at_++];
    return true;
  }
  bool Raw(void* data, size_t size) {
    // Compares with what is left instead of adding to `at_`, as a huge `size` could make the sum
    // wrap round.
    if (bytes_.size() - at_ < size) return false;
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  bool Size(size_t* size) {
    uint8_t first = 0;
    if (!Byte(&first)) return false;
    if (first < 254) return *size = first, true;
    // A size below 254 is the byte itself; 254 puts it in the next two bytes and 255 in the next
    // four, low byte first. FE 2C 01 is 300.
    if (first == 254) {
      uint16_t value = 0;
      return Raw(&value, 2) && (*size = value, true);
    }
    uint32_t value = 0;
    return Raw(&value, 4) && (*size = value, true);
  }
  // Padding counts from the message's start, not from the value. At the end of the bytes it stops,
  // and the read that follows fails.
  void Align(size_t alignment) {
    while (at_ % alignment && at_ < bytes_.size()) ++at_;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

bool ReadValue(Reader* in, std::string* out, int depth);

template <typename Number>
bool ReadNumbers(Reader* in, size_t alignment, std::string* out) {
  size_t count = 0;
  if (!in->Size(&count)) return false;
  // The padding lies between the count and the first element, so the count must be read first.
  in->Align(alignment);
  *out += "<";
  for (size_t i = 0; i < count; ++i) {
    Number value{};
    if (!in->Raw(&value, sizeof(value))) return false;
    std::ostringstream number;
    // The plus turns a `uint8_t` into an int; without it the stream would print 65 as the letter
    // A.
    number << +value;
    *out += (i ? " " : "") + number.str();
  }
  *out += ">";
  return true;
}

bool ReadValue(Reader* in, std::string* out, int depth) {
  uint8_t type = 0;
  // The depth limit keeps a deeply nested message from using up the stack; lists, maps and custom
  // types each add one level.
  if (depth > 64 || !in->Byte(&type)) return false;
  switch (type) {
    case 0:
      return *out += "null", true;
    case 1:
      return *out += "true", true;
    case 2:
      return *out += "false", true;
    case 3: {
      int32_t value = 0;
      return in->Raw(&value, 4) && (*out += std::to_string(value), true);
    }
    case 4: {
      int64_t value = 0;
      return in->Raw(&value, 8) && (*out += std::to_string(value), true);
    }
    case 6: {
      double value = 0;
      // The type byte comes before the padding: in a message that is just a double, the type is
      // byte 0 and the number bytes 8 to 15.
      in->Align(8);
      if (!in->Raw(&value, 8)) return false;
      std::ostringstream number;
      // The stream's default of six significant digits applies: 3.14159265 shows as 3.14159, and
      // 1.0 as 1, just like an integer.
      number << value;
      return *out += number.str(), true;
    }
    // Both types are laid out as a size and that many bytes of text, so type 5 is shown in quotes
    // too.
    case 5:
    case 7: {
      size_t size = 0;
      if (!in->Size(&size)) return false;
      std::string text(size, '\0');
      return in->Raw(&text[0], size) && (*out += Quote(text), true);
    }
    case 8:
      return ReadNumbers<uint8_t>(in, 1, out);
    case 9:
      return ReadNumbers<int32_t>(in, 4, out);
    case 10:
      return ReadNumbers<int64_t>(in, 8, out);
    case 11:
      return ReadNumbers<double>(in, 8, out);
    case 14:
      return ReadNumbers<float>(in, 4, out);
    case 12:
    case 13: {
      size_t count = 0;
      if (!in->Size(&count)) return false;
      *out += type == 12 ? "[" : "{";
      for (size_t i = 0; i < count; ++i) {
        if (i) *out += ", ";
        if (!ReadValue(in, out, depth + 1)) return false;
        if (type == 13) {
          *out += ": ";
          if (!ReadValue(in, out, depth + 1)) return false;
        }
      }
      *out += type == 12 ? "]" : "}";
      return true;
    }
    default:
      // Types from 128 are custom and wrap exactly one value, shown after the number, as in "@130
      // [1]". Other unknown types have no known length, so reading cannot go on.
      if (type < 128) return false;
      *out += "@" + std::to_string(type) + " ";
      return ReadValue(in, out, depth + 1);
  }
}

}  // namespace

void SkipSpace(const char** text) {
  // Commas and colons are mere separators to the parser: [1, 2] and [1 2] give the same bytes.
  while (**text == ' ' || **text == '\t' || **text == ',' || **text == ':') {
    ++*text;
  }
}

// Writes one value, with all it contains, and moves `text` behind it. On failure `text` stays
// where reading stopped and `out` may hold part of the value, so the caller must drop it.
bool ParseValue(const char** text, Writer* out) {
  SkipSpace(text);
  const char* at = *text;
  auto word = [&](const char* w) {
    size_t length = std::strlen(w);
    if (std::strncmp(at, w, length) != 0) return false;
    *text += length;
    return true;
  };
  if (word("null")) return out->Byte(0), true;
  if (word("true")) return out->Byte(1), true;
  if (word("false")) return out->Byte(2), true;
  if (*at == '"') {
    std::string value;
    if (!ParseString(text, &value)) return false;
    out->Byte(7);
    // The size counts UTF-8 bytes, not characters: "é" has size 2.
    out->Size(value.size());
    out->Raw(value.data(), value.size());
    return true;
  }
  if (*at == '[')
    return ++*text, out->Byte(12), ParseElements(text, ']', out, 1);
  if (*at == '{')
    return ++*text, out->Byte(13), ParseElements(text, '}', out, 2);
  if (*at == '@') {
    // Custom types are the bytes the standard codec leaves free.
    char* end = nullptr;
    long type = std::strtol(at + 1, &end, 10);
    if (end == at + 1 || type < 128 || type > 255) return false;
    *text = end;
    // The type byte goes straight before the value it wraps: "@130 [1]" becomes 82 0c 01 03 01 00
    // 00 00.
    out->Byte(static_cast<uint8_t>(type));
    return ParseValue(text, out);
  }
  char* end = nullptr;
  double number = std::strtod(at, &end);
  if (end == at) return false;
  // The decimal point alone picks the type: 1.0 is sent as a double, 1 as an integer.
  if (std::memchr(at, '.', end - at)) {
    out->Byte(6);
    out->Align(8);
    out->Raw(&number, 8);
  } else {
    // Read again from the text, because a double cannot hold every integer above 2^53 exactly.
    long long integer = std::strtoll(at, nullptr, 10);
    // The smallest type that fits is used: 2147483647 goes out as type 3 in four bytes, 2147483648
    // as type 4 in eight.
    if (integer >= INT32_MIN && integer <= INT32_MAX) {
      int32_t value = static_cast<int32_t>(integer);
      out->Byte(3);
      out->Raw(&value, 4);
    } else {
      int64_t value = integer;
      out->Byte(4);
      out->Raw(&value, 8);
    }
  }
  *text = end;
  return true;
}

// Escapes just what `ParseString` unescapes, so a quoted string can be pasted back into a script
// line.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

std::string Describe(const Bytes& bytes) {
  if (bytes.empty()) return "(empty)";
  Reader in(bytes);
  std::string value;
  // The value must use up all the bytes; one left over makes the whole message not decodable.
  if (!ReadValue(&in, &value, 0) || !in.done()) return "(not decodable)";
  return value;
}

std::string Hex(const Bytes& bytes) {
  std::string hex;
  // Room for a blank, two digits and the closing zero.
  char digits[4];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof(digits), "%s%02x", hex.empty() ? "" : " ",
                  byte);
    hex += digits;
  }
  return hex;
}

bool ParseHex(const char* text, Bytes* out, const char** stop) {
  *stop = text;
  while (*text) {
    *stop = text;
    if (*text == ' ') {
      ++text;
      continue;
    }
    char* end = nullptr;
    // Copying one pair keeps `strtol` from running on into the next, so "0c01" is two bytes. A
    // lone last digit leaves `end` one short of `digits + 2` and fails, with `stop` on that digit.
    char digits[3] = {text[0], text[1] ? text[1] : '\0', '\0'};
    long byte = std::strtol(digits, &end, 16);
    if (end != digits + 2) return false;
    out->push_back(static_cast<uint8_t>(byte));
    text += 2;
  }
  return true;
}

std::string ExpandChannel(const std::string& channel) {
  const std::string pigeon =
      "dev.flutter.pigeon.firebase_core_platform_interface.";
  // `rfind` from position 0 matches at the start only. "core.x" becomes the prefix,
  // "FirebaseCoreHostApi." and "x"; a name with neither short form passes unchanged.
  if (channel.rfind("core.", 0) == 0) {
    return pigeon + "FirebaseCoreHostApi." + channel.substr(5);
  }
  if (channel.rfind("app.", 0) == 0) {
    return pigeon + "FirebaseAppHostApi." + channel.substr(4);
  }
  return channel;
}

}  // namespace standin
