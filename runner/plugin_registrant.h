// The single list of the native plugins the Dart program relies on, and
// their registration with a running engine. Platform thread only.
#ifndef RUNNER_PLUGIN_REGISTRANT_H_
#define RUNNER_PLUGIN_REGISTRANT_H_

#include "flutter/plugin_registry.h"

// Asks `registry` for each plugin's registrar, in the list's order, and
// hands it to the plugin's registration function.
void RegisterPlugins(flutter::PluginRegistry* registry);

#endif  // RUNNER_PLUGIN_REGISTRANT_H_
