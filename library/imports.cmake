# Tests of the imports: two builds of a folder import plug-in that the tests
# load by path, the imports database and runs (the program's start-up pass
# over them is tested with the program).
if(SOLVAN_TESTS)
  add_library(library_import_early MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/folder_import_plugin.cpp)
  add_library(library_import_dispatch MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/folder_import_plugin.cpp)
  target_compile_definitions(library_import_dispatch PRIVATE DISPATCH_ONLY)
  foreach(fixture library_import_early library_import_dispatch)
    target_link_libraries(${fixture} PRIVATE solvan_com solvan_oleauto solvan_interfaces)
    set_target_properties(${fixture} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/import-fixtures)
  endforeach()
endif()

solvan_test(library_imports_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/imports_tests.cpp
  LIBS solvan_test_imports solvan_library_core solvan_registry)
if(TARGET library_imports_tests)
  add_dependencies(library_imports_tests SolvanLibrary library_import_early library_import_dispatch)
  target_compile_definitions(library_imports_tests PRIVATE SUITE_TYPELIB="${SOLVAN_TYPELIB_FILE}"
    SOLVAN_LIBRARY_SERVER="$<TARGET_FILE:SolvanLibrary>"
    IMPORT_EARLY="$<TARGET_FILE:library_import_early>"
    IMPORT_DISPATCH="$<TARGET_FILE:library_import_dispatch>")
  set_target_properties(library_imports_tests PROPERTIES CXX_VISIBILITY_PRESET hidden)
endif()
