# The main program OVTV: entry, command line, general settings, the main
# object with its loading steps, system messages, shutdown and reboot.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOLVAN_MAIN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 glib-2.0)

set(main_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_main STATIC
  ${main_dir}/command_line.cpp
  ${main_dir}/general_settings.cpp
  ${main_dir}/loading_steps.cpp
  ${main_dir}/main_object.cpp)
target_link_libraries(solvan_runtime_main
  PUBLIC solvan_runtime_bus solvan_runtime_splash solvan_foundation_item solvan_foundation_xml
         solvan_foundation_loggers solvan_foundation_install_folders solvan_foundation_text_utils
         solvan_foundation_variant_utils solvan_foundation_path_utils solvan_kernel solvan_loop solvan_com
  PRIVATE PkgConfig::SOLVAN_MAIN_GTK)
target_link_libraries(solvan_runtime_main PUBLIC solvan_runtime_plugins solvan_runtime_system solvan_runtime_ipc
  solvan_runtime_builtins solvan_runtime_startup_imports solvan_runtime_netserver)

add_executable(OVTV ${main_dir}/main.cpp)
target_link_libraries(OVTV PRIVATE solvan_runtime_main solvan_registry PkgConfig::SOLVAN_MAIN_GTK)
set_target_properties(OVTV PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SOLVAN_STAGE_DIR})

solvan_test(runtime_main_tests SOURCES
  ${main_dir}/tests/main_settings_tests.cpp
  ${main_dir}/tests/main_program_tests.cpp
  LIBS solvan_runtime_main solvan_registry solvan_typelib)
if(TARGET runtime_main_tests)
  add_library(runtime_main_probe MODULE ${main_dir}/tests/fixtures/main_probe_plugin.cpp)
  target_link_libraries(runtime_main_probe PRIVATE solvan_com solvan_oleauto solvan_interfaces)
  set_target_properties(runtime_main_probe PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugin-fixtures)
  target_compile_definitions(runtime_main_tests PRIVATE OVTV_PROGRAM="$<TARGET_FILE:OVTV>"
    MAIN_PROBE="$<TARGET_FILE:runtime_main_probe>")
  add_dependencies(runtime_main_tests OVTV runtime_main_probe)
endif()

# The template a fresh data folder's configuration is seeded from.
configure_file(${main_dir}/wizard.xml ${SOLVAN_STAGE_DIR}/wizard.xml COPYONLY)

# Registers the staged in-process servers (used by scripts/run).
add_executable(solvan_regsvr ${main_dir}/register_server.cpp)
target_link_libraries(solvan_regsvr PRIVATE solvan_com ${CMAKE_DL_LIBS})
set_target_properties(solvan_regsvr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SOLVAN_STAGE_DIR})
