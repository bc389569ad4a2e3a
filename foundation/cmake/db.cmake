# Database access: the engine library OVTVDB and the IDB wrapper over it.
find_package(SQLite3 REQUIRED)
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/ovtvdb ${CMAKE_CURRENT_BINARY_DIR}/ovtvdb)
add_library(solvan_foundation_db STATIC ${CMAKE_CURRENT_SOURCE_DIR}/db.cpp)
target_link_libraries(solvan_foundation_db PUBLIC OVTVDB solvan_foundation_path_utils solvan_foundation_text_utils solvan_oleauto solvan_com)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_db)
solvan_test(foundation_db_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/db_tests.cpp
  LIBS solvan_foundation_db)
solvan_bench(foundation_db_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/db_bench.cpp
  LIBS solvan_foundation_db SQLite::SQLite3)
