find_package(LibXml2 REQUIRED)
add_library(solvan_foundation_xml STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/xml_binding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugin_description.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/configuration.cpp)
target_link_libraries(solvan_foundation_xml PUBLIC LibXml2::LibXml2 solvan_foundation_text_utils)
target_link_libraries(solvan_foundation INTERFACE solvan_foundation_xml)
solvan_test(foundation_xml_binding_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/xml_binding_tests.cpp
  LIBS solvan_foundation_xml)
