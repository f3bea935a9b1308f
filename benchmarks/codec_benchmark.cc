// Throughput of the standard codec against two references measured in the
// same run: memcpy for large typed lists, and msgpack-cxx for a value tree
// shaped like channel traffic. Prints the ratios after the usual table.
#include <benchmark/benchmark.h>

#define MSGPACK_NO_BOOST
#include <cstring>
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

const flutter::StandardMessageCodec& Codec() {
  return flutter::StandardMessageCodec::GetInstance();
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

void BM_MemcpyFloatList(benchmark::State& state) {
  const auto& source = FloatList().Get<std::vector<double>>();
  std::vector<uint8_t> destination;
  for (auto _ : state) {
    destination.resize(kFloatListBytes);
    std::memcpy(destination.data(), source.data(), kFloatListBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    destination = std::vector<uint8_t>();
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

BENCHMARK(BM_MemcpyFloatList);
BENCHMARK(BM_EncodeFloatList);
BENCHMARK(BM_DecodeFloatList);
BENCHMARK(BM_EncodeTree);
BENCHMARK(BM_DecodeTree);
BENCHMARK(BM_MsgpackPackTree);
BENCHMARK(BM_MsgpackUnpackTree);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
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
    std::cout << "\nratios measured in this run:\n"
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
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
