# The Qt desktop view of the progress window: libzepproc-qt.so, a module that
# libzepproc.so loads with dlopen only when a desktop window is shown, from its
# own folder. Included by the top CMakeLists after the library targets exist.
# Without Qt 6 Widgets the build goes on without it; runs then show the
# terminal panel or nothing.

# The library looks for the desktop view module beside itself; in the static
# builds of the tests and benchmarks that is their programs' folder, the
# current binary folder of the caller.
function(zep_link_qt_module_here)
  if(TARGET zepproc-qt)
    file(CREATE_LINK ${PROJECT_BINARY_DIR}/libzepproc-qt.so
         ${CMAKE_CURRENT_BINARY_DIR}/libzepproc-qt.so SYMBOLIC)
  endif()
endfunction()

find_package(Qt6 QUIET COMPONENTS Widgets)
if(NOT Qt6Widgets_FOUND)
  message(STATUS "Qt 6 Widgets not found: building without the desktop progress window "
                 "(libzepproc-qt.so)")
  return()
endif()

file(GLOB ZEP_QT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/progress/qt/*.cc)
add_library(zepproc-qt MODULE ${ZEP_QT_SOURCES})
set_target_properties(zepproc-qt PROPERTIES
  AUTOMOC ON
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}  # next to libzepproc.so
  INSTALL_RPATH "$ORIGIN")
# The public headers only (from zepproc): the module meets the library
# through zepproc/view_module.hpp.
set_target_properties(zepproc-qt PROPERTIES CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zepproc-qt PRIVATE Qt6::Widgets zepproc zep_warnings ${CMAKE_DL_LIBS})
message(STATUS "Qt ${Qt6_VERSION}: building the desktop progress window (libzepproc-qt.so)")
