# The transport between the two instances of the main program, and the
# service instance with its ping.
add_library(solvan_runtime_ipc STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/ipc_transport.cpp)
target_link_libraries(solvan_runtime_ipc PUBLIC solvan_runtime_bus solvan_foundation_loggers solvan_loop solvan_kernel)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_ipc)

add_executable(runtime_ipc_peer ${CMAKE_CURRENT_SOURCE_DIR}/tests/ipc_peer.cpp)
target_link_libraries(runtime_ipc_peer PRIVATE solvan_runtime_ipc solvan_registry)
solvan_test(runtime_ipc_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/ipc_transport_tests.cpp
  LIBS solvan_runtime_ipc solvan_registry)
target_compile_definitions(runtime_ipc_tests PRIVATE IPC_PEER_PROGRAM="$<TARGET_FILE:runtime_ipc_peer>")
add_dependencies(runtime_ipc_tests runtime_ipc_peer)
