/* A probe built in place of printing_plugin.dll, for the tests of the field
 * record: it does what modules in the field do to a process's output and
 * end. It reads its standard output handle when it loads, as a module with
 * a static C runtime does, and writes through msvcrt's streams otherwise.
 * Its channel takes a string:
 *   "cached"          a line through the handle read at load
 *   "exit N"          a line, then exit(N)
 *   "exitprocess N"   a line, then ExitProcess(N)
 *   "threads N"       two threads, N printf lines each, one to standard
 *                     output and one to standard error
 *   "long N"          one line of N bytes, then "after the long line"
 *   "partial"         "partial line at shutdown" to standard error, no end
 *   "partial crash"   "partial line before a crash", then a crash
 *   "wide"            "caf\u00e9" through fwprintf
 *   "heap crash"      a crash while holding the process heap's lock
 *   "loader crash"    a crash while another thread holds the loader lock,
 *                     in this module's attach, for good
 *   "grandchild"      starts ping.exe for 30 s inheriting the handles
 *   "fastfail"        a fast fail, which no handler sees
 *   "smash"           a line, then a function that overruns its own frame,
 *                     which the stack protector ends on its return
 *   "cost N"          N lines by printf, then N by fwrite, and a line with
 *                     the time each took
 *   "crash"           an access violation on the platform thread
 *   "hang N"          blocks the platform thread for N ms, taking no message
 *   "until N C"       command C only while this is at most the N-th
 *                     "until" of all runs of the till, counted in
 *                     probe-runs.txt beside this module; otherwise the
 *                     line "probe run K: C skipped" (K the count)
 * and answers "probe ready". Platform thread only, as the engine calls it. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "plugin_libraries.h"

static HANDLE g_output_at_load;
static HINSTANCE g_module;
static volatile LONG g_hang_in_thread_attach;

/* Read at run time, so that the compiler sees no fixed bad address. */
static int* volatile g_nowhere = (int*)8;

static void Crash(void) { *g_nowhere = 0; }

/* Read at run time, so that the compiler neither sees the overrun nor
 * leaves it out. */
static volatile size_t g_overrun_end = 48;

static int OverrunFrame(void) {
  char local[16];
  for (size_t i = 0; i < g_overrun_end; ++i) local[i] = 'x';
  return local[g_overrun_end % sizeof(local)];
}

/* Called through a pointer the compiler cannot follow, so that the overrun
 * keeps a frame of its own. */
static int (*volatile g_overrun_frame)(void) = OverrunFrame;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* unused) {
  (void)unused;
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    g_output_at_load = GetStdHandle(STD_OUTPUT_HANDLE);
  } else if (reason == DLL_THREAD_ATTACH && g_hang_in_thread_attach) {
    /* Holds the loader lock for good. */
    Sleep(INFINITE);
  }
  return TRUE;
}

static DWORD WINAPI PrintLines(void* parameter) {
  const int error = ((INT_PTR)parameter) < 0;
  const int lines = abs((int)(INT_PTR)parameter);
  for (int i = 0; i < lines; ++i) {
    if (error) {
      fprintf(stderr, "probe stderr line %04d of the error stream\n", i);
    } else {
      printf("probe stdout line %04d of the output stream\n", i);
    }
  }
  fflush(error ? stderr : stdout);
  return 0;
}

static DWORD WINAPI DoNothing(void* unused) {
  (void)unused;
  return 0;
}

static void StartGrandchild(void) {
  wchar_t command[] = L"ping.exe -n 30 127.0.0.1";
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started;
  if (CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL,
                     NULL, &startup, &started)) {
    printf("grandchild %lu started\n", started.dwProcessId);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  } else {
    printf("grandchild not started (error %lu)\n", GetLastError());
  }
  fflush(stdout);
}

/* This run's number, 1 for the first: the count kept in probe-runs.txt
 * beside the module, raised by one. */
static int CountRun(void) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(g_module, path, MAX_PATH);
  char* slash = strrchr(path, '\\');
  if (length == 0 || length >= MAX_PATH || !slash ||
      slash + sizeof("probe-runs.txt") > path + MAX_PATH) {
    return 1;
  }
  strcpy(slash + 1, "probe-runs.txt");
  int runs = 0;
  FILE* file = fopen(path, "r");
  if (file) {
    if (fscanf(file, "%d", &runs) != 1) runs = 0;
    fclose(file);
  }
  file = fopen(path, "w");
  if (file) {
    fprintf(file, "%d\n", runs + 1);
    fclose(file);
  }
  return runs + 1;
}

static void Run(const char* command) {
  int number = 0;
  const char* space = strchr(command, ' ');
  if (space) number = atoi(space + 1);
  if (strcmp(command, "cached") == 0) {
    DWORD written = 0;
    WriteFile(g_output_at_load, "written through the handle read at load\n", 40,
              &written, NULL);
  } else if (strncmp(command, "exit ", 5) == 0) {
    printf("line before exit\n");
    exit(number);
  } else if (strncmp(command, "exitprocess ", 12) == 0) {
    printf("line before ExitProcess\n");
    fflush(stdout);
    ExitProcess((UINT)number);
  } else if (strncmp(command, "threads ", 8) == 0) {
    HANDLE threads[2] = {
        CreateThread(NULL, 0, PrintLines, (void*)(INT_PTR)number, 0, NULL),
        CreateThread(NULL, 0, PrintLines, (void*)(INT_PTR)-number, 0, NULL)};
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
  } else if (strncmp(command, "long ", 5) == 0) {
    char* line = malloc((size_t)number + 1);
    memset(line, 'L', (size_t)number);
    line[number] = '\n';
    fwrite(line, 1, (size_t)number + 1, stdout);
    free(line);
    printf("after the long line\n");
    fflush(stdout);
  } else if (strcmp(command, "partial") == 0) {
    fputs("partial line at shutdown", stderr);
  } else if (strcmp(command, "partial crash") == 0) {
    fputs("partial line before a crash", stderr);
    Crash();
  } else if (strcmp(command, "wide") == 0) {
    fwprintf(stdout, L"caf\u00e9\n");
    fflush(stdout);
  } else if (strcmp(command, "heap crash") == 0) {
    HeapLock(GetProcessHeap());
    Crash();
  } else if (strcmp(command, "loader crash") == 0) {
    g_hang_in_thread_attach = 1;
    CloseHandle(CreateThread(NULL, 0, DoNothing, NULL, 0, NULL));
    Sleep(500);
    Crash();
  } else if (strcmp(command, "grandchild") == 0) {
    StartGrandchild();
  } else if (strncmp(command, "cost ", 5) == 0) {
    ULONGLONG start = GetTickCount64();
    for (int i = 0; i < number; ++i) printf("printf line %06d\n", i);
    const ULONGLONG by_printf = GetTickCount64() - start;
    start = GetTickCount64();
    for (int i = 0; i < number; ++i) {
      char line[32];
      const int length = snprintf(line, sizeof(line), "fwrite line %06d\n", i);
      fwrite(line, 1, (size_t)length, stdout);
    }
    const ULONGLONG by_fwrite = GetTickCount64() - start;
    printf("cost of %d lines: printf %llu ms, fwrite %llu ms\n", number,
           by_printf, by_fwrite);
  } else if (strcmp(command, "fastfail") == 0) {
    RaiseFailFastException(NULL, NULL, 0);
  } else if (strcmp(command, "smash") == 0) {
    printf("line before the smashed stack\n");
    fflush(stdout);
    printf("the smashed stack returned %d\n", g_overrun_frame());
  } else if (strcmp(command, "crash") == 0) {
    Crash();
  } else if (strncmp(command, "hang ", 5) == 0) {
    Sleep((DWORD)number);
  } else if (strncmp(command, "until ", 6) == 0) {
    const char* counted = space ? strchr(space + 1, ' ') : NULL;
    const int run = CountRun();
    if (!counted) return;
    if (run <= number) {
      Run(counted + 1);
    } else {
      printf("probe run %d: %s skipped\n", run, counted + 1);
      fflush(stdout);
    }
  }
}

static void Answer(FlutterDesktopMessengerRef messenger,
                   const FlutterDesktopMessage* message, void* unused) {
  (void)unused;
  /* The standard codec's short string: 7, its length, its bytes. */
  /* Room for the longest short string and its end. */
  char command[256] = "";
  if (message->message_size >= 2 && message->message[0] == 7 &&
      message->message[1] <= message->message_size - 2) {
    memcpy(command, message->message + 2, message->message[1]);
    command[message->message[1]] = '\0';
  }
  Run(command);
  static const uint8_t kReply[] = "\x07\x0bprobe ready";
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      kReply, sizeof(kReply) - 1);
}

void PrintingPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  if (!registrar) return;
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(registrar),
      "tillvo/plugins/PrintingPlugin", Answer, NULL);
}
