# The transport between the two instances of the main program, and the
# service instance with its ping.
add_library(solvan_runtime_ipc STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/ipc_transport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/service_instance.cpp)
target_link_libraries(solvan_runtime_ipc PUBLIC solvan_runtime_bus solvan_foundation_loggers
  solvan_foundation_install_folders solvan_foundation_item solvan_foundation_path_utils
  solvan_foundation_variant_utils solvan_foundation_intf_object solvan_loop solvan_kernel)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_ipc)

# A test with the helper program it starts as another process; the helper's
# path reaches the test as the compile definition `define`.
function(solvan_runtime_ipc_test name source helper helper_source define)
  if(NOT SOLVAN_TESTS)
    return()
  endif()
  add_executable(${helper} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${helper_source})
  target_link_libraries(${helper} PRIVATE solvan_runtime_ipc solvan_registry)
  set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  solvan_test(${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${source} LIBS solvan_runtime_ipc solvan_registry)
  target_compile_definitions(${name} PRIVATE ${define}="$<TARGET_FILE:${helper}>")
  add_dependencies(${name} ${helper})
endfunction()
solvan_runtime_ipc_test(runtime_ipc_tests ipc_transport_tests.cpp runtime_ipc_peer ipc_peer.cpp IPC_PEER_PROGRAM)
solvan_runtime_ipc_test(runtime_service_tests service_instance_tests.cpp runtime_service_probe service_probe.cpp
  SERVICE_PROBE_PROGRAM)
