// A stand-in for one plugin library, built once per plugin with its name,
// registration function and channel given by the build. What a small real
// plugin does: it answers on a channel of its own, here every message with
// the standard codec's string "<plugin> ready", so a run shows the plugin
// registered and working, and notes each answer on standard output, as
// plugins write their diagnostics. Platform thread only, as the engine
// calls it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_libraries.h"
#ifdef PLUGIN_IMPORTS_MSVC_RUNTIME
#include "msvc_runtime_standin.h"
#endif

namespace {

void Answer(FlutterDesktopMessengerRef messenger,
            const FlutterDesktopMessage* message, void*) {
  const std::string text = std::string(PLUGIN_NAME) + " ready";
  std::vector<uint8_t> reply = {0x07, static_cast<uint8_t>(text.size())};
  reply.insert(reply.end(), text.begin(), text.end());
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      reply.data(), reply.size());
  std::printf("%s: answered\n", PLUGIN_NAME);
  std::fflush(stdout);
}

}  // namespace

void PLUGIN_REGISTER_FUNCTION(FlutterDesktopPluginRegistrarRef registrar) {
  if (!registrar) return;
#ifdef PLUGIN_IMPORTS_MSVC_RUNTIME
  // As an MSVC-built plugin calls into its runtime.
  if (TillvoRuntimeStandinAnswer() != 140) return;
#endif
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(registrar), PLUGIN_CHANNEL,
      Answer, nullptr);
}
