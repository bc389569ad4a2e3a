find_package(PkgConfig REQUIRED)
solvan_pkg_modules(SOLVAN_TEXT_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(solvan_foundation_text_utils STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/text_utils.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text_format.cpp)
target_link_libraries(solvan_foundation_text_utils PRIVATE PkgConfig::SOLVAN_TEXT_GLIB)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_text_utils)
solvan_test(foundation_text_utils_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/text_utils_tests.cpp
  LIBS solvan_foundation_text_utils solvan_process)
solvan_bench(foundation_text_utils_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/text_utils_bench.cpp
  LIBS solvan_foundation_text_utils PkgConfig::SOLVAN_TEXT_GLIB)
