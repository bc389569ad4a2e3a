# The system object of each plug-in, its services and the timer manager.
set(system_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_system STATIC
  ${system_dir}/timer_manager.cpp)
target_link_libraries(solvan_runtime_system PUBLIC
  solvan_runtime_bus solvan_foundation_item solvan_foundation_install_folders solvan_loop solvan_interfaces)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_system)

solvan_test(runtime_system_tests SOURCES
  ${system_dir}/tests/timer_manager_tests.cpp
  LIBS solvan_runtime_system solvan_registry)
