# Run at build time (cmake -P): writes the files that carry the release's date from their templates, the date
# being the commit's, so that a new commit needs no new configuration. configure_file leaves a file that would
# not change untouched, and what is made from it is not made again.
# Inputs: QUINLET_SOURCE_DIR, TEMPLATE_DIR, OUT_DIR, APP_ID, PROJECT_VERSION, QUINLET_PACKAGE_MAINTAINER.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
string(TIMESTAMP QUINLET_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QUINLET_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP QUINLET_RELEASE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(name ${APP_ID}.metainfo.xml quinlet-player.1 changelog copyright)
  configure_file(${TEMPLATE_DIR}/${name}.in ${OUT_DIR}/${name} @ONLY)
endforeach()
