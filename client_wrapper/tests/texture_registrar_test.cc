#include "flutter/texture_registrar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "flutter_standin_engine.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

class TextureRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(engine_.get(), nullptr);
    FlutterDesktopPluginRegistrarRef registrar =
        FlutterDesktopEngineGetPluginRegistrar(engine_.get(), "Textures");
    textures_ = std::make_unique<TextureRegistrarImpl>(
        FlutterDesktopRegistrarGetTextureRegistrar(registrar));
    // The count takes no engine argument, so it is compared with this starting value instead of
    // with zero.
    violations_before_ = FlutterStandinProtocolViolationCount();
  }
  void TearDown() override {
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
  }

  // The info record the engine received, as bytes.
  Bytes RecordOf(int64_t id) {
    FlutterDesktopTextureInfo info;
    EXPECT_TRUE(FlutterStandinGetTextureInfo(engine_.get(), id, &info));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    return Bytes(bytes, bytes + sizeof(info));
  }

  // Copies the pointer's own bytes, not what it points to, so the result can be compared with a
  // record slice. The fixed 8 requires 64-bit pointers.
  static Bytes Word(const void* pointer) {
    Bytes bytes(8);
    std::memcpy(bytes.data(), &pointer, 8);
    return bytes;
  }
  // The offset must leave 8 bytes to read: in a 40-byte record the last valid one is 32.
  static Bytes Slice(const Bytes& record, size_t offset) {
    return Bytes(record.begin() + offset, record.begin() + offset + 8);
  }

  StandinEngine engine_;
  // Declared after engine_, so it is destroyed before the engine it refers to.
  std::unique_ptr<TextureRegistrarImpl> textures_;
  size_t violations_before_ = 0;
};

TEST_F(TextureRegistrarTest, PixelBufferTextureRecord) {
  FlutterDesktopPixelBuffer buffer{};
  size_t asked_width = 0;
  size_t asked_height = 0;
  TextureVariant texture = PixelBufferTexture(
      [&](size_t width, size_t height) -> const FlutterDesktopPixelBuffer* {
        asked_width = width;
        asked_height = height;
        return &buffer;
      });
  int64_t id = textures_->RegisterTexture(&texture);
  ASSERT_GE(id, 0);
  Bytes record = RecordOf(id);
  // Five 8-byte words; a fatal check, because the slices below would read past a shorter record.
  ASSERT_EQ(record.size(), 40u);
  EXPECT_EQ(Slice(record, 0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));  // type 0
  EXPECT_NE(Slice(record, 8), Bytes(8));  // the copy trampoline
  // The engine holds the address of the object inside the variant, so the variant must stay in
  // place while registered.
  EXPECT_EQ(Slice(record, 16), Word(&std::get<PixelBufferTexture>(texture)));
  EXPECT_EQ(Slice(record, 24), Bytes(8));
  EXPECT_EQ(Slice(record, 32), Bytes(8));

  // Width and height differ so that swapped arguments would show up.
  EXPECT_EQ(FlutterStandinCopyPixelBuffer(engine_.get(), id, 64, 48), &buffer);
  EXPECT_EQ(asked_width, 64u);
  EXPECT_EQ(asked_height, 48u);
  EXPECT_TRUE(textures_->MarkTextureFrameAvailable(id));
  EXPECT_TRUE(textures_->UnregisterTexture(id));
  EXPECT_FALSE(textures_->MarkTextureFrameAvailable(id));
}

TEST_F(TextureRegistrarTest, GpuSurfaceTextureRecord) {
  TextureVariant texture = GpuSurfaceTexture(
      0x0105, [](size_t, size_t) -> const FlutterDesktopGpuSurfaceDescriptor* {
        return nullptr;
      });
  int64_t id = textures_->RegisterTexture(&texture);
  ASSERT_GE(id, 0);
  Bytes record = RecordOf(id);
  EXPECT_EQ(Slice(record, 0), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));  // type 1
  // 32 is what follows the type word: 40 - 8. The next word shows little-endian order, with 0x0105
  // stored as 05 01.
  EXPECT_EQ(Slice(record, 8), (Bytes{32, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(record, 16), (Bytes{0x05, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(Slice(record, 24), Bytes(8));  // the descriptor trampoline
  EXPECT_EQ(Slice(record, 32), Word(&std::get<GpuSurfaceTexture>(texture)));
  textures_->UnregisterTexture(id);
}

TEST_F(TextureRegistrarTest, UnknownTextureIsRefusedWithoutTheEngine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(textures_->RegisterTexture(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Attempting to register unknown texture variant.\n");
  EXPECT_EQ(FlutterStandinTextureCount(engine_.get()), 0u);
}

TEST_F(TextureRegistrarTest, CompletionRunsOnceAfterTheEngineLetGo) {
  TextureVariant texture = PixelBufferTexture(nullptr);
  int64_t id = textures_->RegisterTexture(&texture);
  ASSERT_EQ(FlutterStandinTextureCount(engine_.get()), 1u);
  // An empty callback gives the engine no frame.
  EXPECT_EQ(FlutterStandinCopyPixelBuffer(engine_.get(), id, 1, 1), nullptr);

  // The callback captures a copy, which keeps the use count above 1 until every copy of the
  // callback is destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::vector<size_t> textures_left_at_completion;
  textures_->UnregisterTexture(id, [&, sentinel] {
    textures_left_at_completion.push_back(
        FlutterStandinTextureCount(engine_.get()));
  });
  // Not within the call: the engine lets go at its next frame.
  EXPECT_TRUE(textures_left_at_completion.empty());
  FlutterStandinRenderFrame(engine_.get());
  // One element proves a single run; its value 0 proves the texture was already gone from the
  // engine by then.
  EXPECT_EQ(textures_left_at_completion, std::vector<size_t>{0});
  EXPECT_EQ(sentinel.use_count(), 1);  // the completion record is freed
}

// A plugin that draws into a texture, as plugins do: it owns the pixels its
// frames point into and frees them once the engine has let go of the
// texture, which may still copy a frame in flight after the unregistration
// was asked for.
class PixelSource {
 public:
  // The callback captures this, so the object must not move. Registration comes last because it
  // passes the address of texture_, which must be built already.
  explicit PixelSource(TextureRegistrar* registrar)
      : registrar_(registrar),
        pixels_(std::make_unique<Bytes>(Bytes{0x10, 0x20, 0x30, 0x40})),
        texture_(PixelBufferTexture(
            [this](size_t, size_t) -> const FlutterDesktopPixelBuffer* {
              if (!pixels_) return nullptr;
              // Kept in a member because the engine reads the returned struct after the callback
              // has returned. The four bytes make one 1x1 pixel.
              frame_ = {pixels_->data(), 1, 1, nullptr, nullptr};
              return &frame_;
            })),
        id_(registrar->RegisterTexture(&texture_)) {}

  void NewFrame() { registrar_->MarkTextureFrameAvailable(id_); }
  // Only requests the release; pixels_ stays valid until the completion runs, so this object must
  // outlive that moment.
  void Stop() {
    registrar_->UnregisterTexture(id_, [this] { pixels_.reset(); });
  }

  int64_t id() const { return id_; }
  bool holds_pixels() const { return pixels_ != nullptr; }

 private:
  TextureRegistrar* registrar_;
  std::unique_ptr<Bytes> pixels_;
  FlutterDesktopPixelBuffer frame_{};
  TextureVariant texture_;
  int64_t id_;
};

TEST_F(TextureRegistrarTest, PixelsLiveUntilTheEngineLetsGoOfTheTexture) {
  PixelSource source(textures_.get());
  ASSERT_GE(source.id(), 0);
  // Announcing a frame before stopping leaves one pending, which the render below copies before
  // the completion frees the pixels.
  source.NewFrame();
  source.Stop();
  EXPECT_TRUE(source.holds_pixels());
  FlutterStandinRenderFrame(engine_.get());
  EXPECT_EQ(engine_.CopiedFrame(source.id()),
            (Bytes{0x10, 0x20, 0x30, 0x40}));  // the frame in flight
  EXPECT_FALSE(source.holds_pixels());
}

}  // namespace
}  // namespace flutter
