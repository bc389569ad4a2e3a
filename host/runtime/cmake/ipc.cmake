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

target_sources(solvan_runtime_ipc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/service_instance.cpp)
target_link_libraries(solvan_runtime_ipc PUBLIC solvan_foundation_install_folders solvan_foundation_item
  solvan_foundation_path_utils solvan_foundation_variant_utils solvan_foundation_intf_object)

add_executable(runtime_service_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_probe.cpp)
target_link_libraries(runtime_service_probe PRIVATE solvan_runtime_ipc solvan_registry)
solvan_test(runtime_service_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_instance_tests.cpp
  LIBS solvan_runtime_ipc solvan_registry)
target_compile_definitions(runtime_service_tests PRIVATE SERVICE_PROBE_PROGRAM="$<TARGET_FILE:runtime_service_probe>")
add_dependencies(runtime_service_tests runtime_service_probe)
