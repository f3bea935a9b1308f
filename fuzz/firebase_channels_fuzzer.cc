// Delivers arbitrary bytes on the Firebase core channels. The first input
// byte picks the channel, the rest is the message. Every message must be
// answered exactly once, with a reply or the empty reply, and never crash,
// and what the answer costs in memory must follow the message's length,
// never the counts it declares.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "allocation_bound.h"
#include "host_api.h"

namespace {

using firebase_core_windows::CoreFirebaseOptions;
using firebase_core_windows::CoreInitializeResponse;
using firebase_core_windows::EncodableList;
using firebase_core_windows::EncodableMap;
using firebase_core_windows::ErrorOr;
using firebase_core_windows::FlutterError;

// Keeps the installed handlers and calls them as the engine would.
class DirectMessenger : public flutter::BinaryMessenger {
 public:
  void Send(const std::string&, const uint8_t*, size_t,
            flutter::BinaryReply) const override {}
  void SetMessageHandler(const std::string& channel,
                         flutter::BinaryMessageHandler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }
  const std::map<std::string, flutter::BinaryMessageHandler>& handlers() const {
    return handlers_;
  }

 private:
  std::map<std::string, flutter::BinaryMessageHandler> handlers_;
};

// Answers every call at once with a success that echoes its arguments.
class EchoApi : public firebase_core_windows::FirebaseCoreHostApi,
                public firebase_core_windows::FirebaseAppHostApi {
 public:
  void InitializeApp(
      const std::string& app_name, const CoreFirebaseOptions& options,
      std::function<void(ErrorOr<CoreInitializeResponse>)> result) override {
    result(CoreInitializeResponse(app_name, options, EncodableMap{}));
  }
  void InitializeCore(
      std::function<void(ErrorOr<EncodableList>)> result) override {
    result(EncodableList{});
  }
  void OptionsFromResource(
      std::function<void(ErrorOr<CoreFirebaseOptions>)> result) override {
    result(CoreFirebaseOptions("", "", "", ""));
  }
  void SetAutomaticDataCollectionEnabled(
      const std::string&, bool,
      std::function<void(std::optional<FlutterError>)> result) override {
    result(std::nullopt);
  }
  void SetAutomaticResourceManagementEnabled(
      const std::string&, bool,
      std::function<void(std::optional<FlutterError>)> result) override {
    result(FlutterError("code"));
  }
  void Delete(
      const std::string&,
      std::function<void(std::optional<FlutterError>)> result) override {
    result(std::nullopt);
  }
};

// As for the standard codec: an element takes 56 bytes and at least one
// message byte, a vector that grows by doubling asks for at most four times
// its content. The echoing handler copies the options a few times over
// into its reply, a few bytes per message byte.
constexpr size_t kBytesPerMessageByte = 256;
// The channel's call, the reply and its error texts.
constexpr size_t kFixedBytes = 8192;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  allocation_bound::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DirectMessenger* messenger = [] {
    std::cerr.setstate(std::ios::badbit);  // bad input is reported by line
    static EchoApi api;
    auto* direct = new DirectMessenger;
    firebase_core_windows::FirebaseCoreHostApi::SetUp(direct, &api);
    firebase_core_windows::FirebaseAppHostApi::SetUp(direct, &api);
    if (direct->handlers().size() != 6) std::abort();
    return direct;
  }();
  if (size == 0) return 0;
  auto handler = messenger->handlers().begin();
  std::advance(handler, data[0] % messenger->handlers().size());
  int replies = 0;
  allocation_bound::Check(size, kBytesPerMessageByte, kFixedBytes, [&] {
    handler->second(size > 1 ? data + 1 : nullptr, size - 1,
                    [&replies](const uint8_t*, size_t) { ++replies; });
  });
  if (replies != 1) std::abort();
  return 0;
}
