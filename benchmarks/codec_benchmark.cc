// Throughput of the standard codec against two references measured in the
// same run: a copy into fresh memory for large typed lists, and msgpack-cxx
// for a value tree shaped like channel traffic. Each benchmark is repeated
// and the repetitions of all of them are interleaved in random order, so
// that a machine busy with other work slows both sides of a ratio alike.
// The ratios, printed after the usual table, compare median CPU times: on a
// shared machine wall time also counts the time a side spent waiting for a
// processor.
#include <benchmark/benchmark.h>

#define MSGPACK_NO_BOOST
#include <iostream>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Looked up once, as a channel does; the lookup takes a lock.
const flutter::StandardMessageCodec& Codec() {
  static const flutter::StandardMessageCodec& codec =
      flutter::StandardMessageCodec::GetInstance();
  return codec;
}

constexpr size_t kFloatListBytes = 1 << 20;

const EncodableValue& FloatList() {
  static const EncodableValue list = [] {
    std::vector<double> values(kFloatListBytes / sizeof(double));
    for (size_t i = 0; i < values.size(); ++i) values[i] = i * 0.5;
    return EncodableValue(std::move(values));
  }();
  return list;
}

// A map from strings to records, about 64 KiB encoded.
const EncodableValue& TrafficTree() {
  static const EncodableValue tree = [] {
    EncodableMap root;
    for (int item = 0; item < 460; ++item) {
      EncodableMap record{
          {"sku", "SKU-" + std::to_string(100000 + item)},
          {"name", "Item number " + std::to_string(item)},
          {"quantity", int32_t{item % 17}},
          {"price", 1.25 * item},
          {"taxable", item % 3 == 0},
          {"barcode", int64_t{4006381333931LL + item}},
          {"tags", EncodableList{"food", "fresh", int32_t{item}}},
      };
      root.emplace("line-" + std::to_string(item), std::move(record));
    }
    return EncodableValue(std::move(root));
  }();
  return tree;
}

void PackMsgpack(const EncodableValue& value,
                 msgpack::packer<msgpack::sbuffer>& packer) {
  value.Visit([&packer](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      packer.pack_nil();
    } else if constexpr (std::is_same_v<T, bool> ||
                         std::is_same_v<T, int32_t> ||
                         std::is_same_v<T, int64_t> ||
                         std::is_same_v<T, double> ||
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
      std::abort();  // the tree holds no other kinds
    }
  });
}

// The bytes copied into a vector allocated for them, as the encoder must;
// without zero-filling the vector first, which is not part of a copy.
void BM_MemcpyFloatList(benchmark::State& state) {
  const auto* source = reinterpret_cast<const uint8_t*>(
      FloatList().Get<std::vector<double>>().data());
  for (auto _ : state) {
    std::vector<uint8_t> destination(source, source + kFloatListBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void BM_EncodeFloatList(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = Codec().EncodeMessage(FloatList());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void BM_DecodeFloatList(benchmark::State& state) {
  auto bytes = Codec().EncodeMessage(FloatList());
  for (auto _ : state) {
    auto value = Codec().DecodeMessage(*bytes);
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * kFloatListBytes);
}

void BM_EncodeTree(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = Codec().EncodeMessage(TrafficTree());
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
}

void BM_DecodeTree(benchmark::State& state) {
  auto bytes = Codec().EncodeMessage(TrafficTree());
  for (auto _ : state) {
    auto value = Codec().DecodeMessage(*bytes);
    benchmark::DoNotOptimize(value.get());
  }
}

void BM_MsgpackPackTree(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    PackMsgpack(TrafficTree(), packer);
    size = buffer.size();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
}

void BM_MsgpackUnpackTree(benchmark::State& state) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  PackMsgpack(TrafficTree(), packer);
  for (auto _ : state) {
    msgpack::object_handle handle =
        msgpack::unpack(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(handle.get());
  }
}

constexpr int kRepetitions = 9;

#define CODEC_BENCHMARK(function) \
  BENCHMARK(function)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

CODEC_BENCHMARK(BM_MemcpyFloatList);
CODEC_BENCHMARK(BM_EncodeFloatList);
CODEC_BENCHMARK(BM_DecodeFloatList);
CODEC_BENCHMARK(BM_EncodeTree);
CODEC_BENCHMARK(BM_DecodeTree);
CODEC_BENCHMARK(BM_MsgpackPackTree);
CODEC_BENCHMARK(BM_MsgpackUnpackTree);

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
    for (const char* name :
         {"BM_MemcpyFloatList", "BM_EncodeFloatList", "BM_DecodeFloatList",
          "BM_EncodeTree", "BM_DecodeTree", "BM_MsgpackPackTree",
          "BM_MsgpackUnpackTree"}) {
      if (!seconds_.count(name)) return;  // a filtered run has no ratios
    }
    auto ratio = [this](const char* a, const char* b) {
      return seconds_.at(a) / seconds_.at(b);
    };
    std::cout << "\nratios of median CPU times measured in this run:\n"
              << "  float64 list encode throughput / memcpy: "
              << ratio("BM_MemcpyFloatList", "BM_EncodeFloatList")
              << " (target >= 0.5)\n"
              << "  float64 list decode throughput / memcpy: "
              << ratio("BM_MemcpyFloatList", "BM_DecodeFloatList")
              << " (target >= 0.5)\n"
              << "  tree encode time / msgpack pack time: "
              << ratio("BM_EncodeTree", "BM_MsgpackPackTree")
              << " (target <= 1.0)\n"
              << "  tree decode time / msgpack unpack time: "
              << ratio("BM_DecodeTree", "BM_MsgpackUnpackTree")
              << " (target <= 1.5)\n";
  }

 private:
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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
