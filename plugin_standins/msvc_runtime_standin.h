// The one export of the stand-in VCRUNTIME140.dll, for plugin stand-ins
// built as if with MSVC's dynamic runtime. Any thread.
#ifndef PLUGIN_STANDINS_MSVC_RUNTIME_STANDIN_H_
#define PLUGIN_STANDINS_MSVC_RUNTIME_STANDIN_H_

#ifdef MSVC_RUNTIME_STANDIN
#define MSVC_RUNTIME_STANDIN_EXPORT __declspec(dllexport)
#else
#define MSVC_RUNTIME_STANDIN_EXPORT __declspec(dllimport)
#endif

extern "C" MSVC_RUNTIME_STANDIN_EXPORT int TillvoRuntimeStandinAnswer();

#endif  // PLUGIN_STANDINS_MSVC_RUNTIME_STANDIN_H_
