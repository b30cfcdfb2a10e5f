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

# qv_static_library(name [EXCLUDE pattern...]): a static library of the folder's own sources
# (*.cpp, *.c, *.h), position independent so it can go into a shared library.
function(qv_static_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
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
endfunction()

# qv_add_test(name SOURCES ... LIBS ... [QT]): one GoogleTest program, one ctest entry.
# Each run gets a fresh HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR and the offscreen Qt platform
# (see tests/run-isolated.sh).
function(qv_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_TEST_DIR})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};${A_ENV}")
endfunction()

# qv_add_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program in build/bench (not run by CI).
function(qv_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_BENCH_DIR})
endfunction()
