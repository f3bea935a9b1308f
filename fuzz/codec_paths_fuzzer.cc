// Reads arbitrary bytes on the codec's two paths, the buffer reader that
// the serializer drives directly and a derived reader that it drives
// through its operations, with the standard serializer, the core plugin's
// and an extension that reads in every way an extension may. Both paths
// must give the same value, report the same lines, leave the same bytes
// unread and throw the same. What was read must then be written alike by
// the buffer writer and a derived writer, after a short prefix and with
// room to spare. The first input byte picks the prefix and the room, the
// rest is the message.
#include <cstdlib>
#include <iterator>

#include "codec_paths.h"
#include "messages.h"

namespace {

using firebase_core_windows::CoreFirebaseOptions;
using firebase_core_windows::CoreInitializeResponse;
using flutter::StandardCodecSerializer;
using flutter::codec_paths::Bytes;
using flutter::codec_paths::ReadOutcome;

// The core plugin's values hold others: a response holds a map.
bool CoreParts(const flutter::CustomEncodableValue& custom,
               flutter::EncodableList* parts) {
  if (custom.Holds<CoreFirebaseOptions>()) {
    *parts = custom.Cast<CoreFirebaseOptions>().ToEncodableList();
    return true;
  }
  if (custom.Holds<CoreInitializeResponse>()) {
    *parts = custom.Cast<CoreInitializeResponse>().ToEncodableList();
    return true;
  }
  return false;
}

// Room past the prefix: none, some, and more than a value of the longest
// input writes.
constexpr size_t kSpares[] = {0, 1, 7, 64, 4096, 65536};

void CheckBothPaths(const StandardCodecSerializer& serializer,
                    const Bytes& message, const Bytes& prefix, size_t spare) {
  flutter::EncodableValue value;
  const ReadOutcome direct =
      flutter::codec_paths::ReadDirect(serializer, message, CoreParts, &value);
  const ReadOutcome derived =
      flutter::codec_paths::ReadDerived(serializer, message, CoreParts);
  if (!(direct == derived)) std::abort();
  if (!direct.thrown.empty()) return;
  if (flutter::codec_paths::WriteDirect(serializer, value, prefix, spare) !=
      flutter::codec_paths::WriteDerived(serializer, value, prefix)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const flutter::codec_paths::ProbeSerializer probes;
  if (size == 0) return 0;
  const Bytes prefix(data[0] % 8, 0xEE);
  const size_t spare = kSpares[data[0] / 8 % std::size(kSpares)];
  const Bytes message(data + 1, data + size);
  for (const StandardCodecSerializer* serializer :
       {&StandardCodecSerializer::GetInstance(),
        static_cast<const StandardCodecSerializer*>(
            &firebase_core_windows::PigeonInternalCodecSerializer::
                GetInstance()),
        static_cast<const StandardCodecSerializer*>(&probes)}) {
    CheckBothPaths(*serializer, message, prefix, spare);
  }
  return 0;
}
