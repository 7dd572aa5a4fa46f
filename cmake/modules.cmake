# zep_module(NAME DIR <path under src> DEPS <targets...>)
# Compiles the sources of src/<path> (not recursive) once, as the object
# library zep_NAME_objects, which the shared library takes whole, and makes
# the static library zep_NAME of the same objects for tests and benchmarks.
function(zep_module name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.cc ${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.c)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  endif()
  # The objects take what they compile against from the other modules'
  # objects, which links nothing, so that the static libraries alone carry
  # the link order (and the registry's link back to the classes of core).
  set(object_deps)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep}_objects)
      list(APPEND object_deps ${dep}_objects)
    else()
      list(APPEND object_deps ${dep})
    endif()
  endforeach()
  add_library(zep_${name}_objects OBJECT ${srcs})
  target_include_directories(zep_${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(zep_${name}_objects PUBLIC ${object_deps} PRIVATE zep_warnings
                        zep_code_options)
  # Only what ZEPPROC_API marks leaves the shared library.
  set_target_properties(zep_${name}_objects PROPERTIES C_VISIBILITY_PRESET hidden
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(zep_${name} STATIC $<TARGET_OBJECTS:zep_${name}_objects>)
  target_include_directories(zep_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(zep_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zep_test(NAME DIR <path under tests> DEPS <targets...>)
# Builds tests/<path>/*_test.cc into the executable test_NAME and registers it.
function(zep_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXTRA" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/test_util.cc
                 ${PROJECT_SOURCE_DIR}/tests/event_sink.cc ${ARG_EXTRA})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(test_${name} PRIVATE zep_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        SQLite::SQLite3 zep_warnings)
  target_compile_definitions(test_${name} PRIVATE
    ZEP_TEST_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    ZEP_TEST_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    ZEP_TEST_VERSION_PATCH=${PROJECT_VERSION_PATCH})
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "ZEP_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};ZEP_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()
