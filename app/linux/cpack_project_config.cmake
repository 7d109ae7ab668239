# Read by cpack before it makes the package: the file times inside the .deb are the commit's time.
set(QUINLET_SOURCE_DIR "${CPACK_QUINLET_SOURCE_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
