// A Firebase app and the process-wide registries around it. So far: the
// user-agent registry, which records the client libraries by name and
// version and keeps one user-agent text built from them. All operations may
// be called from any thread; they run under the app registry mutex.
#ifndef FIREBASE_APP_APP_H_
#define FIREBASE_APP_APP_H_

namespace firebase {

class App {
 public:
  // Records or replaces one library's version (UTF-8 texts).
  static void RegisterLibrary(const char* library, const char* version);
  // The name/version pairs in ascending name order, separated by blanks.
  // Valid until the next registration changes the text; copy it at once.
  static const char* GetUserAgent();
};

// Registers the application core's own entries, once per process.
void RegisterBuiltInLibraries();

}  // namespace firebase

#endif  // FIREBASE_APP_APP_H_
