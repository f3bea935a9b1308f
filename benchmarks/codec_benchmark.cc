// Throughput of the message codecs as the channels use them, the core
// plugin's (an extension of the standard serializer, which every channel of
// the program goes through) and the standard one, against references
// measured in the same run: a copy into fresh memory for large typed lists,
// msgpack-cxx packing the same value tree for encoding, and a copy of the
// same tree for decoding (decoding builds the tree, one allocation per node
// like the copy). Each benchmark is repeated and the repetitions of all of
// them are interleaved in random order, so that a machine busy with other
// work slows both sides of a ratio alike. The ratios, printed after the
// usual table, compare median CPU times: on a shared machine wall time also
// counts the time a side spent waiting for a processor.
#include <benchmark/benchmark.h>

#define MSGPACK_NO_BOOST
#include <functional>
#include <iostream>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "messages.h"

namespace {

using firebase_core_windows::CoreFirebaseOptions;
using firebase_core_windows::CoreInitializeResponse;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Both looked up once, as a channel does; the lookup takes a lock.
const flutter::StandardMessageCodec& StandardCodec() {
  static const flutter::StandardMessageCodec& codec =
      flutter::StandardMessageCodec::GetInstance();
  return codec;
}

const flutter::StandardMessageCodec& CoreCodec() {
  static const flutter::StandardMessageCodec& codec =
      firebase_core_windows::GetCodec();
  return codec;
}

struct NamedCodec {
  const char* name;
  const flutter::StandardMessageCodec& (*get)();
};
const NamedCodec kCodecs[] = {{"core", CoreCodec}, {"standard", StandardCodec}};

constexpr size_t kFloatListBytes = 1 << 20;

const EncodableValue& FloatList() {
  static const EncodableValue list = [] {
    std::vector<double> values(kFloatListBytes / sizeof(double));
    for (size_t i = 0; i < values.size(); ++i) values[i] = i * 0.5;
    return EncodableValue(std::move(values));
  }();
  return list;
}

// A map from strings to sale records, shaped like channel traffic. Prices
// are never whole numbers, so that msgpack writes them as doubles too.
EncodableValue RecordTree(int records) {
  EncodableMap root;
  for (int item = 0; item < records; ++item) {
    EncodableMap record{
        {"sku", "SKU-" + std::to_string(100000 + item)},
        {"name", "Item number " + std::to_string(item)},
        {"quantity", int32_t{item % 17}},
        {"price", 1.25 * item + 0.1},
        {"taxable", item % 3 == 0},
        {"barcode", int64_t{4006381333931LL + item}},
        {"tags", EncodableList{"food", "fresh", int32_t{item}}},
    };
    root.emplace("line-" + std::to_string(item), std::move(record));
  }
  return EncodableValue(std::move(root));
}

size_t EncodedSize(int records) {
  return StandardCodec().EncodeMessage(RecordTree(records))->size();
}

// The most records whose encoding stays below `limit` bytes.
int RecordsBelow(size_t limit) {
  int low = 1;       // encodes below the limit
  int high = 20000;  // does not
  while (high - low > 1) {
    int middle = (low + high) / 2;
    (EncodedSize(middle) < limit ? low : high) = middle;
  }
  return low;
}

// The tree sizes measured: small, either side of the 64 KiB where a
// doubling vector first needs 128 KiB, and large.
struct TreeCase {
  const char* name;
  int records;
};
const std::vector<TreeCase>& TreeCases() {
  static const std::vector<TreeCase> cases = [] {
    const int below_64k = RecordsBelow(64 * 1024);
    return std::vector<TreeCase>{{"14KB", RecordsBelow(14 * 1024)},
                                 {"64KB-", below_64k},
                                 {"64KB+", below_64k + 1},
                                 {"600KB", RecordsBelow(600 * 1024)}};
  }();
  return cases;
}

const EncodableValue& Tree(const TreeCase& tree) {
  static std::map<int, EncodableValue> trees;
  auto found = trees.find(tree.records);
  if (found == trees.end()) {
    found = trees.emplace(tree.records, RecordTree(tree.records)).first;
  }
  return found->second;
}

// The core plugin's initializeApp request and its reply, with their custom
// values.
CoreFirebaseOptions DemoOptions() {
  CoreFirebaseOptions options("AIzaSyDemoKey-0123456789", "1:204:windows:1",
                              "204", "tillvo-demo");
  options.set_database_url("https://tillvo-demo.example.test");
  options.set_storage_bucket("tillvo-demo.appspot.test");
  return options;
}
const EncodableValue& InitializeAppRequest() {
  static const EncodableValue request =
      EncodableList{"till-1", CustomEncodableValue(DemoOptions())};
  return request;
}
const EncodableValue& InitializeAppReply() {
  static const EncodableValue reply = EncodableList{CustomEncodableValue(
      CoreInitializeResponse("till-1", DemoOptions(), EncodableMap{}))};
  return reply;
}

void PackMsgpack(const EncodableValue& value,
                 msgpack::packer<msgpack::sbuffer>& packer) {
  value.Visit([&packer](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      packer.pack_nil();
    } else if constexpr (std::is_same_v<T, double>) {
      packer.pack_double(held);
    } else if constexpr (std::is_same_v<T, bool> ||
                         std::is_same_v<T, int32_t> ||
                         std::is_same_v<T, int64_t> ||
                         std::is_same_v<T, std::string>) {
      packer.pack(held);
    } else if constexpr (std::is_same_v<T, EncodableList>) {
      packer.pack_array(static_cast<uint32_t>(held.size()));
      for (const auto& element : held) PackMsgpack(element, packer);
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      packer.pack_map(static_cast<uint32_t>(held.size()));
      for (const auto& entry : held) {
        PackMsgpack(entry.first, packer);
        PackMsgpack(entry.second, packer);
      }
    } else {
      std::abort();  // the trees hold no other kinds
    }
  });
}

// The bytes copied into a vector allocated for them, as the encoder must;
// without zero-filling the vector first, which is not part of a copy.
void MemcpyFloatList(benchmark::State& state) {
  const auto* source = reinterpret_cast<const uint8_t*>(
      FloatList().Get<std::vector<double>>().data());
  for (auto _ : state) {
    std::vector<uint8_t> destination(source, source + kFloatListBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void EncodeFloatList(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = StandardCodec().EncodeMessage(FloatList());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void DecodeFloatList(benchmark::State& state) {
  auto bytes = StandardCodec().EncodeMessage(FloatList());
  for (auto _ : state) {
    auto value = StandardCodec().DecodeMessage(*bytes);
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void Encode(benchmark::State& state, const flutter::StandardMessageCodec& codec,
            const EncodableValue& value) {
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = codec.EncodeMessage(value);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
}

void Decode(benchmark::State& state, const flutter::StandardMessageCodec& codec,
            const EncodableValue& value) {
  auto bytes = codec.EncodeMessage(value);
  for (auto _ : state) {
    auto decoded = codec.DecodeMessage(*bytes);
    benchmark::DoNotOptimize(decoded.get());
  }
}

// What decoding must do at least: build the same tree, node by node.
void Copy(benchmark::State& state, const EncodableValue& value) {
  for (auto _ : state) {
    EncodableValue copy = value;
    benchmark::DoNotOptimize(&copy);
  }
}

void MsgpackPack(benchmark::State& state, const EncodableValue& value) {
  size_t size = 0;
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    PackMsgpack(value, packer);
    size = buffer.size();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
}

// A small reply (12 bytes) written by the core plugin's serializer, into a
// vector reused from a large message and into a fresh one.
const EncodableValue& SmallValue() {
  static const EncodableValue value = EncodableList{int32_t{7}, true, "ok"};
  return value;
}

void SmallIntoSpare(benchmark::State& state) {
  const auto& serializer =
      firebase_core_windows::PigeonInternalCodecSerializer::GetInstance();
  std::vector<uint8_t> bytes;
  bytes.reserve(4 << 20);
  for (auto _ : state) {
    bytes.clear();
    flutter::ByteBufferStreamWriter writer(&bytes);
    serializer.WriteValue(SmallValue(), &writer);
    benchmark::DoNotOptimize(bytes.data());
  }
}

void SmallIntoFresh(benchmark::State& state) {
  const auto& serializer =
      firebase_core_windows::PigeonInternalCodecSerializer::GetInstance();
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    flutter::ByteBufferStreamWriter writer(&bytes);
    serializer.WriteValue(SmallValue(), &writer);
    benchmark::DoNotOptimize(bytes.data());
  }
}

constexpr int kRepetitions = 11;

void Register(const std::string& name,
              std::function<void(benchmark::State&)> function) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(function))
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true)
      ->MinTime(0.05);
}

void RegisterAll() {
  Register("memcpy/float64-list", MemcpyFloatList);
  Register("encode/standard/float64-list", EncodeFloatList);
  Register("decode/standard/float64-list", DecodeFloatList);
  for (const TreeCase& tree : TreeCases()) {
    const EncodableValue& value = Tree(tree);
    Register(std::string("msgpack-pack/") + tree.name,
             [&value](benchmark::State& s) { MsgpackPack(s, value); });
    Register(std::string("copy/") + tree.name,
             [&value](benchmark::State& s) { Copy(s, value); });
    for (const NamedCodec& codec : kCodecs) {
      const std::string suffix = std::string(codec.name) + "/" + tree.name;
      Register("encode/" + suffix, [&value, &codec](benchmark::State& s) {
        Encode(s, codec.get(), value);
      });
      Register("decode/" + suffix, [&value, &codec](benchmark::State& s) {
        Decode(s, codec.get(), value);
      });
    }
  }
  for (const auto& [name, value] :
       {std::pair<const char*, const EncodableValue*>{"initializeApp-request",
                                                      &InitializeAppRequest()},
        {"initializeApp-reply", &InitializeAppReply()}}) {
    const EncodableValue& message = *value;
    Register(
        std::string("encode/core/") + name,
        [&message](benchmark::State& s) { Encode(s, CoreCodec(), message); });
    Register(
        std::string("decode/core/") + name,
        [&message](benchmark::State& s) { Decode(s, CoreCodec(), message); });
    Register(std::string("copy/") + name,
             [&message](benchmark::State& s) { Copy(s, message); });
  }
  Register("small-into-4MiB-spare/core", SmallIntoSpare);
  Register("small-into-fresh/core", SmallIntoFresh);
}

// Keeps each benchmark's median CPU time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::cout << "\nratios of median CPU times measured in this run:\n";
    Print("float64 list encode throughput / memcpy", "memcpy/float64-list",
          "encode/standard/float64-list", ">= 0.5");
    Print("float64 list decode throughput / memcpy", "memcpy/float64-list",
          "decode/standard/float64-list", ">= 0.5");
    for (const TreeCase& tree : TreeCases()) {
      for (const NamedCodec& codec : kCodecs) {
        const std::string suffix = std::string(codec.name) + "/" + tree.name;
        Print(suffix + " tree encode time / msgpack pack time",
              "encode/" + suffix, std::string("msgpack-pack/") + tree.name,
              "<= 1.0");
        Print(suffix + " tree decode time / copy time", "decode/" + suffix,
              std::string("copy/") + tree.name, "<= 1.5");
      }
    }
    for (const char* name : {"initializeApp-request", "initializeApp-reply"}) {
      Print(std::string("core/") + name + " decode time / copy time",
            std::string("decode/core/") + name, std::string("copy/") + name,
            "");
    }
    Print("small value into 4 MiB spare / into a fresh vector",
          "small-into-4MiB-spare/core", "small-into-fresh/core", "<= 1.1");
  }

 private:
  // Prints a / b, or nothing when a filtered run lacks either.
  void Print(const std::string& what, const std::string& a,
             const std::string& b, const char* target) const {
    if (!seconds_.count(a) || !seconds_.count(b)) return;
    std::cout << "  " << what << ": " << seconds_.at(a) / seconds_.at(b);
    if (*target) std::cout << " (target " << target << ")";
    std::cout << "\n";
  }

  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaving is the default here; flags given on the command line come
  // later and win.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments(argv, argv + argc);
  arguments.insert(arguments.begin() + 1, interleave);
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
