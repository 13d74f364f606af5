# One interface target carries the compiler policy for every target of the project.
add_library(tarnwick_policy INTERFACE)
target_compile_features(tarnwick_policy INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(tarnwick_policy INTERFACE /W4 /utf-8 /permissive-)
  target_compile_definitions(tarnwick_policy INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN _CRT_SECURE_NO_WARNINGS)
  if(TARNWICK_WERROR)
    target_compile_options(tarnwick_policy INTERFACE /WX)
  endif()
else()
  target_compile_options(tarnwick_policy INTERFACE -Wall -Wextra)
  # What a careful C++ project adds: standard C++ only, a polymorphic base needs
  # a virtual destructor, every override says so, no C-style or const-dropping
  # cast, printf-style formats checked, no silent fall-through or stray ';'.
  target_compile_options(tarnwick_policy INTERFACE -Wpedantic -Wnon-virtual-dtor -Wsuggest-override
    -Woverloaded-virtual -Wold-style-cast -Wcast-qual -Wformat=2 -Wimplicit-fallthrough -Wextra-semi)
  # GCC 12 reports -Wrestrict inside std::string at -O3 where there is no overlap
  # (a known false positive of that release), so it is off for GCC 12 only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(tarnwick_policy INTERFACE -Wno-restrict)
  endif()
  if(TARNWICK_WERROR)
    target_compile_options(tarnwick_policy INTERFACE -Werror)
  endif()
endif()
target_compile_definitions(tarnwick_policy INTERFACE QT_NO_CONTEXTLESS_CONNECT)

# Helper: tarnwick_core_area(NAME SOURCES... [DEPS ...]) makes the static library
# core_NAME, linked into the aggregate tarnwick_core.
function(tarnwick_core_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(core_${name} STATIC ${A_SOURCES})
  target_include_directories(core_${name} PUBLIC ${PROJECT_SOURCE_DIR}/app/core)
  target_link_libraries(core_${name} PUBLIC tarnwick_policy ${A_DEPS})
  target_link_libraries(tarnwick_core INTERFACE core_${name})
endfunction()

# Helper: tarnwick_test(NAME SOURCES... LIBS ... [LABELS ...]) makes a GoogleTest
# executable and registers its cases with CTest, one ctest test per case; a case
# that skips itself (GTEST_SKIP, e.g. without the local backend) is reported as
# skipped, as gtest_discover_tests matches its "[  SKIPPED ]" line.
function(tarnwick_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE tarnwick_policy ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE _GLIBCXX_ASSERTIONS
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}")
endfunction()
