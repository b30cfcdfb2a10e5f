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
function(qv_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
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
