# The system object of each plug-in, its services and the timer manager.
set(system_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_system STATIC
  ${system_dir}/timer_manager.cpp
  ${system_dir}/system_services.cpp
  ${system_dir}/system_object.cpp)
target_link_libraries(solvan_runtime_system PUBLIC
  solvan_runtime_bus solvan_runtime_splash solvan_foundation_item solvan_foundation_install_folders
  solvan_foundation_download solvan_foundation_directory_scan solvan_foundation_xml solvan_loop solvan_com
  solvan_interfaces)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_system)

solvan_test(runtime_system_tests SOURCES
  ${system_dir}/tests/timer_manager_tests.cpp
  ${system_dir}/tests/system_object_tests.cpp
  LIBS solvan_runtime_system solvan_registry cpp-httplib)
