add_library(solvan_foundation_item STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/b_tree.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/item.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/item_list.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_interfaces.cpp)
target_link_libraries(solvan_foundation_item PUBLIC
  solvan_foundation_intf_object solvan_foundation_text_utils solvan_interfaces solvan_oleauto solvan_com)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_item)
solvan_test(foundation_item_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/b_tree_tests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/item_tests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/item_list_tests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/host_interfaces_tests.cpp
  LIBS solvan_foundation_item solvan_registry)
if(TARGET foundation_item_tests)
  # Where the type library is staged, for runs without SOLVAN_STAGE_DIR.
  target_compile_definitions(foundation_item_tests PRIVATE SOLVAN_TEST_STAGE_DIR="${SOLVAN_STAGE_DIR}")
endif()
solvan_bench(foundation_b_tree_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/b_tree_bench.cpp
  LIBS solvan_foundation_item)
