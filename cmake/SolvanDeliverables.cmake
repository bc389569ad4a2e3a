# One call per deliverable: plug-ins, their type libraries and programs.
#
#   solvan_add_plugin(MyPlugin SOURCES a.cpp b.cpp PLUGIN MyPlugin.plugin
#                     [TYPELIB my.idl] [LIBS solvan_plugin_kit ...] [TEST [GROUP name]])
#
# builds MyPlugin.so (with its four COM exports, checked after the link) into
# stage/plugins/MyPlugin/ beside its description, where discovery finds it,
# and lists it as a deliverable for the link-graph check, which fails when a
# deliverable other than the main program reaches host/. TYPELIB gives the
# plug-in's interface source: its type library lands in the same folder and
# is registered in the build's registry. A TEST plug-in (a sample the tests
# load) goes to tests/plugins/MyPlugin/ of the build instead, outside the
# staged tree, and is built with the tests only; with GROUP, to
# tests/<name>-plugins/MyPlugin/, so that the tests of a group discover
# their own plug-ins only.
#
#   solvan_add_program(MyProgram SOURCES main.cpp [LIBS ...])
#
# builds a program of the staged tree (stage/) and lists it the same way.

set(SOLVAN_PLUGIN_EXPORTS DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer)

# Registers a staged type library file in the registry of whoever builds,
# before `target` is built.
function(solvan_register_typelib target file)
  get_filename_component(name ${file} NAME)
  set(stamp ${CMAKE_BINARY_DIR}/${name}.registered)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND solvan_regtlb register ${file}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS solvan_regtlb ${file}
    COMMENT "Registering the type library ${name}"
    VERBATIM)
  add_custom_target(${target}_registration ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_registration)
endfunction()

# solvan_add_type_library(TARGET IDL source.idl TYPELIB file.tlb [IMPORTS a.idl ...] [INDEX name])
# Compiles one interface source of a library of its own into generated/<stem>/
# (headers and dispatch thunks, linked as the static library TARGET) and the
# type library file, registered in the build's registry. IMPORTS are the
# suite's sources it refers to; INDEX names the dispatch lookup function
# (default: Find<TARGET>InvokeTable).
function(solvan_add_type_library target)
  cmake_parse_arguments(L "" "IDL;TYPELIB;INDEX" "IMPORTS" ${ARGN})
  if(NOT L_IDL OR NOT L_TYPELIB)
    message(FATAL_ERROR "solvan_add_type_library(${target}): IDL and TYPELIB are required")
  endif()
  if(NOT TARGET Python3::Interpreter)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  get_filename_component(idl ${L_IDL} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  if(NOT L_INDEX)
    string(MAKE_C_IDENTIFIER ${target} ident)
    set(L_INDEX Find${ident}InvokeTable)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${stem})
  set(imports)
  set(import_files)
  foreach(src ${L_IMPORTS})
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND imports --import ${src})
    list(APPEND import_files ${src})
  endforeach()
  set(thunks ${out}/interfaces/${stem}_dispatch.cpp ${out}/interfaces/dispatch_index.cpp)
  add_custom_command(
    OUTPUT ${out}/interfaces/${stem}.h ${thunks} ${L_TYPELIB}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/idlc.py compile --out ${out}
            --typelib ${L_TYPELIB} --index ${L_INDEX} ${imports} ${idl}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/idlc.py ${idl} ${import_files}
    COMMENT "Compiling the interface source ${stem}.idl"
    VERBATIM)
  add_library(${target} STATIC ${thunks})
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC solvan_interfaces)
  solvan_register_typelib(${target} ${L_TYPELIB})
  set_property(GLOBAL PROPERTY SOLVAN_TYPELIB_TARGET_${stem} ${target})
  set_property(GLOBAL PROPERTY SOLVAN_TYPELIB_FILE_${stem} ${L_TYPELIB})
endfunction()

function(solvan_add_plugin name)
  cmake_parse_arguments(P "TEST" "PLUGIN;TYPELIB;GROUP" "SOURCES;LIBS" ${ARGN})
  if(NOT P_SOURCES OR NOT P_PLUGIN)
    message(FATAL_ERROR "solvan_add_plugin(${name}): SOURCES and PLUGIN are required")
  endif()
  if(P_TEST)
    if(NOT SOLVAN_TESTS)
      return()
    endif()
    if(P_GROUP)
      set(folder ${CMAKE_BINARY_DIR}/tests/${P_GROUP}-plugins/${name})
    else()
      set(folder ${CMAKE_BINARY_DIR}/tests/plugins/${name})
    endif()
  else()
    set(folder ${SOLVAN_STAGE_PLUGINS}/${name})
  endif()
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${folder}
    CXX_VISIBILITY_PRESET hidden)
  # A plug-in the host cannot create or register is a build failure, not a
  # start-up message.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=${folder}/${name}${CMAKE_SHARED_LIBRARY_SUFFIX} "-DSYMBOLS=${SOLVAN_PLUGIN_EXPORTS}"
            -DNM=${CMAKE_NM} -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake
    VERBATIM)
  get_filename_component(description ${P_PLUGIN} NAME)
  configure_file(${P_PLUGIN} ${folder}/${description} COPYONLY)
  # A test's own plug-in keeps its id in its test; a deliverable's comes from interfaces/.
  if(NOT P_TEST)
    solvan_check_plugin_ids(${name} ${P_PLUGIN})
  endif()
  if(P_TYPELIB)
    get_filename_component(stem ${P_TYPELIB} NAME_WE)
    get_property(lib GLOBAL PROPERTY SOLVAN_TYPELIB_TARGET_${stem})
    if(NOT lib)
      set(lib ${name}_interfaces)
      solvan_add_type_library(${lib} IDL ${P_TYPELIB} TYPELIB ${folder}/${name}.tlb
        IMPORTS ${CMAKE_SOURCE_DIR}/interfaces/host.idl)
    endif()
    get_property(tlb GLOBAL PROPERTY SOLVAN_TYPELIB_FILE_${stem})
    get_filename_component(tlb_folder ${tlb} DIRECTORY)
    if(NOT tlb_folder STREQUAL folder)
      message(FATAL_ERROR "solvan_add_plugin(${name}): the type library ${tlb} is not staged in ${folder}")
    endif()
    target_link_libraries(${name} PRIVATE ${lib})
    # RegisterAll registers the plug-in's type library from the list beside it.
    if(NOT P_TEST)
      get_filename_component(tlb_name ${tlb} NAME)
      solvan_write_if_changed(${folder}/registerall.files "${tlb_name}\n")
    endif()
  endif()
  if(NOT P_TEST)
    if(NOT TARGET solvan_plugins)
      add_custom_target(solvan_plugins)
    endif()
    add_dependencies(solvan_plugins ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY SOLVAN_DELIVERABLES ${name})
endfunction()

function(solvan_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SOLVAN_STAGE_DIR})
  set_property(GLOBAL APPEND PROPERTY SOLVAN_DELIVERABLES ${name})
endfunction()

# Marks targets made otherwise (the main program, the media library server)
# as deliverables for the link-graph check.
function(solvan_deliverable)
  set_property(GLOBAL APPEND PROPERTY SOLVAN_DELIVERABLES ${ARGN})
endfunction()

# Writes "<target> deliverable" and "<target> test" lines for the link-graph
# check (tools/build_graph.py): which targets ship and which only test.
function(solvan_target_roles file)
  get_property(deliverables GLOBAL PROPERTY SOLVAN_DELIVERABLES)
  get_property(tests GLOBAL PROPERTY SOLVAN_TEST_TARGETS)
  set(lines "")
  foreach(t IN LISTS deliverables)
    string(APPEND lines "${t} deliverable\n")
  endforeach()
  foreach(t IN LISTS tests)
    string(APPEND lines "${t} test\n")
  endforeach()
  solvan_write_if_changed(${file} "${lines}")
endfunction()
