// The registrar owns the core plugin: when the engine destroys the
// registrar, the plugin object is deleted, once. The plugin's destructor
// does nothing observable, so this program watches the allocations of the
// plugin's size instead, and is a program of its own for that reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "firebase_core_plugin.h"
#include "firebase_core_plugin_c_api.h"
#include "flutter_standin_engine.h"

namespace {

// Allocations of the watched size made while watching, and how often each
// was freed. Platform thread only while watching; slots stay null after.
constexpr size_t kSlots = 512;
bool g_watching = false;
size_t g_watched_size = 0;
size_t g_watched_count = 0;
void* g_watched[kSlots];
int g_frees[kSlots];

void Watch(void* memory, size_t size) {
  if (g_watching && size == g_watched_size && g_watched_count < kSlots) {
    g_watched[g_watched_count++] = memory;
  }
}

// A freed slot is forgotten, so that a later allocation at the same address
// is not taken for it.
void CountFree(void* memory) {
  for (size_t i = 0; memory && i < g_watched_count; ++i) {
    if (g_watched[i] == memory) {
      ++g_frees[i];
      g_watched[i] = nullptr;
    }
  }
}

}  // namespace

void* operator new(size_t size) {
  void* memory = std::malloc(size ? size : 1);
  if (!memory) throw std::bad_alloc();
  Watch(memory, size);
  return memory;
}
void operator delete(void* memory) noexcept {
  CountFree(memory);
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  CountFree(memory);
  std::free(memory);
}

namespace firebase_core_windows {
namespace {

// The first word of a plugin object: its dispatch table.
const void* DispatchTableOf(const void* object) {
  return *static_cast<const void* const*>(object);
}

TEST(PluginOwnershipTest, DestroyingTheRegistrarDeletesThePluginOnce) {
  StandinEngine engine;
  ASSERT_NE(engine.get(), nullptr);
  const FirebaseCorePlugin probe;
  g_watched_size = sizeof(FirebaseCorePlugin);
  g_watching = true;
  FirebaseCorePluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(engine.get(),
                                             "FirebaseCorePluginCApi"));
  g_watching = false;

  size_t plugin_slot = kSlots;
  for (size_t i = 0; i < g_watched_count; ++i) {
    if (g_watched[i] &&
        DispatchTableOf(g_watched[i]) == DispatchTableOf(&probe)) {
      EXPECT_EQ(plugin_slot, kSlots) << "two plugin objects";
      plugin_slot = i;
    }
  }
  ASSERT_NE(plugin_slot, kSlots) << "no live plugin object after registration";
  EXPECT_EQ(g_frees[plugin_slot], 0);

  engine.Destroy();
  EXPECT_EQ(g_frees[plugin_slot], 1);
}

}  // namespace
}  // namespace firebase_core_windows
