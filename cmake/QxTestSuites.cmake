# qx_test_suites(<target> [LABELS label...] [ENVIRONMENT var=value...])
#
# Registers the Google Test executable <target> with ctest as one test per
# test suite (`<Suite>`, running `--gtest_filter=<Suite>.*`) rather than one
# per case. A test process that links the media libraries and starts Qt costs
# about half a second of start-up alone, several under ThreadSanitizer; a
# suite's cases share one start. The suites are listed when ctest reads the
# build tree, from the executable's `--gtest_list_tests` (again only after the
# executable changed), so no configure run is needed for a new case. Cases
# whose names begin with DISABLED_ are not run, as in Google Test; a suite of
# nothing else is not registered.
#
# A suite's hang bound grows with its cases: 600 s, then 60 s for each case
# after the first, at most 3000 s. Its number of cases is its first cost, so a
# run without timings from an earlier one starts the larger suites first.

set(QX_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QxTestSuitesAdd.cmake)

function(qx_test_suites target)
  cmake_parse_arguments(QT "" "" "LABELS;ENVIRONMENT" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(qx_suites_target [==[${target}]==])
set(qx_suites_exe [==[$<TARGET_FILE:${target}>]==])
set(qx_suites_file [==[${base}_suites.cmake]==])
set(qx_suites_include [==[${base}_include.cmake]==])
set(qx_suites_labels [==[${QT_LABELS}]==])
set(qx_suites_environment [==[${QT_ENVIRONMENT}]==])
set(qx_suites_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${QX_TEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
