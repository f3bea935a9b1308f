// What RecordHeartbeat costs its caller, against an empty request of the
// same shape scheduled directly: a lambda holding one pointer. Both run the
// same number of calls, alternately, several rounds; the ratio of the
// medians is printed. No disk work may happen on the caller's thread, so the
// ratio should stay near 1.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "heartbeat/heartbeat_controller.h"
#include "platform/scheduler.h"

namespace {

constexpr int kCallsPerRound = 2000;
constexpr int kRounds = 9;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

template <typename Call>
double TimeCalls(Call call) {
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kCallsPerRound; ++i) call();
  QueryPerformanceCounter(&end);
  return Seconds(start, end);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  using firebase::heartbeat::DateProviderImpl;
  using firebase::heartbeat::HeartbeatController;
  firebase::Logger logger(&firebase::SystemLogger::Get());
  DateProviderImpl dates;
  const std::string key =
      "se.tillvo.benchmark." + std::to_string(GetCurrentProcessId());
  std::vector<double> record_times;
  std::vector<double> schedule_times;
  for (int round = 0; round < kRounds; ++round) {
    // Fresh objects each round, so neither queue has grown longer.
    auto controller = std::make_unique<HeartbeatController>(key, logger, dates);
    record_times.push_back(
        TimeCalls([&controller] { controller->RecordHeartbeat(); }));
    controller.reset();

    auto scheduler = std::make_unique<firebase::scheduler::Scheduler>();
    int* target = nullptr;
    schedule_times.push_back(TimeCalls([&scheduler, target] {
      scheduler->Schedule([target] { (void)target; });
    }));
    scheduler.reset();
  }
  double record = Median(record_times);
  double schedule = Median(schedule_times);
  std::printf(
      "heartbeat_benchmark: %d calls, median of %d rounds\n"
      "  RecordHeartbeat        %.1f ns per call\n"
      "  Schedule (same shape)  %.1f ns per call\n"
      "  ratio RecordHeartbeat / Schedule: %.3f (target <= 1.2)\n",
      kCallsPerRound, kRounds, record / kCallsPerRound * 1e9,
      schedule / kCallsPerRound * 1e9, record / schedule);
  return 0;
}
