// Test support: one stand-in engine owned for the length of a test, with
// the control calls tests use most wrapped for C++. Platform thread only.
#ifndef FLUTTER_STANDIN_ENGINE_H_
#define FLUTTER_STANDIN_ENGINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flutter_standin.h"

class StandinEngine {
 public:
  using Bytes = std::vector<uint8_t>;

  StandinEngine() {
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = L"data\\flutter_assets";
    properties.icu_data_path = L"data\\icudtl.dat";
    properties.aot_library_path = L"data\\app.so";
    properties.dart_entrypoint = "";
    engine_ = FlutterDesktopEngineCreate(&properties);
  }
  ~StandinEngine() { Destroy(); }
  StandinEngine(const StandinEngine&) = delete;
  StandinEngine& operator=(const StandinEngine&) = delete;

  FlutterDesktopEngineRef get() const { return engine_; }
  FlutterDesktopMessengerRef messenger() const {
    return FlutterDesktopEngineGetMessenger(engine_);
  }

  // The view controller takes the engine over and ends it when destroyed.
  FlutterDesktopViewControllerRef HandToViewController(int width, int height) {
    FlutterDesktopViewControllerRef controller =
        FlutterDesktopViewControllerCreate(width, height, engine_);
    if (controller) engine_ = nullptr;
    return controller;
  }

  void Destroy() {
    if (engine_) FlutterDesktopEngineDestroy(engine_);
    engine_ = nullptr;
  }

  // Delivers a message as the Dart side; 0 when the channel has no callback.
  uint64_t Deliver(const std::string& channel, const Bytes& message) const {
    return FlutterStandinDeliverMessage(engine_, channel.c_str(),
                                        message.data(), message.size());
  }

  // The host's answer to a delivery, if it has answered.
  std::optional<Bytes> ResponseTo(uint64_t delivery) const {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FlutterStandinGetResponse(engine_, delivery, &data, &size)) {
      return std::nullopt;
    }
    return Bytes(data, data + size);
  }

  bool HasCallback(const std::string& channel) const {
    FlutterDesktopMessageCallback callback = nullptr;
    void* user_data = nullptr;
    return FlutterStandinGetChannelCallback(engine_, channel.c_str(), &callback,
                                            &user_data);
  }

  static std::string LastViolation() {
    char text[256];
    FlutterStandinLastProtocolViolation(text, sizeof(text));
    return text;
  }

 private:
  FlutterDesktopEngineRef engine_ = nullptr;
};

#endif  // FLUTTER_STANDIN_ENGINE_H_
