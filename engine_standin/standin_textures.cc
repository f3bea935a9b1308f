// The stand-in's texture registrar: external textures registered and
// unregistered by the host, and their frames as the engine would copy them.
#include "standin_internal.h"

using standin::OnPlatformThread;

extern "C" {

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info) {
  if (!OnPlatformThread(
          texture_registrar->platform_thread,
          "FlutterDesktopTextureRegistrarRegisterExternalTexture")) {
    return -1;
  }
  if (!info || (info->type != kFlutterDesktopPixelBufferTexture &&
                info->type != kFlutterDesktopGpuSurfaceTexture)) {
    return -1;
  }
  int64_t id = texture_registrar->next_id++;
  texture_registrar->textures[id] = *info;
  return id;
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  if (!OnPlatformThread(
          texture_registrar->platform_thread,
          "FlutterDesktopTextureRegistrarUnregisterExternalTexture")) {
    return;
  }
  // The texture is released before the completion runs.
  texture_registrar->textures.erase(texture_id);
  if (callback) callback(user_data);
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  return texture_registrar->textures.count(texture_id) > 0;
}

bool FlutterStandinGetTextureInfo(FlutterDesktopEngineRef engine,
                                  int64_t texture_id,
                                  FlutterDesktopTextureInfo* info) {
  const auto& textures = engine->texture_registrar.textures;
  auto found = textures.find(texture_id);
  if (found == textures.end()) return false;
  *info = found->second;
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
  return info.pixel_buffer_config.callback(width, height,
                                           info.pixel_buffer_config.user_data);
}

size_t FlutterStandinTextureCount(FlutterDesktopEngineRef engine) {
  return engine->texture_registrar.textures.size();
}

}  // extern "C"
