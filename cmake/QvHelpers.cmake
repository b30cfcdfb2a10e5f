# Small helpers shared by every folder of the build.

# qv_add_subdirs(): adds every direct sub-folder that has a CMakeLists.txt, in name order.
function(qv_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qv_collect_targets(var dir): the build targets defined in folder DIR and its sub-folders.
function(qv_collect_targets var dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qv_collect_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# Unity builds: a library's sources are compiled in batches of QV_UNITY_BATCH, each batch one
# compiler run, so the headers they share (Qt above all) are parsed once per batch, not once per
# source. Measured with GCC 12 at -O3, eight of the application's sources took 11 s of processor
# time as one batch against 35 s one by one. A batch shares one translation unit: names that two
# sources of a library both keep to themselves (an unnamed namespace, static) clash there, so such
# sources are listed with SKIP and compiled on their own. -DQV_UNITY_BUILD=OFF compiles every
# source on its own (a change to one source then recompiles only that source).
option(QV_UNITY_BUILD "Compile each library's sources in batches" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")

# qv_unity_build(target [SKIP source...]): the target's sources in batches, but for the SKIP ones
# (paths relative to the calling folder).
function(qv_unity_build target)
  cmake_parse_arguments(A "" "" "SKIP" ${ARGN})
  if(NOT QV_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
  foreach(src ${A_SKIP})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(FATAL_ERROR "qv_unity_build(${target}): no source ${src} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  if(A_SKIP)
    set_source_files_properties(${A_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# qv_own_object(source...): library sources (absolute paths) kept out of their library's batches,
# each one object of its own, for a program that compiles such a source itself (with other flags,
# as a fuzz target does for coverage) and takes the rest of the library from the archive: a batch
# would bring the same definitions in a second time.
function(qv_own_object)
  foreach(src ${ARGN})
    get_filename_component(dir ${src} DIRECTORY)
    set_source_files_properties(${src} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# qv_static_library(name [EXCLUDE pattern...] [UNITY_SKIP source...]): a static library of the
# folder's own sources (*.cpp, *.c, *.h), position independent so it can go into a shared library,
# compiled in batches (qv_unity_build) but for the UNITY_SKIP sources.
function(qv_static_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;UNITY_SKIP" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${A_EXCLUDE})
    file(GLOB exs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    if(exs)
      list(REMOVE_ITEM srcs ${exs})
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  qv_unity_build(${name} SKIP ${A_UNITY_SKIP})
endfunction()

# Test programs: their own code is compiled with QV_TEST_OPTIMIZE (default -O0, about a third less
# processor time than -O3 on these sources); the code under test keeps the build type's
# optimisation, it comes from the libraries. (A precompiled header of the framework headers does
# not pay here: with GCC, loading a header image of Qt and GoogleTest, 100 to 300 MB, costs more
# than parsing what one test source includes.)
set(QV_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation of the test programs' own code")

# Test programs of one folder built as one: a folder that sets QV_TEST_GROUP to a program name
# before its qv_add_test calls puts those tests' sources into that one program, compiled as one
# batch (one compiler run parses GoogleTest, Qt and the project's headers once for all of them, and
# one link replaces one per test). Every test keeps its own ctest entry, which runs the group's
# program with a --gtest_filter of the test suites its own sources define (read from the sources:
# TEST, TEST_F, TEST_P, TYPED_TEST, TYPED_TEST_P), so the entry runs the same cases as its own
# program did, with its own time-out, environment and failure messages. Two tests of a group may
# not define one suite name (the configuration stops). As one batch is one translation unit, two
# sources of a group may not both define one file-local name either (the compiler says which);
# rename one, or give the test ALONE (its own program, as without a group). -DQV_TEST_GROUPS=OFF
# builds every test as a program of its own (a change to one test then recompiles only that one).
option(QV_TEST_GROUPS "Build the tests of a folder that names a group as one program" ON)

# qv_add_test(name SOURCES ... LIBS ... [TIMEOUT s] [ENV "A=1;B=2"] [INCLUDES dir...]
#             [DEFINES def...] [DEPENDS target...] [QT] [ALONE]): one GoogleTest program (or its
# part of the folder's group program, see above), one ctest entry. Each run gets a fresh HOME,
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR and the offscreen Qt platform (see tests/run-isolated.sh).
# QT runs moc and rcc on the program. The application's image bundle (QV_APP_RESOURCES) among the
# sources is compiled once for all tests (qv_app_images) instead of once per program.
# With PROGRAM test (no SOURCES), the entry runs that test's program (and cases), built once for
# both (for variants of one program that differ only in their environment).
# qv_test_target(var name) gives the target that builds test NAME (its own or its group's).
function(qv_add_test name)
  cmake_parse_arguments(A "QT;ALONE" "TIMEOUT;PROGRAM" "SOURCES;LIBS;ENV;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  if(A_PROGRAM)
    get_property(target GLOBAL PROPERTY QV_TEST_TARGET_${A_PROGRAM})
    get_property(filter GLOBAL PROPERTY QV_TEST_FILTER_${A_PROGRAM})
    qv_register_test(${name} ${target} "${A_TIMEOUT}" "${A_ENV}" "${filter}")
    return()
  endif()
  set(srcs ${A_SOURCES})
  set(images FALSE)
  if(QV_APP_RESOURCES AND srcs)
    list(FIND srcs "${QV_APP_RESOURCES}" at)
    if(at GREATER -1)
      list(REMOVE_ITEM srcs ${QV_APP_RESOURCES})
      set(images TRUE)
    endif()
  endif()
  set(target ${name})
  set(filter "")
  if(QV_TEST_GROUP AND QV_TEST_GROUPS AND NOT A_ALONE)
    set(target ${QV_TEST_GROUP})
    # The suites this test's sources define, and none that another test of the group defines.
    set(suites "")
    foreach(src ${srcs})
      file(STRINGS ${src} lines REGEX "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ ]*\\(")
      foreach(line ${lines})
        if(line MATCHES "^[ ]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ ]*\\([ ]*([A-Za-z0-9_]+)")
          list(APPEND suites ${CMAKE_MATCH_2})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    if(NOT suites)
      message(FATAL_ERROR "qv_add_test(${name}): no test suite found in ${srcs}")
    endif()
    set(patterns "")
    foreach(suite ${suites})
      get_property(owner GLOBAL PROPERTY QV_TEST_SUITE_${target}_${suite})
      if(owner AND NOT owner STREQUAL name)
        message(FATAL_ERROR "qv_add_test(${name}): suite ${suite} is also defined by ${owner}, "
          "in the same program ${target}: rename one, or give one ALONE")
      endif()
      set_property(GLOBAL PROPERTY QV_TEST_SUITE_${target}_${suite} ${name})
      # Plain and typed suites, and parameterised ones under any instantiation's prefix.
      list(APPEND patterns "${suite}.*" "${suite}/*" "*/${suite}.*" "*/${suite}/*")
    endforeach()
    list(JOIN patterns ":" filter)
    set(filter "--gtest_filter=${filter}")
  endif()
  if(NOT TARGET ${target})
    add_executable(${target})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_options(${target} PRIVATE ${QV_TEST_OPTIMIZE})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_TEST_DIR})
    if(NOT target STREQUAL name)
      # One batch for the whole group: a name two of its sources define is a compile error, not
      # a silent clash between batches at link time.
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
  endif()
  # A source two tests of a group share (a helper) goes in once.
  get_target_property(have ${target} SOURCES)
  foreach(src ${srcs})
    get_filename_component(abs ${src} ABSOLUTE)
    if(NOT have OR (NOT src IN_LIST have AND NOT abs IN_LIST have))
      target_sources(${target} PRIVATE ${abs})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  if(A_INCLUDES)
    target_include_directories(${target} PRIVATE ${A_INCLUDES})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${target} PRIVATE ${A_DEFINES})
  endif()
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  if(A_QT)
    set_target_properties(${target} PROPERTIES AUTORCC ON AUTOMOC ON)
  endif()
  if(images)
    if(NOT TARGET qv_app_images)
      add_library(qv_app_images OBJECT ${QV_APP_RESOURCES})
      set_target_properties(qv_app_images PROPERTIES AUTORCC ON)
    endif()
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(NOT qv_app_images IN_LIST linked)
      target_link_libraries(${target} PRIVATE qv_app_images)
    endif()
  endif()
  set_property(GLOBAL PROPERTY QV_TEST_TARGET_${name} ${target})
  set_property(GLOBAL PROPERTY QV_TEST_FILTER_${name} "${filter}")
  qv_register_test(${name} ${target} "${A_TIMEOUT}" "${A_ENV}" "${filter}")
endfunction()

function(qv_test_target var name)
  get_property(target GLOBAL PROPERTY QV_TEST_TARGET_${name})
  set(${var} ${target} PARENT_SCOPE)
endfunction()

# The ctest entry NAME running the test program TARGET (run-isolated.sh, time-out, environment,
# the group program's filter). Each entry's program is listed in tests/programs.txt of the build
# folder ("entry program" a line), for scripts that build the programs of some entries.
function(qv_register_test name target timeout env filter)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${target}> ${filter})
  if(NOT timeout)
    set(timeout 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};${env}")
  file(APPEND ${CMAKE_BINARY_DIR}/tests/programs.txt "${name} ${target}\n")
endfunction()

# qv_add_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program in build/bench (not run by CI).
function(qv_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BENCH_DIR})
endfunction()

# qv_test_costs(<test> <cost> [<test> <cost> ...]): ctest's COST of each test the build defines,
# so that in a build folder without ctest's cost data (a fresh clone) the longest tests start
# first. A test the build leaves out is skipped.
function(qv_test_costs)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "qv_test_costs: a cost for each test")
  endif()
  while(args)
    list(POP_FRONT args test cost)
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endwhile()
endfunction()
