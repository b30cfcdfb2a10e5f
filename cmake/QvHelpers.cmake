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

# qv_add_test(name SOURCES ... LIBS ... [TIMEOUT s] [ENV "A=1;B=2"]): one GoogleTest program, one
# ctest entry. Each run gets a fresh HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR and the offscreen
# Qt platform (see tests/run-isolated.sh). The application's image bundle (QV_APP_RESOURCES) among
# the sources is compiled once for all tests (qv_app_images) instead of once per program.
# With PROGRAM target (no SOURCES), the entry runs that test's program, built once for both (for
# variants of one program that differ only in their environment).
function(qv_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT;PROGRAM" "SOURCES;LIBS;ENV" ${ARGN})
  if(A_PROGRAM)
    qv_register_test(${name} ${A_PROGRAM} "${A_TIMEOUT}" "${A_ENV}")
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
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${QV_TEST_OPTIMIZE})
  if(images)
    if(NOT TARGET qv_app_images)
      add_library(qv_app_images OBJECT ${QV_APP_RESOURCES})
      set_target_properties(qv_app_images PROPERTIES AUTORCC ON)
    endif()
    target_link_libraries(${name} PRIVATE qv_app_images)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_TEST_DIR})
  qv_register_test(${name} ${name} "${A_TIMEOUT}" "${A_ENV}")
endfunction()

# The ctest entry NAME running the test program TARGET (run-isolated.sh, time-out, environment).
function(qv_register_test name target timeout env)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${target}>)
  if(NOT timeout)
    set(timeout 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};${env}")
endfunction()

# qv_add_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program in build/bench (not run by CI).
function(qv_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BENCH_DIR})
endfunction()
