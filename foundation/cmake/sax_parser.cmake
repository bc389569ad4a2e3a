# The event-driven XML reader (sources in xml/).
find_package(LibXml2 REQUIRED)
add_library(solvan_foundation_sax STATIC ${CMAKE_CURRENT_SOURCE_DIR}/xml/sax_parser.cpp)
target_link_libraries(solvan_foundation_sax PUBLIC LibXml2::LibXml2 solvan_foundation_item solvan_foundation_text_utils)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_sax)
solvan_test(foundation_sax_parser_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml/tests/sax_parser_tests.cpp
  LIBS solvan_foundation_sax)
solvan_fuzz(sax_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml/fuzz/sax_reader_fuzz.cpp
  LIBS solvan_foundation_sax CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/xml/fuzz/sax_reader_corpus)
solvan_bench(sax_reader_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml/bench/sax_reader_bench.cpp
  LIBS solvan_foundation_sax)
