// Test support: one stand-in engine owned for the length of a test, with
// the control calls tests use most wrapped for C++, and a message pump for
// tests whose engine has a view. Platform thread only.
#ifndef FLUTTER_STANDIN_ENGINE_H_
#define FLUTTER_STANDIN_ENGINE_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "flutter_standin.h"

// Runs the thread's message loop, where the engine's frames and timers
// arrive, until `done` holds or 10 s have passed; returns `done()`.
template <typename Condition>
bool PumpMessagesUntil(Condition done) {
  ULONGLONG deadline = GetTickCount64() + 10000;
  while (!done() && GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

class StandinEngine {
 public:
  using Bytes = std::vector<uint8_t>;

  StandinEngine() : StandinEngine(DataDirectory()) {}
  // An engine whose program is the one in `data` (see DataDirectory).
  explicit StandinEngine(const std::wstring& data) {
    const std::wstring assets = data + L"\\flutter_assets";
    const std::wstring icu_data = data + L"\\icudtl.dat";
    const std::wstring aot_library = data + L"\\app.so";
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icu_data.c_str();
    properties.aot_library_path = aot_library.c_str();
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

  // The pixels the engine copied from a texture at its latest frame.
  std::optional<Bytes> CopiedFrame(int64_t texture_id) const {
    size_t size = 0;
    if (!FlutterStandinGetCopiedFrame(engine_, texture_id, nullptr, &size)) {
      return std::nullopt;
    }
    Bytes pixels(size);
    FlutterStandinGetCopiedFrame(engine_, texture_id, pixels.data(), &size);
    return pixels;
  }

  bool HasCallback(const std::string& channel) const {
    FlutterDesktopMessageCallback callback = nullptr;
    void* user_data = nullptr;
    return FlutterStandinGetChannelCallback(engine_, channel.c_str(), &callback,
                                            &user_data);
  }

  // A data directory the engine accepts ("flutter_assets", "icudtl.dat",
  // and "app.so" holding a script with the given `steps`, none unless
  // named), beside the test program as `name`; made on first use. Test
  // programs run in parallel, so the script is written beside it and moved
  // into place whole.
  static std::wstring DataDirectory(const std::wstring& name = L"standin-data",
                                    const std::string& steps = "") {
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring directory(program, length);
    directory =
        directory.substr(0, directory.find_last_of(L'\\')) + L"\\" + name;
    CreateDirectoryW(directory.c_str(), nullptr);
    CreateDirectoryW((directory + L"\\flutter_assets").c_str(), nullptr);
    std::ofstream((directory + L"\\icudtl.dat").c_str(), std::ios::app);
    const std::string script = "#!tillvo-standin-script\n" + steps;
    const std::wstring program_file = directory + L"\\app.so";
    std::string present;
    {
      std::ifstream file(program_file.c_str(), std::ios::binary);
      present.assign(std::istreambuf_iterator<char>(file), {});
    }
    if (present != script) {
      const std::wstring written =
          program_file + L"." + std::to_wstring(GetCurrentProcessId());
      std::ofstream(written.c_str(), std::ios::binary) << script;
      MoveFileExW(written.c_str(), program_file.c_str(),
                  MOVEFILE_REPLACE_EXISTING);
    }
    return directory;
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
