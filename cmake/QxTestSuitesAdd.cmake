# Read by ctest with the build tree's test files (see QxTestSuites.cmake):
# lists the suites of one Google Test executable, once per build of it, and
# registers each as a test.
#
# In: qx_suites_target, qx_suites_exe, qx_suites_file (the cached list),
# qx_suites_include (the file that set these), qx_suites_labels,
# qx_suites_environment, qx_suites_dir (the working directory).

macro(qx_suites_flush)
  if(NOT suite STREQUAL "" AND count GREATER 0)
    math(EXPR timeout "600 + 60 * (${count} - 1)")
    if(timeout GREATER 3000)
      set(timeout 3000)
    endif()
    # A suite of one case that skips is reported as skipped (with more cases
    # the others' results count).
    set(skip "")
    if(count EQUAL 1)
      set(skip " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] [==[${qx_suites_exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${qx_suites_dir}]==]"
      " LABELS [==[${qx_suites_labels}]==] ENVIRONMENT [==[${qx_suites_environment}]==] TIMEOUT ${timeout} COST ${count}${skip})\n")
  endif()
endmacro()

if(NOT EXISTS "${qx_suites_exe}")
  add_test("${qx_suites_target}_NOT_BUILT" "${qx_suites_target}_NOT_BUILT")
else()
  if(NOT EXISTS "${qx_suites_file}" OR NOT "${qx_suites_file}" IS_NEWER_THAN "${qx_suites_exe}" OR
     NOT "${qx_suites_file}" IS_NEWER_THAN "${qx_suites_include}" OR
     NOT "${qx_suites_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    execute_process(COMMAND "${qx_suites_exe}" --gtest_list_tests
                    WORKING_DIRECTORY "${qx_suites_dir}"
                    TIMEOUT 120
                    OUTPUT_VARIABLE out
                    ERROR_VARIABLE err
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      # A test of that name fails in the run and says so; nothing is cached.
      message(WARNING "${qx_suites_exe} --gtest_list_tests failed (${rc}):\n${err}")
      file(REMOVE "${qx_suites_file}")
      add_test("${qx_suites_target}_LIST_FAILED" "${qx_suites_target}_LIST_FAILED")
    else()
      # One list element per line: the parameter values printed after a case
      # may hold list separators and brackets.
      string(REGEX REPLACE "[][;]" "_" out "${out}")
      string(REPLACE "\n" ";" lines "${out}")
      set(content "")
      set(suite "")
      set(count 0)
      foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
          qx_suites_flush()
          set(suite "${CMAKE_MATCH_1}")
          set(count 0)
        elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
          if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
            math(EXPR count "${count} + 1")
          endif()
        endif()
      endforeach()
      qx_suites_flush()
      file(WRITE "${qx_suites_file}" "${content}")
    endif()
  endif()
  if(EXISTS "${qx_suites_file}")
    include("${qx_suites_file}")
  endif()
endif()
