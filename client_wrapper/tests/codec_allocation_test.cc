// What the decoder allocates must follow the bytes it has read, never the
// counts a message declares. Its own program, because it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "flutter/standard_message_codec.h"

namespace {

std::atomic<size_t> g_allocated_bytes{0};

}  // namespace

void* operator new(size_t size) {
  g_allocated_bytes += size;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// `depth` lists or maps, each declaring 2^32-1 elements and holding the next
// one, then `filler` zero bytes (nulls) that the innermost one reads.
Bytes NestedWithHugeCounts(uint8_t type, int depth, size_t filler) {
  Bytes message;
  for (int i = 0; i < depth; ++i) {
    message.insert(message.end(), {type, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  message.resize(message.size() + filler, 0x00);
  return message;
}

size_t BytesAllocatedToDecode(const Bytes& message) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  size_t before = g_allocated_bytes;
  codec.DecodeMessage(message.data(), message.size());
  return g_allocated_bytes - before;
}

TEST(CodecAllocationTest, DecodingCostFollowsTheMessageSize) {
  // An element takes 56 bytes and each element read takes at least one
  // message byte. A vector that grows by a factor of 1.5 asks for up to 4.5
  // times its final content in all (2.0 would be 4 times): at most 252 bytes
  // per message byte, where room for the declared counts would be gigabytes.
  constexpr size_t kBytesPerMessageByte = 256;
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"nested lists", NestedWithHugeCounts(0x0C, 128, 1000000)},
      {"nested maps", NestedWithHugeCounts(0x0D, 128, 1000000)},
      {"one list", NestedWithHugeCounts(0x0C, 1, 1000000)},
  };
  testing::internal::CaptureStderr();  // the invalid-read lines
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t allocated = BytesAllocatedToDecode(c.message);
    EXPECT_LE(allocated, kBytesPerMessageByte * c.message.size())
        << allocated << " bytes for a message of " << c.message.size();
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace flutter
