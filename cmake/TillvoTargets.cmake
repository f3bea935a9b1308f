# Helpers shared by every target of the project.

option(TILLVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TILLVO_SANITIZE)
  # fuzzer-no-link gives libFuzzer coverage of the libraries too.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(TILLVO_TSAN "Build the threaded code and its tests with ThreadSanitizer" OFF)

if(TILLVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(MINGW)
  # Hardening of everything compiled for Windows: a stack protector in
  # functions with arrays or addresses of locals, checked copies where the
  # size is known at compile time (optimized builds only; the C library's
  # headers drop the checks without optimization), and the executable and
  # libraries relocatable at high addresses with data not executable,
  # stated here rather than left to the linker's defaults. The compiler
  # driver links the protector's runtime (libssp, statically under -static)
  # only when the link step carries the protector option too.
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(-fstack-protector-strong
                   -Wl,--dynamicbase,--high-entropy-va,--nxcompat)
  # Every image carries the identity a dump records and debuggers match
  # symbols by: a CodeView record in its debug directory, which stripping
  # keeps, so that a shipped file and its unstripped copy are known as one.
  add_link_options(-Wl,--build-id)
endif()

set(TILLVO_TEST_TIMEOUT 300 CACHE STRING "Seconds before a test counts as hung")

# The project's own code compiles without warnings.
function(tillvo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A GoogleTest binary registered with CTest. Under the cross build CTest runs
# it through Wine; DISPLAY gives it an X server for window tests, OWN_MAIN
# leaves main() to the test (for tests that start themselves as a child).
function(tillvo_add_test name)
  if(DEFINED TILLVO_WITH_TESTS AND NOT TILLVO_WITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY;OWN_MAIN" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tillvo_strict(${name})
  set(gtest_library GTest::gtest_main)
  if(ARG_OWN_MAIN)
    set(gtest_library GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock
                                        ${gtest_library})
  # Shuffled, so that a test that depends on another's leftovers shows.
  add_test(NAME ${name} COMMAND ${name} --gtest_shuffle)
  # Generous: a hung Wine process must fail its test, not stall the run.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${TILLVO_TEST_TIMEOUT})
  set(display 0)
  if(ARG_DISPLAY)
    set(display 1)
    # Window tests share one Wine prefix whose desktop follows their display.
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TILLVO_BUILD_DIR=${CMAKE_BINARY_DIR};TILLVO_XVFB=${display};GTEST_COLOR=no")
endfunction()
