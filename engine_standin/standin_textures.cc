// The stand-in's texture registrar: external textures registered and
// unregistered by the host, and their frames as the engine copies them. As
// in an engine, a texture's pixels are copied on a thread of the engine's
// own, and an unregistered texture is let go only at the next frame, after
// a frame in flight may still have been copied from it; the completion then
// runs on the platform thread.
#include <cstring>
#include <thread>
#include <utility>

#include "standin_internal.h"

using standin::Bytes;
using standin::OnPlatformThread;
using standin::ReportViolation;
using standin::Texture;

namespace {

// A registrar that outlived its engine is reported; platform-only calls
// also check the thread.
bool Usable(FlutterDesktopTextureRegistrarRef registrar, const char* function,
            bool platform_thread_only) {
  bool engine_destroyed;
  {
    std::lock_guard<std::mutex> lock(registrar->lock);
    engine_destroyed = registrar->engine_destroyed;
  }
  if (engine_destroyed) {
    ReportViolation(function, "texture registrar used after its engine");
    return false;
  }
  return !platform_thread_only ||
         OnPlatformThread(registrar->platform_thread, function);
}

// Runs `work` on a thread of the engine's own and waits for it.
template <typename Work>
void OnEngineThread(Work work) {
  std::thread(work).join();
}

Bytes PixelsOf(const FlutterDesktopPixelBuffer* frame) {
  if (!frame || !frame->buffer) return Bytes();
  return Bytes(frame->buffer, frame->buffer + frame->width * frame->height * 4);
}

// The frame a pixel-buffer texture gives for the given size, copied; its
// release callback runs once the engine is done with it. Engine thread.
Bytes CopyFrame(const FlutterDesktopTextureInfo& info, size_t width,
                size_t height) {
  const FlutterDesktopPixelBufferTextureConfig& config =
      info.pixel_buffer_config;
  const FlutterDesktopPixelBuffer* frame =
      config.callback(width, height, config.user_data);
  Bytes pixels = PixelsOf(frame);
  if (frame && frame->release_callback) {
    frame->release_callback(frame->release_context);
  }
  return pixels;
}

// Takes the unregistered textures out of the registrar.
std::vector<Texture> TakeUnregistered(
    FlutterDesktopTextureRegistrarRef registrar) {
  std::vector<Texture> unregistered;
  std::lock_guard<std::mutex> lock(registrar->lock);
  for (auto it = registrar->textures.begin();
       it != registrar->textures.end();) {
    if (it->second.unregistering) {
      unregistered.push_back(it->second);
      it = registrar->textures.erase(it);
    } else {
      ++it;
    }
  }
  return unregistered;
}

}  // namespace

namespace standin {

void CompleteTextureUnregistrations(FlutterDesktopEngine* engine) {
  for (const Texture& texture : TakeUnregistered(&engine->texture_registrar)) {
    if (texture.on_unregistered) {
      texture.on_unregistered(texture.on_unregistered_user_data);
    }
  }
}

void DrawTextures(FlutterDesktopEngine* engine) {
  FlutterDesktopTextureRegistrar& registrar = engine->texture_registrar;
  std::vector<std::pair<int64_t, FlutterDesktopTextureInfo>> marked;
  {
    std::lock_guard<std::mutex> lock(registrar.lock);
    for (auto& entry : registrar.textures) {
      Texture& texture = entry.second;
      if (texture.frame_available &&
          texture.info.type == kFlutterDesktopPixelBufferTexture) {
        marked.emplace_back(entry.first, texture.info);
      }
      texture.frame_available = false;
    }
  }
  std::vector<Bytes> frames(marked.size());
  OnEngineThread([&] {
    for (size_t i = 0; i < marked.size(); ++i) {
      frames[i] = CopyFrame(marked[i].second, 1, 1);
    }
  });
  {
    std::lock_guard<std::mutex> lock(registrar.lock);
    for (size_t i = 0; i < marked.size(); ++i) {
      registrar.copied_frames[marked[i].first] = std::move(frames[i]);
    }
  }
  CompleteTextureUnregistrations(engine);
}

}  // namespace standin

extern "C" {

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info) {
  if (!Usable(texture_registrar,
              "FlutterDesktopTextureRegistrarRegisterExternalTexture", true)) {
    return -1;
  }
  if (!info || (info->type != kFlutterDesktopPixelBufferTexture &&
                info->type != kFlutterDesktopGpuSurfaceTexture)) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(texture_registrar->lock);
  int64_t id = texture_registrar->next_id++;
  texture_registrar->textures[id].info = *info;
  return id;
}

// The engine lets go of the texture at its next frame; the completion runs
// then, never within this call.
void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  if (!Usable(texture_registrar,
              "FlutterDesktopTextureRegistrarUnregisterExternalTexture",
              true)) {
    return;
  }
  std::lock_guard<std::mutex> lock(texture_registrar->lock);
  Texture& texture = texture_registrar->textures[texture_id];
  texture.unregistering = true;
  texture.on_unregistered = callback;
  texture.on_unregistered_user_data = user_data;
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  if (!Usable(texture_registrar,
              "FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable",
              false)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(texture_registrar->lock);
  auto found = texture_registrar->textures.find(texture_id);
  if (found == texture_registrar->textures.end() ||
      found->second.unregistering) {
    return false;
  }
  found->second.frame_available = true;
  return true;
}

bool FlutterStandinGetTextureInfo(FlutterDesktopEngineRef engine,
                                  int64_t texture_id,
                                  FlutterDesktopTextureInfo* info) {
  FlutterDesktopTextureRegistrar& registrar = engine->texture_registrar;
  std::lock_guard<std::mutex> lock(registrar.lock);
  auto found = registrar.textures.find(texture_id);
  if (found == registrar.textures.end()) return false;
  *info = found->second.info;
  return true;
}

const FlutterDesktopPixelBuffer* FlutterStandinCopyPixelBuffer(
    FlutterDesktopEngineRef engine, int64_t texture_id, size_t width,
    size_t height) {
  FlutterDesktopTextureInfo info;
  if (!FlutterStandinGetTextureInfo(engine, texture_id, &info) ||
      info.type != kFlutterDesktopPixelBufferTexture) {
    return nullptr;
  }
  const FlutterDesktopPixelBuffer* frame = nullptr;
  OnEngineThread([&] {
    frame = info.pixel_buffer_config.callback(
        width, height, info.pixel_buffer_config.user_data);
  });
  return frame;
}

bool FlutterStandinGetCopiedFrame(FlutterDesktopEngineRef engine,
                                  int64_t texture_id, uint8_t* pixels,
                                  size_t* size) {
  FlutterDesktopTextureRegistrar& registrar = engine->texture_registrar;
  std::lock_guard<std::mutex> lock(registrar.lock);
  auto found = registrar.copied_frames.find(texture_id);
  if (found == registrar.copied_frames.end()) return false;
  size_t length = std::min(*size, found->second.size());
  if (length > 0) std::memcpy(pixels, found->second.data(), length);
  *size = found->second.size();
  return true;
}

size_t FlutterStandinTextureCount(FlutterDesktopEngineRef engine) {
  FlutterDesktopTextureRegistrar& registrar = engine->texture_registrar;
  std::lock_guard<std::mutex> lock(registrar.lock);
  return registrar.textures.size();
}

}  // extern "C"
