// External textures for plugins compiled into the host. A texture object
// must stay alive, at the same address, while it is registered: the engine
// calls its callback with the object as user data, whenever it needs a
// frame and on whichever thread it chooses. Registration, marking and
// unregistering are called on the platform thread.
#ifndef FLUTTER_TEXTURE_REGISTRAR_H_
#define FLUTTER_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "flutter_windows.h"

namespace flutter {

// Hands the engine a pixel buffer of the requested size.
class PixelBufferTexture {
 public:
  using CopyBufferCallback = std::function<const FlutterDesktopPixelBuffer*(
      size_t width, size_t height)>;

  explicit PixelBufferTexture(CopyBufferCallback copy_buffer_callback)
      : copy_buffer_callback_(std::move(copy_buffer_callback)) {}

  const CopyBufferCallback& copy_buffer_callback() const {
    return copy_buffer_callback_;
  }

 private:
  CopyBufferCallback copy_buffer_callback_;
};

// Hands the engine a descriptor of a GPU surface of the requested size.
class GpuSurfaceTexture {
 public:
  using ObtainDescriptorCallback =
      std::function<const FlutterDesktopGpuSurfaceDescriptor*(size_t width,
                                                              size_t height)>;

  GpuSurfaceTexture(int32_t surface_type,
                    ObtainDescriptorCallback obtain_descriptor_callback)
      : surface_type_(surface_type),
        obtain_descriptor_callback_(std::move(obtain_descriptor_callback)) {}

  int32_t surface_type() const { return surface_type_; }
  const ObtainDescriptorCallback& obtain_descriptor_callback() const {
    return obtain_descriptor_callback_;
  }

 private:
  int32_t surface_type_;
  ObtainDescriptorCallback obtain_descriptor_callback_;
};

using TextureVariant = std::variant<PixelBufferTexture, GpuSurfaceTexture>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // The texture's id, or -1 when `texture` holds no known kind.
  virtual int64_t RegisterTexture(TextureVariant* texture) = 0;
  virtual bool MarkTextureFrameAvailable(int64_t texture_id) = 0;
  // `callback`, when not empty, runs once after the engine has let go of
  // the texture; only then may the texture object be destroyed.
  virtual void UnregisterTexture(int64_t texture_id,
                                 std::function<void()> callback) = 0;
  // Always true.
  virtual bool UnregisterTexture(int64_t texture_id) = 0;
};

// Over one engine texture registrar handle, which it does not own.
class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(
      FlutterDesktopTextureRegistrarRef texture_registrar);
  TextureRegistrarImpl(const TextureRegistrarImpl&) = delete;
  TextureRegistrarImpl& operator=(const TextureRegistrarImpl&) = delete;

  int64_t RegisterTexture(TextureVariant* texture) override;
  bool MarkTextureFrameAvailable(int64_t texture_id) override;
  void UnregisterTexture(int64_t texture_id,
                         std::function<void()> callback) override;
  bool UnregisterTexture(int64_t texture_id) override;

 private:
  FlutterDesktopTextureRegistrarRef texture_registrar_;
};

}  // namespace flutter

#endif  // FLUTTER_TEXTURE_REGISTRAR_H_
