# qx_program(<library> EXE <executable> [DEPS lib...] [TEST_LIBS lib...] [TSAN] [TSAN_TESTS file...] [NO_INSTALL]
#            [UNITY_ALONE file...])
#
# A program: the module <library> (qx_module, marked QT, tests with the
# interface tests' main) from the folder's *.cpp, and the executable
# <executable> from the program's app/main.cpp, which makes the application
# object and returns its Run: beside the shell (<program>/app/main.cpp for
# the shell <program>/ui), or in the module's own app/ folder. The executable
# is installed to bin/ unless NO_INSTALL.
function(qx_program name)
  cmake_parse_arguments(QP "TSAN;NO_INSTALL" "EXE" "DEPS;TEST_LIBS;BENCH_LIBS;TSAN_TESTS;UNITY_ALONE" ${ARGN})
  if(NOT QP_EXE)
    message(FATAL_ERROR "qx_program(${name}) needs EXE <executable>")
  endif()
  set(flags QT OWN_MAIN)
  if(QP_TSAN)
    list(APPEND flags TSAN)
  endif()
  set(test_libs ${QP_TEST_LIBS})
  if(QX_TESTS)
    list(APPEND test_libs qx_ui_test_main)
  endif()
  if(QP_TSAN_TESTS)
    list(APPEND flags TSAN_TESTS ${QP_TSAN_TESTS})
  endif()
  if(QP_UNITY_ALONE)
    list(APPEND flags UNITY_ALONE ${QP_UNITY_ALONE})
  endif()
  qx_module(${name} ${flags} DEPS qx_ui ${QP_DEPS} TEST_LIBS ${test_libs} BENCH_LIBS ${QP_BENCH_LIBS})
  set(main ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp)
  if(NOT EXISTS ${main})
    get_filename_component(main ${CMAKE_CURRENT_SOURCE_DIR}/../app/main.cpp ABSOLUTE)
  endif()
  if(NOT EXISTS ${main})
    message(FATAL_ERROR "qx_program(${name}) finds no app/main.cpp beside or below ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${QP_EXE} ${main})
  target_link_libraries(${QP_EXE} PRIVATE ${name})
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${QP_EXE} PROPERTIES QX_PROGRAM_DIR "${dir}")
  if(NOT QP_NO_INSTALL)
    install(TARGETS ${QP_EXE} RUNTIME DESTINATION bin)
  endif()
endfunction()

# qx_program_smoke_test(<executable> [NAME <suffix>] [FIXTURE "<command with {file}>"]
#                       [FIXTURE_NAME <file name>] [TOOLS tool...] [SCRIPT <file>]
#                       [ARGS arg...] [EXPECT <text>] [TIMEOUT <seconds>]
#                       [ARTIFACTS <group>] [ENDS_ITSELF] [TSAN])
#
# Registers smoke_<executable>[_<suffix>]: tests/ui/support/smoke_run.py makes
# a temporary HOME with XDG folders, makes the fixture with an outside tool
# (the TOOLS it names are checked first: a missing one skips the test, or
# fails it under QX_REQUIRE_TOOLS), starts the executable offscreen with ARGS
# ({fixture} names the fixture) and a QX_UI_SCRIPT (SCRIPT, or one that
# waits for the main window, takes a screenshot and touches the ready file),
# then sends SIGTERM once the ready file exists and expects exit code 0
# within TIMEOUT (default 180 s, 300 s under ThreadSanitizer), no sanitizer
# report and, when given, the EXPECT text in the program's output and a CHECK
# command ({fixture}, {tmp}) that ends with 0. Screenshots go to
# build/test-artifacts/<group>/ (default: the program's folder). ENDS_ITSELF: the
# script closes the program, which must end by itself with exit code 0 (no
# ready file, no SIGTERM). TSAN also registers it in a ThreadSanitizer build
# (QX_TSAN_ONLY).
function(qx_program_smoke_test exe)
  cmake_parse_arguments(QS "TSAN;ENDS_ITSELF" "NAME;FIXTURE;FIXTURE_NAME;SCRIPT;EXPECT;TIMEOUT;ARTIFACTS;CHECK" "TOOLS;ARGS" ${ARGN})
  if(NOT QX_TESTS OR QX_REPLAY_ONLY)
    return()
  endif()
  if(QX_TSAN_ONLY AND NOT QS_TSAN)
    return()
  endif()
  set(test_name smoke_${exe})
  if(QS_NAME)
    set(test_name ${test_name}_${QS_NAME})
  endif()
  if(NOT QS_TIMEOUT)
    # A hang bound: a start and a script on a machine with every core busy
    # (load 50) took over a minute.
    set(QS_TIMEOUT 180)
    # Under ThreadSanitizer every library the program loads or unloads makes
    # the runtime walk all loaded modules again, and start-up on a loaded
    # machine took from 26 s to over a minute: the time-out is there to catch
    # a hang, as the modal watchdog's 300 s in tests/ui/support/ui_test_main.cpp.
    if(QX_SANITIZE STREQUAL "thread")
      set(QS_TIMEOUT 300)
    endif()
  endif()
  get_target_property(dir ${exe} QX_PROGRAM_DIR)
  if(NOT QS_ARTIFACTS)
    set(QS_ARTIFACTS ${dir})
  endif()
  set(cmd ${CMAKE_SOURCE_DIR}/tests/ui/support/smoke_run.py --exe $<TARGET_FILE:${exe}> --name ${test_name}
      --artifacts ${CMAKE_BINARY_DIR}/test-artifacts/${QS_ARTIFACTS} --timeout ${QS_TIMEOUT})
  if(QS_FIXTURE)
    list(APPEND cmd --fixture-cmd ${QS_FIXTURE})
  endif()
  if(QS_FIXTURE_NAME)
    list(APPEND cmd --fixture-name ${QS_FIXTURE_NAME})
  endif()
  if(QS_CHECK)
    list(APPEND cmd --check ${QS_CHECK})
  endif()
  foreach(tool IN LISTS QS_TOOLS)
    list(APPEND cmd --tool ${tool})
  endforeach()
  if(QS_SCRIPT)
    list(APPEND cmd --script ${QS_SCRIPT})
  endif()
  if(QS_EXPECT)
    list(APPEND cmd --expect ${QS_EXPECT})
  endif()
  if(QS_ENDS_ITSELF)
    list(APPEND cmd --ends-itself)
  endif()
  add_test(NAME ${test_name} COMMAND Python3::Interpreter ${cmd} -- ${QS_ARGS})
  math(EXPR ctest_timeout "${QS_TIMEOUT} * 2 + 30")
  set_tests_properties(${test_name} PROPERTIES LABELS "${dir}" SKIP_RETURN_CODE 77 TIMEOUT ${ctest_timeout})
  if(QS_TSAN)
    set_property(GLOBAL APPEND PROPERTY QX_TSAN_TARGETS ${exe})
  endif()
endfunction()

# qx_dialog_fit_check(): called once after every module is added. Builds
# test_dialog_fit from the objects of every module marked QT (so each
# template registered with QXUI_DIALOG_TEMPLATE is in) and registers it at
# 96 DPI and at 144 DPI (an offscreen screen whose base DPI is 144 too, so
# that Qt reports 144 instead of scaling device pixels).
function(qx_dialog_fit_check)
  if(NOT QX_TESTS OR QX_TSAN_ONLY OR QX_REPLAY_ONLY)
    return()
  endif()
  get_property(modules GLOBAL PROPERTY QX_QT_MODULES)
  set(libs)
  set(objects)
  foreach(m IN LISTS modules)
    if(TARGET ${m})
      get_target_property(type ${m} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND libs ${m})
        list(APPEND objects $<TARGET_OBJECTS:${m}>)
      endif()
    endif()
  endforeach()
  add_executable(test_dialog_fit ${CMAKE_SOURCE_DIR}/tests/ui/support/dialog_fit_check.cpp ${objects})
  target_link_libraries(test_dialog_fit PRIVATE ${libs} qx_ui_test_main GTest::gtest)
  add_test(NAME dialog_fit_96dpi COMMAND test_dialog_fit)
  add_test(NAME dialog_fit_144dpi COMMAND test_dialog_fit)
  set_tests_properties(dialog_fit_96dpi PROPERTIES LABELS ui ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(dialog_fit_144dpi PROPERTIES LABELS ui ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/ui/support/screen_144dpi.json")
endfunction()

# qx_desktop_entry(<executable> ART <res folder> GENERIC_NAME <text>
#                  CATEGORIES <category>... [MIME_TYPES <type>...])
#
# The desktop's side of a window program's installation: its entry
# share/applications/<executable>.desktop (the name <executable>, the Japanese
# GENERIC_NAME, the categories, the installed program by its full path, given
# the file to open when the program opens the MIME_TYPES) and its icon
# <executable> in the hicolor theme at 256 and 48 pixels, the program's art
# <res folder>/ICON/128.png and 128_48.png. The entry is written when the
# installation runs, once the prefix is known (cmake/QxDesktopEntry.cmake);
# desktop/ installs the suite's MIME types and updates the desktop's
# databases after every program.
function(qx_desktop_entry exe)
  cmake_parse_arguments(QD "" "ART;GENERIC_NAME" "CATEGORIES;MIME_TYPES" ${ARGN})
  if(NOT QD_ART OR NOT QD_GENERIC_NAME OR NOT QD_CATEGORIES)
    message(FATAL_ERROR "qx_desktop_entry(${exe}) needs ART, GENERIC_NAME and CATEGORIES")
  endif()
  foreach(size 256 48)
    set(file ${QD_ART}/ICON/128.png)
    if(NOT size EQUAL 256)
      set(file ${QD_ART}/ICON/128_${size}.png)
    endif()
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "qx_desktop_entry(${exe}): ${file} is missing (run the art script)")
    endif()
    install(FILES ${file} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${exe}.png)
  endforeach()
  # Lists of the entry end in ";" each.
  set(text "[Desktop Entry]\nType=Application\nName=${exe}\nGenericName=${QD_GENERIC_NAME}\nIcon=${exe}\n")
  string(APPEND text "Terminal=false\nCategories=")
  foreach(c IN LISTS QD_CATEGORIES)
    string(APPEND text "${c};")
  endforeach()
  string(APPEND text "\n")
  set(opens "")
  if(QD_MIME_TYPES)
    string(APPEND text "MimeType=")
    foreach(t IN LISTS QD_MIME_TYPES)
      string(APPEND text "${t};")
    endforeach()
    string(APPEND text "\n")
    set(opens " %f")
  endif()
  # The program's path is put in at install time: @QX_EXEC@ and @QX_TRY_EXEC@.
  string(APPEND text "TryExec=@QX_TRY_EXEC@\nExec=@QX_EXEC@${opens}\n")
  set(template ${CMAKE_BINARY_DIR}/desktop/${exe}.desktop.in)
  file(WRITE ${template} "${text}")
  install(CODE "set(QX_DESKTOP_TEMPLATE \"${template}\")
set(QX_DESKTOP_PROGRAM \"${exe}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/QxDesktopEntry.cmake\")")
endfunction()
