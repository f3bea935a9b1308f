/*
 * Puts textures that hold C++ callbacks behind the engine's C texture interface. Registration
 * picks the C trampoline for the kind of texture and passes the address of the held alternative as
 * user_data, so the texture must stay alive and in place until it is unregistered. When the engine
 * wants a frame it calls the trampoline, which reaches the stored callback through that address.
 * An unregistration callback travels in the same way, as a heap record that its trampoline frees.
 */
#include <iostream>
#include <memory>

#include "engine_boundary.h"
#include "flutter/texture_registrar.h"

namespace flutter {
namespace {

constexpr size_t kGpuSurfaceConfigSize = 32;

// The engine's frame callbacks. Nothing may unwind into the engine: a
// callback that is empty or throws gives the engine no frame.
template <typename Callback>
auto FrameOrNull(const Callback& callback, size_t width, size_t height)
    -> decltype(callback(width, height)) {
  try {
    return callback ? callback(width, height) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

const FlutterDesktopPixelBuffer* CopyPixelBuffer(size_t width, size_t height,
                                                 void* user_data) {
  return FrameOrNull(
      static_cast<PixelBufferTexture*>(user_data)->copy_buffer_callback(),
      width, height);
}

const FlutterDesktopGpuSurfaceDescriptor* ObtainDescriptor(size_t width,
                                                           size_t height,
                                                           void* user_data) {
  return FrameOrNull(
      static_cast<GpuSurfaceTexture*>(user_data)->obtain_descriptor_callback(),
      width, height);
}

// Runs the stored completion once and frees its record.
void CompleteUnregistration(void* user_data) {
  std::unique_ptr<std::function<void()>> completion(
      static_cast<std::function<void()>*>(user_data));
  CallFromEngine(
      "Error: Unhandled exception in a texture unregistration callback.",
      *completion);
}

}  // namespace

TextureRegistrarImpl::TextureRegistrarImpl(
    FlutterDesktopTextureRegistrarRef texture_registrar)
    : texture_registrar_(texture_registrar) {}

int64_t TextureRegistrarImpl::RegisterTexture(TextureVariant* texture) {
  FlutterDesktopTextureInfo info = {};
  // std::get_if gives a pointer into the caller's variant, not a copy, and null when the other
  // kind is held. A null texture fails both tests and ends at the -1 below.
  if (auto* pixels =
          texture ? std::get_if<PixelBufferTexture>(texture) : nullptr) {
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = CopyPixelBuffer;
    info.pixel_buffer_config.user_data = pixels;
  } else if (auto* surface =
                 texture ? std::get_if<GpuSurfaceTexture>(texture) : nullptr) {
    info.type = kFlutterDesktopGpuSurfaceTexture;
    info.gpu_surface_config.struct_size = kGpuSurfaceConfigSize;
    info.gpu_surface_config.type = surface->surface_type();
    info.gpu_surface_config.callback = ObtainDescriptor;
    info.gpu_surface_config.user_data = surface;
  } else {
    std::cerr << "Attempting to register unknown texture variant." << std::endl;
    return -1;
  }
  return FlutterDesktopTextureRegistrarRegisterExternalTexture(
      texture_registrar_, &info);
}

bool TextureRegistrarImpl::MarkTextureFrameAvailable(int64_t texture_id) {
  return FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
      texture_registrar_, texture_id);
}

void TextureRegistrarImpl::UnregisterTexture(int64_t texture_id,
                                             std::function<void()> callback) {
  // An empty callback registers no completion, so CompleteUnregistration is not handed an empty
  // function to call.
  if (!callback) {
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(
        texture_registrar_, texture_id, nullptr, nullptr);
    return;
  }
  auto completion =
      std::make_unique<std::function<void()>>(std::move(callback));
  // The record leaves as a raw pointer and CompleteUnregistration takes it back into a unique_ptr.
  // Freeing it here as well would delete it twice.
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(
      texture_registrar_, texture_id, CompleteUnregistration,
      completion.release());
}

bool TextureRegistrarImpl::UnregisterTexture(int64_t texture_id) {
  // nullptr becomes an empty std::function, which selects the other overload and its path without
  // a completion.
  UnregisterTexture(texture_id, nullptr);
  return true;
}

}  // namespace flutter
