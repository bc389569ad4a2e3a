# The network plug-in server: line-protocol sockets watched by the loop, and
# the network plug-in records that let remote programs join the bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOLVAN_NETSERVER_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

set(netserver_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(solvan_runtime_netserver STATIC
  ${netserver_dir}/socket_server.cpp
  ${netserver_dir}/network_plugin.cpp)
target_link_libraries(solvan_runtime_netserver
  PUBLIC solvan_runtime_bus solvan_foundation_text_utils solvan_foundation_loggers solvan_loop
  PRIVATE PkgConfig::SOLVAN_NETSERVER_GLIB)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_netserver)

solvan_test(runtime_netserver_tests SOURCES
  ${netserver_dir}/tests/socket_server_tests.cpp
  ${netserver_dir}/tests/network_plugin_tests.cpp
  LIBS solvan_runtime_netserver solvan_registry)
solvan_fuzz(runtime_network_line SOURCES ${netserver_dir}/fuzz/network_line_fuzz.cpp
  LIBS solvan_runtime_netserver CORPUS ${netserver_dir}/fuzz/network_line_corpus)
