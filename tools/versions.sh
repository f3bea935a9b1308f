# Versions of host tools shared by the set-up and the build drivers. The
# sanitizer and fuzzer runtimes must come from the same clang release as the
# compiler that links them.
clang_version=14
