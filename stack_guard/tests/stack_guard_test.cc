// The stack protector's runtime as the images use it: this test program is
// built with the protector like every image, and starts itself as a child
// that overruns a frame, overruns a checked copy, or reports its guard.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/unique_handle.h"
#include "tests/child_process.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {

// The guard as the program's first constructor saw it (the earliest
// priority GCC gives a program's own); protected code runs from there on.
struct GuardAtConstruction {
  uintptr_t value = __stack_chk_guard;
};
GuardAtConstruction g_guard_at_construction __attribute__((init_priority(101)));

// Read at run time, so that the compiler can neither see the overruns nor
// leave them out.
volatile size_t g_frame_overrun_end = 48;
volatile size_t g_copy_overrun_end = 24;

// Writes past the end of a local array; the protector finds it on return.
int OverrunFrame() {
  char local[16];
  for (size_t i = 0; i < g_frame_overrun_end; ++i) local[i] = 'x';
  return local[g_frame_overrun_end % sizeof(local)];
}

// A copy whose length the compiler cannot see into a buffer whose size it
// can: _FORTIFY_SOURCE makes it a checked copy that refuses the overrun. The
// buffer is not in a frame, so that only the check can notice.
char g_copy_target[16];
int OverrunCheckedCopy() {
  static const char source[64] = {};
  std::memcpy(g_copy_target, source, g_copy_overrun_end);
  return g_copy_target[0];
}

// Called through a pointer the compiler cannot follow, so that the overruns
// stay in frames of their own.
int (*volatile g_overrun_frame)() = OverrunFrame;
int (*volatile g_overrun_checked_copy)() = OverrunCheckedCopy;

// The child's side: what it does for each argument. Exit codes below 0x100
// mean the overrun went unnoticed.
int RunChild(const std::string& what) {
  if (what == "frame") return g_overrun_frame() + 0x10;
  if (what == "copy") return g_overrun_checked_copy() + 0x20;
  if (what == "guard") {
    std::printf("%016llx %016llx", (unsigned long long)__stack_chk_guard,
                (unsigned long long)g_guard_at_construction.value);
    std::fflush(stdout);
    return 0;
  }
  return 0x7F;
}

struct ChildResult {
  DWORD exit_code = 0;
  std::string output;
};

// Runs this program with `argument`, its standard output into a pipe.
ChildResult RunSelf(const std::wstring& argument) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  firebase::UniqueHandle read_end, write_end;
  EXPECT_TRUE(CreatePipe(read_end.put(), write_end.put(), &inheritable, 0));
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.get();
  firebase::ChildProcess child;
  ChildResult result;
  const DWORD error = firebase::StartChildProcess(
      self, L"\"" + std::wstring(self) + L"\" --child " + argument, TRUE, 0,
      &startup, &child);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  if (error != ERROR_SUCCESS) return result;
  write_end.reset();
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(read_end.get(), buffer, sizeof(buffer), &read, nullptr) &&
         read > 0) {
    result.output.append(buffer, read);
  }
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(child.process.get(), &result.exit_code));
  return result;
}

TEST(StackGuardTest, OverrunEndsTheProcessWithTheFastFailCode) {
  for (const wchar_t* overrun : {L"frame", L"copy"}) {
    SCOPED_TRACE(testing::Message() << overrun);
    EXPECT_EQ(RunSelf(overrun).exit_code, 0xC0000409u);
  }
}

TEST(StackGuardTest, GuardIsSeededPerStartBeforeConstructors) {
  const ChildResult first = RunSelf(L"guard");
  const ChildResult second = RunSelf(L"guard");
  ASSERT_EQ(first.exit_code, 0u);
  ASSERT_EQ(second.exit_code, 0u);
  unsigned long long guard[2], at_construction[2];
  ASSERT_EQ(std::sscanf(first.output.c_str(), "%llx %llx", &guard[0],
                        &at_construction[0]),
            2)
      << first.output;
  ASSERT_EQ(std::sscanf(second.output.c_str(), "%llx %llx", &guard[1],
                        &at_construction[1]),
            2)
      << second.output;
  EXPECT_NE(guard[0], guard[1]);
  for (int run = 0; run < 2; ++run) {
    EXPECT_NE(guard[run], 0x00002B992DDFA232ull);
    EXPECT_EQ(guard[run] & 0xFF, 0u);
    EXPECT_EQ(at_construction[run], guard[run]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    return RunChild(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
