# Finds the OpenCV 4 module packages of Debian (libopencv-*-dev) without the large
# libopencv-dev, whose CMake config is the only one shipped. Defines the imported target
# OpenCV::cv with include path and the modules core, imgproc, features2d, video, imgcodecs.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
set(_qv_cv_libs)
foreach(m core imgproc features2d video imgcodecs flann)
  find_library(OpenCV_${m}_LIBRARY NAMES opencv_${m})
  if(OpenCV_${m}_LIBRARY)
    list(APPEND _qv_cv_libs ${OpenCV_${m}_LIBRARY})
  elseif(NOT m STREQUAL "flann")
    set(_qv_cv_missing TRUE)
  endif()
endforeach()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVModules REQUIRED_VARS OpenCV_INCLUDE_DIR OpenCV_core_LIBRARY OpenCV_imgproc_LIBRARY)
if(OpenCVModules_FOUND AND NOT TARGET OpenCV::cv)
  add_library(OpenCV::cv INTERFACE IMPORTED)
  set_target_properties(OpenCV::cv PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${_qv_cv_libs}")
endif()
