// Control interface of the stand-in engine library. Tests use it to play the
// engine's Dart side: deliver messages to the host and read its answers,
// answer or refuse the host's own messages, shut the engine down, and check
// that the host kept the engine's rules (reference balance, protocol
// violations). Functions that make the engine call into the host must be
// called on the platform thread, as the real engine only calls back there.
#ifndef FLUTTER_STANDIN_H_
#define FLUTTER_STANDIN_H_

#include <stddef.h>
#include <stdint.h>

#include "flutter_windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// A message the host sent to the Dart side. Pointers stay valid until the
// engine is destroyed.
typedef struct {
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  bool expects_reply;
  bool answered;
} FlutterStandinSentMessage;

// Delivers a message on a channel as the Dart side would. Returns an id for
// reading the answer, or 0 when no callback is set for the channel (the
// host never sees such a message).
FLUTTER_EXPORT uint64_t FlutterStandinDeliverMessage(
    FlutterDesktopEngineRef engine, const char* channel, const uint8_t* message,
    size_t message_size);
// True once the host has answered the delivery; the bytes stay valid until
// the engine is destroyed.
FLUTTER_EXPORT bool FlutterStandinGetResponse(FlutterDesktopEngineRef engine,
                                              uint64_t delivery,
                                              const uint8_t** data,
                                              size_t* data_size);
// Forgets an answered delivery, as the engine does once the answer has
// reached the Dart side: its bytes are gone, and a later response with its
// handle is reported as a second one.
FLUTTER_EXPORT void FlutterStandinRetireDelivery(FlutterDesktopEngineRef engine,
                                                 uint64_t delivery);
// True when a callback is set for the channel; reports it and its user data.
FLUTTER_EXPORT bool FlutterStandinGetChannelCallback(
    FlutterDesktopEngineRef engine, const char* channel,
    FlutterDesktopMessageCallback* callback, void** user_data);

FLUTTER_EXPORT size_t
FlutterStandinSentMessageCount(FlutterDesktopEngineRef engine);
FLUTTER_EXPORT bool FlutterStandinGetSentMessage(
    FlutterDesktopEngineRef engine, size_t index,
    FlutterStandinSentMessage* sent);
// The next FlutterDesktopMessengerSendWithReply returns false.
FLUTTER_EXPORT void FlutterStandinRefuseNextSendWithReply(
    FlutterDesktopEngineRef engine);
// Answers a message the host sent with a reply callback.
FLUTTER_EXPORT bool FlutterStandinAnswerSentMessage(
    FlutterDesktopEngineRef engine, size_t index, const uint8_t* data,
    size_t data_size);

// Shuts the engine down as it does when it stops: registrars are destroyed
// and the messenger becomes unavailable. The engine object stays until it is
// destroyed. Outstanding replies to the host get an empty answer, so that
// what the host keeps for them is freed; that is this stand-in's own choice,
// which a real engine does not promise, so no test of the host relies on it.
FLUTTER_EXPORT void FlutterStandinShutDownEngine(
    FlutterDesktopEngineRef engine);
// Renders a frame: draws the textures whose frames are available, lets go
// of the textures the host unregistered (running their completions) and
// runs the pending next-frame callback.
FLUTTER_EXPORT void FlutterStandinRenderFrame(FlutterDesktopEngineRef engine);

// What the engine was started with; pointers stay valid while the engine
// exists. `argv_was_null` tells whether the host passed a null vector.
typedef struct {
  int32_t argc;
  bool argv_was_null;
  const char* dart_entrypoint;
  const wchar_t* aot_library_path;
} FlutterStandinLaunch;
FLUTTER_EXPORT bool FlutterStandinGetLaunch(FlutterDesktopEngineRef engine,
                                            FlutterStandinLaunch* launch);
// One entry-point argument as it arrived, or null past the end.
FLUTTER_EXPORT const char* FlutterStandinGetEntrypointArgument(
    FlutterDesktopEngineRef engine, int32_t index);
// Engines created and not destroyed yet.
FLUTTER_EXPORT size_t FlutterStandinLiveEngineCount(void);
// The engine created last and not destroyed yet, or null.
FLUTTER_EXPORT FlutterDesktopEngineRef FlutterStandinLastEngine(void);

// The next FlutterDesktopViewControllerCreate fails (and, as it always
// does, takes the engine with it).
FLUTTER_EXPORT void FlutterStandinRefuseNextViewController(void);
// From now on FlutterDesktopViewControllerHandleTopLevelWindowProc consumes
// `message` with `result`.
FLUTTER_EXPORT void FlutterStandinConsumeTopLevelMessage(UINT message,
                                                         LRESULT result);
FLUTTER_EXPORT void FlutterStandinClearConsumedMessages(void);
// How often the host reloaded the engine's system fonts.
FLUTTER_EXPORT int FlutterStandinReloadSystemFontsCount(
    FlutterDesktopEngineRef engine);
// Frames the engine has rendered since it was created.
FLUTTER_EXPORT int FlutterStandinFrameCount(FlutterDesktopEngineRef engine);

// The destruction handler the host set on a registrar, or null.
FLUTTER_EXPORT FlutterDesktopOnPluginRegistrarDestroyed
FlutterStandinGetDestructionHandler(FlutterDesktopPluginRegistrarRef registrar);

// The record a texture was registered with; false for an unknown id.
FLUTTER_EXPORT bool FlutterStandinGetTextureInfo(
    FlutterDesktopEngineRef engine, int64_t texture_id,
    FlutterDesktopTextureInfo* info);
// Asks a pixel-buffer texture for a frame, as the engine does when it
// draws, on a thread of the engine's own; null for an unknown id or another
// kind.
FLUTTER_EXPORT const FlutterDesktopPixelBuffer* FlutterStandinCopyPixelBuffer(
    FlutterDesktopEngineRef engine, int64_t texture_id, size_t width,
    size_t height);
// The pixels the engine copied from a texture at its latest frame (frames
// are drawn by FlutterStandinRenderFrame and the view's own frames): false
// when it copied none. `*size` gets their length; at most the `*size`
// given are copied into `pixels`.
FLUTTER_EXPORT bool FlutterStandinGetCopiedFrame(FlutterDesktopEngineRef engine,
                                                 int64_t texture_id,
                                                 uint8_t* pixels, size_t* size);
FLUTTER_EXPORT size_t
FlutterStandinTextureCount(FlutterDesktopEngineRef engine);

// Process-wide: messenger AddRef calls minus Release calls.
FLUTTER_EXPORT int64_t FlutterStandinMessengerReferenceBalance(void);
// Process-wide: how often the host broke the engine's rules, and the latest
// description (copied into the buffer, truncated and zero-terminated).
FLUTTER_EXPORT size_t FlutterStandinProtocolViolationCount(void);
FLUTTER_EXPORT void FlutterStandinLastProtocolViolation(char* buffer,
                                                        size_t capacity);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // FLUTTER_STANDIN_H_
