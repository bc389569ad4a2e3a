# Shared helpers for tests, benchmarks and fuzz targets; the deliverables'
# one-call forms are in SolvanDeliverables.cmake.
include(SolvanDeliverables)

# solvan_pkg_modules(<prefix> [REQUIRED] IMPORTED_TARGET <module> ...)
# pkg_check_modules(<prefix> ... IMPORTED_TARGET ...) for modules that many
# folders ask for: pkg-config (some twenty runs for each prefix) is asked once
# per set of modules in a configure, into one global target, and
# PkgConfig::<prefix> links that one.
function(solvan_pkg_modules prefix)
  cmake_parse_arguments(P "REQUIRED;IMPORTED_TARGET" "" "" ${ARGN})
  if(NOT P_IMPORTED_TARGET)
    message(FATAL_ERROR "solvan_pkg_modules(${prefix}): only the IMPORTED_TARGET form is supported")
  endif()
  if(NOT COMMAND pkg_check_modules)
    find_package(PkgConfig REQUIRED)
  endif()
  string(MAKE_C_IDENTIFIER "SOLVAN_PKG_${P_UNPARSED_ARGUMENTS}" shared)
  string(TOUPPER ${shared} shared)
  if(NOT TARGET PkgConfig::${shared})
    set(required)
    if(P_REQUIRED)
      set(required REQUIRED)
    endif()
    pkg_check_modules(${shared} ${required} IMPORTED_TARGET GLOBAL ${P_UNPARSED_ARGUMENTS})
  endif()
  if(TARGET PkgConfig::${shared})
    if(NOT TARGET PkgConfig::${prefix})
      add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
      set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::${shared})
    endif()
    set(${prefix}_FOUND TRUE PARENT_SCOPE)
  else()
    set(${prefix}_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()

# The test framework and the standard headers most tests include, compiled
# once and reused by every test executable: parsing them was most of a test
# file's build time. Only system headers, so no project change rebuilds it.
option(SOLVAN_TEST_PCH "Precompile the common test headers once for all tests" ON)
set(SOLVAN_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional>
  <map> <memory> <sstream> <string> <thread> <vector>)
function(solvan_test_headers name)
  if(NOT SOLVAN_TEST_PCH)
    return()
  endif()
  if(NOT TARGET solvan_test_pch)
    solvan_write_if_changed(${CMAKE_BINARY_DIR}/solvan_test_pch.cpp "int main() { return 0; }\n")
    add_executable(solvan_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/solvan_test_pch.cpp)
    target_link_libraries(solvan_test_pch PRIVATE GTest::gtest)
    target_compile_options(solvan_test_pch PRIVATE -pthread ${SOLVAN_TEST_OPTIMIZE})
    target_precompile_headers(solvan_test_pch PRIVATE ${SOLVAN_TEST_PCH_HEADERS})
  endif()
  # GTK's flags bring -pthread (and so _REENTRANT) to some tests; the header
  # is used only where the macros match, so every test gets it.
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM solvan_test_pch)
endfunction()

# Test programs link at a fixed address: a test run starts one process per
# case, and relocating a position-independent test program was about a fifth
# of each start. Deliverables stay position-independent.
set(SOLVAN_TEST_LINK -no-pie)

# Test sources compile without optimisation: their own code runs once per
# case, and optimising it was a quarter of a test object's build time. The
# code under test keeps the build's level; the sanitizers stay on for both.
set(SOLVAN_TEST_OPTIMIZE -O0)

# A build tree may register the cases of a few test programs only (the
# ThreadSanitizer tree of scripts/test): SOLVAN_TEST_SELECTION lists them, the
# tree builds them as named targets, and their cases carry the label
# "selection". The other test programs stay targets, outside "all".
set(SOLVAN_TEST_SELECTION "" CACHE STRING "The only test programs whose cases are registered (empty: all)")

# solvan_test(NAME SOURCES a.cpp ... [LIBS x ...])
# A GoogleTest executable whose cases CTest discovers when the tests run.
function(solvan_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SOLVAN_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY SOLVAN_TEST_TARGETS ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} solvan_test_support GTest::gmock GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SOLVAN_TEST_OPTIMIZE})
  target_link_options(${name} PRIVATE ${SOLVAN_TEST_LINK})
  solvan_test_headers(${name})
  # The folders reach the tests both as compile definitions and in the
  # environment (one variable per property: discovered tests lose list values).
  target_compile_definitions(${name} PRIVATE SOLVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SOLVAN_STAGE_DIR="${SOLVAN_STAGE_DIR}")
  set(labels)
  if(SOLVAN_TEST_SELECTION)
    if(NOT name IN_LIST SOLVAN_TEST_SELECTION)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    set(labels LABELS selection)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "SOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "SOLVAN_STAGE_DIR=set:${SOLVAN_STAGE_DIR}" ${labels})
endfunction()

# solvan_bench(NAME SOURCES a.cpp ... [LIBS x ...]): built only with SOLVAN_BENCH.
function(solvan_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SOLVAN_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  set_property(GLOBAL APPEND PROPERTY SOLVAN_TEST_TARGETS ${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} solvan_test_support benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# solvan_fuzz(NAME SOURCES a.cpp ... [LIBS x ...] [CORPUS dir])
# The sources define LLVMFuzzerTestOneInput. The normal build links them with a
# replay driver that runs every file of the corpus once, registered as a test;
# with SOLVAN_FUZZ (scripts/fuzz, clang) they become NAME_fuzz, a libFuzzer
# executable.
option(SOLVAN_FUZZ "Build fuzz targets as libFuzzer executables (clang)" OFF)
function(solvan_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(SOLVAN_FUZZ)
    add_executable(${name}_fuzz ${F_SOURCES})
    set_property(GLOBAL APPEND PROPERTY SOLVAN_TEST_TARGETS ${name}_fuzz)
    target_link_libraries(${name}_fuzz PRIVATE ${F_LIBS} solvan_test_support)
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # scripts/fuzz finds the targets and their seed corpus here.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${F_CORPUS}")
  endif()
  if(NOT SOLVAN_TESTS)
    return()
  endif()
  # The replay driver is compiled once for all fuzz targets.
  if(NOT TARGET solvan_fuzz_replay_main)
    add_library(solvan_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cpp)
  endif()
  add_executable(${name}_replay ${F_SOURCES})
  set_property(GLOBAL APPEND PROPERTY SOLVAN_TEST_TARGETS ${name}_replay)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS} solvan_test_support solvan_fuzz_replay_main)
  # Test code here (the fuzzers keep the build's level): the code it feeds keeps its own.
  target_compile_options(${name}_replay PRIVATE ${SOLVAN_TEST_OPTIMIZE})
  target_link_options(${name}_replay PRIVATE ${SOLVAN_TEST_LINK})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(F_CORPUS)
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${F_CORPUS})
  else()
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay)
  endif()
endfunction()

# solvan_display_test(NAME SOURCES a.cpp ... [LIBS x ...] [LSAN file] [SCREEN WxH | SCREENS WxH ...])
# A GoogleTest executable that needs a display: CTest runs it whole under a
# virtual X server of its own, 1024x768 unless SCREEN says otherwise
# (without xvfb-run its tests skip). With SCREENS the one program runs once
# at each size, as the test NAME_WxH: it is built once for all of them. The
# server repeats no key: on a loaded machine an injected key can stay down
# past the repeat delay, and its repeats would move the selection further
# than the test pressed.
function(solvan_display_test name)
  cmake_parse_arguments(T "" "LSAN;SCREEN" "SOURCES;LIBS;SCREENS" ${ARGN})
  if(NOT SOLVAN_TESTS)
    return()
  endif()
  find_program(XVFB_RUN xvfb-run)
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY SOLVAN_TEST_TARGETS ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} solvan_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Test code, as in solvan_test: the program it drives keeps the build's level.
  target_compile_options(${name} PRIVATE ${SOLVAN_TEST_OPTIMIZE})
  target_link_options(${name} PRIVATE ${SOLVAN_TEST_LINK})
  solvan_test_headers(${name})
  target_compile_definitions(${name} PRIVATE SOLVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SOLVAN_STAGE_DIR="${SOLVAN_STAGE_DIR}")
  set(env "SOLVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR};SOLVAN_STAGE_DIR=${SOLVAN_STAGE_DIR};LC_ALL=C.UTF-8")
  if(T_LSAN)
    list(APPEND env "LSAN_OPTIONS=suppressions=${T_LSAN}")
  endif()
  list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:intercept_tls_get_addr=0")
  if(T_SCREENS)
    set(runs)
    foreach(size IN LISTS T_SCREENS)
      list(APPEND runs ${name}_${size} ${size})
    endforeach()
  elseif(T_SCREEN)
    set(runs ${name} ${T_SCREEN})
  else()
    set(runs ${name} 1024x768)
  endif()
  while(runs)
    list(POP_FRONT runs test size)
    if(XVFB_RUN)
      set(cmd ${XVFB_RUN} -a -s "-screen 0 ${size}x24 -r" $<TARGET_FILE:${name}>)
    else()
      set(cmd $<TARGET_FILE:${name}>)
    endif()
    add_test(NAME ${test} COMMAND ${cmd} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # The X server, the program and the driver each want a core: counted as
    # two, display tests crowd each other less at the end of a parallel run.
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" PROCESSORS 2)
  endwhile()
endfunction()

# Unity builds: each target's C++ sources compile in batches, one object per
# batch, so the headers they share are parsed, and the inline code they share
# is generated, once per batch instead of once per file. The batch files
# include the sources by relative paths, so the compiler cache still matches
# a batch across build trees. Sources in one target therefore share one
# translation unit: file-local names (anonymous namespaces, statics, macros)
# must not clash within a target.
# A target opts out with set_target_properties(t PROPERTIES SOLVAN_UNITY OFF),
# a single source with set_source_files_properties(s PROPERTIES SOLVAN_UNITY OFF).
option(SOLVAN_UNITY "Compile the C++ sources of each target in batches" ON)
set(SOLVAN_UNITY_BATCH 8 CACHE STRING "C++ sources per unity batch")

function(solvan_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(wanted ${target} SOLVAN_UNITY)
  if(imported OR (DEFINED wanted AND NOT wanted MATCHES "NOTFOUND$" AND NOT wanted))
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept)
  set(batched)
  foreach(src IN LISTS sources)
    set(abs ${src})
    if(NOT src MATCHES "\\$<" AND NOT IS_ABSOLUTE ${src})
      set(abs ${source_dir}/${src})
    endif()
    set(own FALSE)
    if(src MATCHES "\\$<" OR NOT abs MATCHES "\\.(cpp|cc|cxx)$" OR NOT EXISTS ${abs})
      set(own TRUE)
    else()
      # Sources with settings of their own keep their own object.
      foreach(prop GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                   SKIP_PRECOMPILE_HEADERS HEADER_FILE_ONLY)
        get_source_file_property(value ${abs} DIRECTORY ${source_dir} ${prop})
        if(value AND NOT value MATCHES "NOTFOUND$")
          set(own TRUE)
        endif()
      endforeach()
      get_source_file_property(value ${abs} DIRECTORY ${source_dir} SOLVAN_UNITY)
      if(NOT value MATCHES "NOTFOUND$" AND NOT value)
        set(own TRUE)
      endif()
    endif()
    if(own)
      list(APPEND kept ${src})
    else()
      list(APPEND batched ${abs})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES batched)
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(unity_dir ${binary_dir}/unity)
  set(files)
  set(index 0)
  set(content "")
  set(in_batch 0)
  foreach(abs IN LISTS batched)
    file(RELATIVE_PATH rel ${unity_dir} ${abs})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL SOLVAN_UNITY_BATCH)
      solvan_unity_write(${unity_dir}/${target}_${index}.cpp "${content}")
      list(APPEND files ${unity_dir}/${target}_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    solvan_unity_write(${unity_dir}/${target}_${index}.cpp "${content}")
    list(APPEND files ${unity_dir}/${target}_${index}.cpp)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${files})
  # GCC takes an included source for a header and warns of test fixtures in
  # anonymous namespaces; within one batch they are still file-local.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Rewrites a batch file only when its text changes, so that configuring
# again rebuilds nothing.
function(solvan_unity_write file content)
  solvan_write_if_changed(${file} "// Unity batch generated by the build; edit the sources it includes.\n${content}")
endfunction()

function(solvan_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

# Applies the unity batches to every target under a folder (after all of its
# targets exist).
function(solvan_unity_directory dir)
  if(NOT SOLVAN_UNITY)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    solvan_unity_target(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    solvan_unity_directory(${d})
  endforeach()
endfunction()

# Writes "<target> <folder>" lines, folders relative to the source tree, for
# every target under a folder: the build-graph check (tools/build_graph.py)
# tells the layers apart by them, which the graph itself does not show.
function(solvan_target_folders dir file)
  set_property(GLOBAL PROPERTY SOLVAN_TARGET_FOLDERS "")
  solvan_collect_target_folders(${dir})
  get_property(lines GLOBAL PROPERTY SOLVAN_TARGET_FOLDERS)
  solvan_write_if_changed(${file} "${lines}")
endfunction()

function(solvan_collect_target_folders dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  if(rel STREQUAL "")
    set(rel .)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    set_property(GLOBAL APPEND_STRING PROPERTY SOLVAN_TARGET_FOLDERS "${t} ${rel}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    solvan_collect_target_folders(${d})
  endforeach()
endfunction()

# solvan_check_plugin_ids(<target-or-name> <file.plugin>)
# Checks, as a build step, that the plug-in description holds the id of its
# class in interfaces/ (tools/plugin_ids.py): a stale id fails the build. When
# <target-or-name> is a target, the check runs before it is built.
function(solvan_check_plugin_ids name file)
  if(NOT TARGET Python3::Interpreter)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  get_filename_component(file ${file} ABSOLUTE)
  get_filename_component(stem ${file} NAME_WE)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/interfaces/*.idl)
  list(SORT sources)
  set(check ${name}_${stem}_plugin_ids)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${check}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND Python3::Interpreter -B ${CMAKE_SOURCE_DIR}/tools/plugin_ids.py ${file} ${sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/plugin_ids.py ${CMAKE_SOURCE_DIR}/tools/idlc.py ${file} ${sources}
    COMMENT "Checking the class id of ${stem}.plugin"
    VERBATIM)
  add_custom_target(${check} ALL DEPENDS ${stamp})
  if(TARGET ${name})
    add_dependencies(${name} ${check})
  endif()
endfunction()
