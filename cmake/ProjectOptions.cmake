# Compiler settings shared by every target of our own.
# ornave_apply_warnings(target): warnings as errors for our code only;
# third-party headers come in as SYSTEM includes and stay quiet.
function(ornave_apply_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<CONFIG:Debug>:-Wnull-dereference>)
  # Designated initialisers that leave members at their defaults are the
  # intended way to fill request structs; GCC would flag each one.
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
  # GCC 12 at -O3 reports false positives from inlined standard-library and
  # asio code (array-bounds in std::string, null-dereference in the asio
  # scheduler); they stay warnings in optimised builds.
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:Release,RelWithDebInfo>:-Wno-error=array-bounds -Wno-error=null-dereference -Wno-error=stringop-overflow -Wno-error=restrict>)
  # Two more GCC 12 false positives of optimised builds, off for GCC only:
  # -Wmaybe-uninitialized on the clean-up of an array of aggregates holding
  # std::string, every element of it fully initialised (a table of test
  # cases at -O3), and -Wmismatched-new-delete on asio's coroutine frames,
  # whose own operator new takes them from aligned_alloc and whose own
  # operator delete gives them back to free; GCC pairs aligned_alloc with the
  # frame's operator delete instead (-O2 and above).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-maybe-uninitialized -Wno-mismatched-new-delete>)
  endif()
endfunction()

if(ORNAVE_SANITIZE AND ORNAVE_TSAN)
  message(FATAL_ERROR "ORNAVE_SANITIZE and ORNAVE_TSAN exclude each other: ThreadSanitizer runs alone")
endif()
if(ORNAVE_TSAN)
  # The threaded suites (dispatcher and runtime, HTTP client, recorder, media
  # listener) run under it; see scripts/test.sh.
  # asio's fenced blocks use std::atomic_thread_fence, which ThreadSanitizer
  # does not model (GCC refuses it under -Werror=tsan); its handler queues
  # are guarded by mutexes, which it does model.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
  add_link_options(-fsanitize=thread)
endif()

if(ORNAVE_SANITIZE)
  # vptr checks are left out: the executable exports its own (instrumented)
  # libstdc++ template instances, WebKit's JavaScriptCore binds to them, and
  # UBSan then reports JSC's own objects as having an "invalid vptr".
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own libraries: ornave_library(name SOURCES...) with warnings and the
# project's include root (so headers are included as "lib/result.h").
function(ornave_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  ornave_apply_warnings(${name})
endfunction()

# Leak checks: the suites of folders that set ORNAVE_CHECK_LEAKS (those that
# load neither GTK nor WebKit, whose one-time allocations are too many to
# list) run with LeakSanitizer on, whatever the caller's ASAN_OPTIONS say:
# LSAN_OPTIONS is read after them. tests/lsan.supp names only third-party
# code. They carry the label leak_check (ctest -L leak_check).
set(ORNAVE_LEAK_CHECK_ENV
    "LSAN_OPTIONS=detect_leaks=1:print_suppressions=0:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

# ornave_check_leaks(test...): the same for ctest entries of add_test().
function(ornave_check_leaks)
  if(ORNAVE_SANITIZE)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${ORNAVE_LEAK_CHECK_ENV}" LABELS leak_check)
  endif()
endfunction()

# A GoogleTest executable registered with ctest.
function(ornave_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
  ornave_apply_warnings(${name})
  include(GoogleTest)
  set(env)
  if(ORNAVE_SANITIZE AND ORNAVE_CHECK_LEAKS)
    set(env ENVIRONMENT "${ORNAVE_LEAK_CHECK_ENV}" LABELS leak_check)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${env})
endfunction()
