// A stand-in for VCRUNTIME140.dll, the MSVC runtime library that libraries
// built with MSVC's dynamic runtime import: the build's tests check that
// such an import makes the shippable folder carry the runtime, and that the
// program then loads. It exports one function of its own, which no system
// library has, so a program that runs shows this file was loaded.
#include "msvc_runtime_standin.h"

int TillvoRuntimeStandinAnswer() { return 140; }
