# Versions of host tools shared by the set-up and the build drivers. The
# sanitizer and fuzzer runtimes must come from the same clang release as the
# compiler that links them.
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
sourced_only "source tools/versions.sh (sets clang_version)" "$@"
clang_version=14
