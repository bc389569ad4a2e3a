# The splash screen and brand file, outside quit and start blocking, the timed
# message box and the usage log.
find_package(PkgConfig REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SOLVAN_SPLASH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 pangocairo gdk-pixbuf-2.0)

set(splash_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_splash STATIC
  ${splash_dir}/brand.cpp
  ${splash_dir}/splash_form.cpp
  ${splash_dir}/outside_quit.cpp
  ${splash_dir}/message_box.cpp
  ${splash_dir}/usage_log.cpp)
target_link_libraries(solvan_runtime_splash
  PUBLIC solvan_interfaces solvan_foundation_download solvan_foundation_path_utils
         solvan_foundation_install_folders solvan_foundation_text_utils solvan_kernel solvan_loop
  PRIVATE PkgConfig::SOLVAN_SPLASH_GTK LibXml2::LibXml2 Threads::Threads)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_splash)

solvan_test(runtime_usage_log_tests SOURCES ${splash_dir}/tests/usage_log_tests.cpp
  LIBS solvan_runtime_splash cpp-httplib LibXml2::LibXml2)
solvan_test(runtime_outside_quit_tests SOURCES ${splash_dir}/tests/outside_quit_tests.cpp
  LIBS solvan_runtime_splash solvan_foundation_loggers)
solvan_test(runtime_brand_tests SOURCES ${splash_dir}/tests/brand_tests.cpp
  LIBS solvan_runtime_splash PkgConfig::SOLVAN_SPLASH_GTK)

# The tests that need a display run under their own virtual X server.
if(SOLVAN_TESTS)
  find_program(XVFB_RUN xvfb-run)
  add_executable(runtime_splash_display_tests ${splash_dir}/tests/splash_display_tests.cpp)
  target_link_libraries(runtime_splash_display_tests PRIVATE solvan_runtime_splash PkgConfig::SOLVAN_SPLASH_GTK
    GTest::gtest GTest::gtest_main)
  set_target_properties(runtime_splash_display_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(XVFB_RUN)
    set(splash_display_cmd ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:runtime_splash_display_tests>)
  else()
    set(splash_display_cmd $<TARGET_FILE:runtime_splash_display_tests>)
  endif()
  add_test(NAME runtime_splash_display_tests COMMAND ${splash_display_cmd}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(runtime_splash_display_tests PROPERTIES
    ENVIRONMENT "SOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};SOLVAN_STAGE_DIR=${SOLVAN_STAGE_DIR};LC_ALL=C.UTF-8;LSAN_OPTIONS=suppressions=${splash_dir}/tests/display.lsan")
endif()

if(SOLVAN_TESTS)
  add_executable(runtime_quit_probe ${splash_dir}/tests/quit_probe.cpp)
  target_link_libraries(runtime_quit_probe PRIVATE solvan_runtime_splash solvan_foundation_loggers)
  set_target_properties(runtime_quit_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(runtime_outside_quit_tests PRIVATE QUIT_PROBE="$<TARGET_FILE:runtime_quit_probe>")
  add_dependencies(runtime_outside_quit_tests runtime_quit_probe)
endif()

solvan_fuzz(runtime_usage_fuzz SOURCES ${splash_dir}/fuzz/usage_fuzz.cpp
  LIBS solvan_runtime_splash CORPUS ${splash_dir}/fuzz/usage_corpus)
