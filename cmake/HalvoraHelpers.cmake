# halvora_test(NAME SOURCES... LIBS... [LABELS label] [ENVIRONMENT_MODIFICATION op])
# One GoogleTest executable, registered with CTest case by case. The label "engine" marks the
# tests that the sanitizer builds run again. One label at most: the discovered cases keep only
# the first of a list (CMake 3.25 splits it on its way into set_tests_properties), and a lost
# label would silently put a test into runs that exclude it. ENVIRONMENT_MODIFICATION is one
# CTest environment operation ("VAR=op:value") for every case.
function(halvora_test name)
  cmake_parse_arguments(ARG "" "ENVIRONMENT_MODIFICATION" "SOURCES;LIBS;LABELS" ${ARGN})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "halvora_test(${name}): one label at most, got ${ARG_LABELS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Only the files under tests/: a library source a test compiles itself (a fuzzer's check, the
  # manifest reader) is built as the libraries are.
  if(HALVORA_TEST_COMPILE_OPTIONS)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE)
      string(FIND "${path}" "${PROJECT_SOURCE_DIR}/tests/" at)
      if(at EQUAL 0)
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${HALVORA_TEST_COMPILE_OPTIONS}")
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # NO_PRETTY_VALUES: a parameter with no printer of its own would otherwise put its raw bytes
  # ("GetParam() = 32-byte object <D0-53 …>") into the test's name; the cases name themselves.
  # Ahead of LABELS, whose value may be empty: an empty item inside the list would be lost and
  # the next word taken for the label.
  set(environment)
  if(ARG_ENVIRONMENT_MODIFICATION)
    set(environment ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ${environment} LABELS "${ARG_LABELS}")
endfunction()

# Adds tests/<dir> when it exists, so an area's tests can land before or after its neighbours'.
function(halvora_add_test_dirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# halvora_library(NAME [PUBLIC deps...] [PRIVATE deps...])
# The library of one src/ folder: every .cpp and .h directly in that folder. Includes are written
# from src/ ("audio/engine/Renderer.h"). A folder with headers only becomes an interface library.
function(halvora_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()
