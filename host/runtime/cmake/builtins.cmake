# The built-in plug-ins without screens: keyboard and input mapping, data
# feeds, the jumper and the program launcher; the translator and the message spy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOLVAN_BUILTINS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 glib-2.0)

set(builtins_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_builtins STATIC
  ${builtins_dir}/builtin_support.cpp
  ${builtins_dir}/keyboard_builtin.cpp
  ${builtins_dir}/input_mapping.cpp
  ${builtins_dir}/data_feed.cpp
  ${builtins_dir}/jumper.cpp
  ${builtins_dir}/launcher.cpp
  ${builtins_dir}/translator.cpp
  ${builtins_dir}/message_spy.cpp)
target_link_libraries(solvan_runtime_builtins
  PUBLIC solvan_runtime_bus solvan_foundation_item solvan_foundation_xml solvan_foundation_loggers
         solvan_foundation_install_folders solvan_foundation_text_utils solvan_foundation_variant_utils solvan_loop
  PRIVATE PkgConfig::SOLVAN_BUILTINS_GTK)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_builtins)

solvan_test(runtime_builtins_tests SOURCES
  ${builtins_dir}/tests/keyboard_builtin_tests.cpp
  ${builtins_dir}/tests/input_mapping_tests.cpp
  ${builtins_dir}/tests/data_feed_tests.cpp
  ${builtins_dir}/tests/jumper_tests.cpp
  ${builtins_dir}/tests/launcher_tests.cpp
  ${builtins_dir}/tests/translator_tests.cpp
  LIBS solvan_runtime_builtins solvan_registry PkgConfig::SOLVAN_BUILTINS_GTK)

# The message spy and the keyboard hook need a display: their tests run under a virtual X server.
if(SOLVAN_TESTS)
  find_program(XVFB_RUN xvfb-run)
  add_executable(runtime_message_spy_tests ${builtins_dir}/tests/message_spy_tests.cpp
    ${builtins_dir}/tests/keyboard_display_tests.cpp)
  target_link_libraries(runtime_message_spy_tests PRIVATE solvan_runtime_builtins solvan_registry
    PkgConfig::SOLVAN_BUILTINS_GTK GTest::gtest GTest::gtest_main)
  set_target_properties(runtime_message_spy_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(XVFB_RUN)
    set(spy_cmd ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:runtime_message_spy_tests>)
  else()
    set(spy_cmd $<TARGET_FILE:runtime_message_spy_tests>)
  endif()
  add_test(NAME runtime_message_spy_tests COMMAND ${spy_cmd} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(runtime_message_spy_tests PROPERTIES ENVIRONMENT
    "SOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};SOLVAN_STAGE_DIR=${SOLVAN_STAGE_DIR};LC_ALL=C.UTF-8;LSAN_OPTIONS=suppressions=${builtins_dir}/tests/message_spy.lsan")
endif()

if(SOLVAN_TESTS)
  add_executable(runtime_launch_probe ${builtins_dir}/tests/launch_probe.cpp)
  set_target_properties(runtime_launch_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(runtime_builtins_tests PRIVATE LAUNCH_PROBE="$<TARGET_FILE:runtime_launch_probe>")
  add_dependencies(runtime_builtins_tests runtime_launch_probe)
endif()
