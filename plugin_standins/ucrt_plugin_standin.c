/* A second build of the printing plugin's stand-in, as MSVC builds a plugin
 * with its dynamic runtime: its only C runtime is the universal one
 * (ucrtbase.dll), which keeps descriptors, streams and an abort() of its
 * own. Tests put it in place of printing_plugin.dll, a load-time import of
 * tillvo.exe, to see where such a plugin's output and abort() go. Its
 * channel takes a string:
 *   "write"      one line each through ucrtbase's stdout and stderr
 *                streams and its descriptors 1 and 2
 *   "lines N"    N lines of 100 bytes through its stdout stream
 *   "abort"      abort() through ucrtbase
 *   "invalid parameter"  fclose(NULL), which ucrtbase refuses as an
 *                invalid parameter
 *   "pure call"  ucrtbase's _purecall, which a call of a pure virtual
 *                function ends in
 *   "terminate"  terminate(), as an exception that nothing catches ends
 * and answers "ucrtbase plugin ready". Platform thread only, as the engine
 * calls it. */
#include <windows.h>

#include "plugin_libraries.h"

/* ucrtbase's own functions, declared here: the plugin links nothing else. */
typedef struct UcrtFile UcrtFile;
UcrtFile* __cdecl __acrt_iob_func(unsigned index);
int __cdecl fputs(const char* text, UcrtFile* stream);
int __cdecl _write(int descriptor, const void* data, unsigned size);
__declspec(noreturn) void __cdecl abort(void);
int __cdecl fclose(UcrtFile* stream);
int __cdecl _purecall(void);
void __cdecl terminate(void);

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, void* unused) {
  (void)instance;
  (void)reason;
  (void)unused;
  return TRUE;
}

static int Is(const uint8_t* text, size_t size, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    if (i >= size || text[i] != (uint8_t)word[i]) return 0;
  }
  return i == size || text[i] == ' ';
}

static void WriteLines(const uint8_t* count, size_t size) {
  unsigned long lines = 0;
  for (size_t i = 0; i < size; ++i) lines = lines * 10 + (count[i] - '0');
  /* "ucrtbase line 0000001 xxx...x\n": 100 bytes. */
  char line[101];
  const char head[] = "ucrtbase line ";
  for (size_t i = 0; i < sizeof(head) - 1; ++i) line[i] = head[i];
  for (size_t i = 21; i < 99; ++i) line[i] = 'x';
  line[99] = '\n';
  line[100] = '\0';
  for (unsigned long n = 1; n <= lines; ++n) {
    unsigned long digits = n;
    for (int i = 20; i >= 14; --i) {
      line[i] = (char)('0' + digits % 10);
      digits /= 10;
    }
    line[21] = ' ';
    fputs(line, __acrt_iob_func(1));
  }
}

static void Answer(FlutterDesktopMessengerRef messenger,
                   const FlutterDesktopMessage* message, void* unused) {
  (void)unused;
  /* The standard codec's short string: 7, its length, its bytes. */
  const uint8_t* text = message->message + 2;
  size_t size = 0;
  if (message->message_size >= 2 && message->message[0] == 7) {
    size = message->message[1];
    if (size > message->message_size - 2) size = 0;
  }
  if (Is(text, size, "write")) {
    fputs("ucrtbase stdout stream\n", __acrt_iob_func(1));
    fputs("ucrtbase stderr stream\n", __acrt_iob_func(2));
    _write(1, "ucrtbase descriptor 1\n", 22);
    _write(2, "ucrtbase descriptor 2\n", 22);
  } else if (Is(text, size, "lines") && size > 6) {
    WriteLines(text + 6, size - 6);
  } else if (Is(text, size, "abort")) {
    abort();
  } else if (Is(text, size, "invalid parameter")) {
    fclose(0);
  } else if (Is(text, size, "pure call")) {
    _purecall();
  } else if (Is(text, size, "terminate")) {
    terminate();
  }
  static const uint8_t kReply[] = "\x07\x15ucrtbase plugin ready";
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
