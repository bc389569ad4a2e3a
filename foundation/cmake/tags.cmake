# Audio tag readers (ID3 version 1 and 2, ASF) and their tests, fuzz target and benchmark.
add_library(solvan_foundation_tags STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/tags.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/id3_tags.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/wma_tags.cpp)
target_link_libraries(solvan_foundation_tags PUBLIC solvan_foundation_text_utils)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_tags)
solvan_test(foundation_tags_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tags_tests.cpp
  LIBS solvan_foundation_tags)
solvan_fuzz(tags SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/tags_fuzz.cpp
  LIBS solvan_foundation_tags CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/tags_corpus)
if(SOLVAN_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SOLVAN_TAGLIB REQUIRED IMPORTED_TARGET taglib)
  # The generated MP3 files, shared with the library's import benchmark.
  add_library(solvan_bench_id3_files STATIC ${CMAKE_CURRENT_SOURCE_DIR}/bench/id3_bench_files.cpp)
  solvan_bench(foundation_tags_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/tags_bench.cpp
    LIBS solvan_foundation_tags solvan_bench_id3_files PkgConfig::SOLVAN_TAGLIB)
endif()
