# Plug-in discovery and registration, binding, properties and launching.
if(NOT TARGET solvan_runtime_bus)
  return()
endif()

set(plugins_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_plugins STATIC
  ${plugins_dir}/installed_plugins.cpp
  ${plugins_dir}/plugin_binding.cpp
  ${plugins_dir}/plugin_props.cpp
  ${plugins_dir}/launch.cpp)
target_link_libraries(solvan_runtime_plugins PUBLIC
  solvan_runtime_bus solvan_foundation_item solvan_foundation_xml solvan_foundation_directory_scan
  solvan_foundation_path_utils solvan_foundation_variant_utils solvan_foundation_text_utils
  solvan_foundation_loggers solvan_foundation_install_folders solvan_typelib solvan_com)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_plugins)

if(SOLVAN_TESTS)
  # Plug-ins that the tests load by path only; they never link them.
  set(plugin_fixtures runtime_fixture_early runtime_fixture_late runtime_fixture_dispatch)
  add_library(runtime_fixture_early MODULE ${plugins_dir}/tests/fixtures/early_plugin.cpp)
  add_library(runtime_fixture_late MODULE ${plugins_dir}/tests/fixtures/early_plugin.cpp)
  target_compile_definitions(runtime_fixture_late PRIVATE LATE_REGISTERED)
  add_library(runtime_fixture_dispatch MODULE ${plugins_dir}/tests/fixtures/dispatch_plugin.cpp)
  foreach(fixture ${plugin_fixtures})
    target_link_libraries(${fixture} PRIVATE solvan_com solvan_oleauto solvan_interfaces)
    set_target_properties(${fixture} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugin-fixtures)
  endforeach()
endif()

solvan_test(runtime_plugins_tests SOURCES
  ${plugins_dir}/tests/installed_plugins_tests.cpp
  ${plugins_dir}/tests/plugin_binding_tests.cpp
  ${plugins_dir}/tests/launch_tests.cpp
  LIBS solvan_runtime_plugins solvan_registry)
if(TARGET runtime_plugins_tests)
  add_dependencies(runtime_plugins_tests ${plugin_fixtures})
  target_compile_definitions(runtime_plugins_tests PRIVATE
    FIXTURE_EARLY="$<TARGET_FILE:runtime_fixture_early>"
    FIXTURE_LATE="$<TARGET_FILE:runtime_fixture_late>"
    FIXTURE_DISPATCH="$<TARGET_FILE:runtime_fixture_dispatch>")
endif()
