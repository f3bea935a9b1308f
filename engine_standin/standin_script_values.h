// The values of a script line and of the replies it gets: the standard
// codec's wire format, written from the format itself rather than shared
// with the host's codec, so that the transcript checks the host. Text to
// bytes for requests, bytes to text for replies. Pure functions; any
// thread.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_VALUES_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

class Writer {
 public:
  void Byte(uint8_t byte) { bytes_.push_back(byte); }
  void Raw(const void* data, size_t size) {
    auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
  }
  void Size(size_t size) {
    if (size < 254) {
      Byte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      Byte(254);
      uint16_t value = static_cast<uint16_t>(size);
      Raw(&value, 2);
    } else {
      Byte(255);
      uint32_t value = static_cast<uint32_t>(size);
      Raw(&value, 4);
    }
  }
  void Align(size_t alignment) {
    while (bytes_.size() % alignment) Byte(0);
  }
  size_t size() const { return bytes_.size(); }
  void Patch(size_t at, uint8_t byte) { bytes_[at] = byte; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Skips blanks and the separators that values may carry (",", ":").
void SkipSpace(const char** text);
// Encodes the value at *text and moves past it; false when there is none.
bool ParseValue(const char** text, Writer* out);
// "\"text\"" with quotes and backslashes escaped.
std::string Quote(const std::string& text);
// The value the bytes hold, "(empty)" or "(not decodable)".
std::string Describe(const Bytes& bytes);
// "0c 02 07".
std::string Hex(const Bytes& bytes);
// Reads "0c 02 07"; false on anything else, with *stop where reading
// stopped.
bool ParseHex(const char* text, Bytes* out, const char** stop);
// The full name of a channel, where "core." and "app." stand for the
// Firebase host API prefixes.
std::string ExpandChannel(const std::string& channel);

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_VALUES_H_
