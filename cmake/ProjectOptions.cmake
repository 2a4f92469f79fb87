# Compiler settings shared by every target of our own.
# ornave_apply_warnings(target): warnings as errors for our code only;
# third-party headers come in as SYSTEM includes and stay quiet.
function(ornave_apply_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
    # GCC 12 reports null dereferences and overlapping copies that cannot
    # happen inside asio and libstdc++ once the optimiser inlines them
    # (-Wnull-dereference in asio's handler allocation, -Wrestrict in
    # std::string appends); keep both checks in the unoptimised test build.
    $<$<CONFIG:Debug>:-Wnull-dereference>
    $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  # Designated initialisers that leave members at their defaults are the
  # intended way to fill request structs; GCC would flag each one.
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
endfunction()

if(ORNAVE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own libraries: ornave_library(name SOURCES...) with warnings and the
# project's include root (so headers are included as "lib/result.h").
function(ornave_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  ornave_apply_warnings(${name})
endfunction()

# A GoogleTest executable registered with ctest.
function(ornave_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
  ornave_apply_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
