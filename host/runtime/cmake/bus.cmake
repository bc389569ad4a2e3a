# The message bus: messages and their text forms, plug-in records, log
# objects and the message queue.
add_library(solvan_runtime_bus STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/subject_masks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/message_items.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/message.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugin_record.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugin_log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/message_queue.cpp)
target_link_libraries(solvan_runtime_bus PUBLIC
  solvan_foundation_intf_object solvan_foundation_loggers solvan_foundation_text_utils
  solvan_foundation_install_folders solvan_foundation_xml solvan_foundation_item solvan_interfaces solvan_loop
  solvan_kernel)
target_link_libraries(solvan_runtime INTERFACE solvan_runtime_bus)

solvan_test(runtime_bus_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/message_tests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/plugin_record_tests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/message_queue_tests.cpp
  LIBS solvan_runtime_bus solvan_registry)
solvan_fuzz(runtime_message_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/message_text_fuzz.cpp
  LIBS solvan_runtime_bus solvan_registry CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/message_text_corpus)
foreach(t runtime_message_text_replay runtime_message_text_fuzz)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE SOLVAN_FUZZ_STAGE_DIR="${SOLVAN_STAGE_DIR}")
  endif()
endforeach()
solvan_bench(runtime_bus_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/bus_bench.cpp
  LIBS solvan_runtime_bus solvan_registry)
if(TARGET runtime_bus_bench)
  target_compile_definitions(runtime_bus_bench PRIVATE SOLVAN_BENCH_STAGE_DIR="${SOLVAN_STAGE_DIR}")
endif()
