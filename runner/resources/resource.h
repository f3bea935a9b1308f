// Identifiers of the executable's resources.
#ifndef RUNNER_RESOURCES_RESOURCE_H_
#define RUNNER_RESOURCES_RESOURCE_H_

#define IDI_APP_ICON 101

#endif  // RUNNER_RESOURCES_RESOURCE_H_
