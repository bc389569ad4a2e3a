find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
add_library(solvan_foundation_download STATIC ${CMAKE_CURRENT_SOURCE_DIR}/download.cpp)
target_link_libraries(solvan_foundation_download PUBLIC CURL::libcurl Threads::Threads)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_download)
solvan_test(foundation_download_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/download_tests.cpp
  LIBS solvan_foundation_download cpp-httplib)
solvan_bench(foundation_download_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/download_bench.cpp
  LIBS solvan_foundation_download cpp-httplib)
