// Debian's fault injector (fiu-utils), which some tests run the programs
// under: where it is, and whether it can be used in this build.
#pragma once

#include <unistd.h>

namespace test_support {

inline constexpr const char* kFiuRun = "/usr/bin/fiu-run";
inline constexpr const char* kFiuCtrl = "/usr/bin/fiu-ctrl";

// Why fiu cannot be used here, or nothing when it can. Tests that need it
// skip with this reason.
inline const char* fiuUnavailable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // fiu's preload crashes beside the sanitizer runtimes; these faults run in
  // the build without sanitizers.
  return "fiu's preload cannot be loaded beside the sanitizer runtimes";
#else
  if (::access(kFiuRun, X_OK) != 0 || ::access(kFiuCtrl, X_OK) != 0) {
    return "fiu-run and fiu-ctrl (Debian package fiu-utils) are not installed";
  }
  return nullptr;
#endif
}

}  // namespace test_support
