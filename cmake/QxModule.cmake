# qx_module(<name> [DEPS lib...] [TEST_LIBS lib...] [BENCH_LIBS lib...] [QT] [TSAN] [OWN_MAIN] [NO_LIBRARY]
#           [UNITY_ALONE file...])
#
# QT marks a module that stands on Qt (the interface layer and a program's
# windows and dialogs). A module without it may not depend on Qt or on a
# module marked QT, directly or through another module; the configure step
# fails if it does, and scripts/check_fence.py fails when one of its files
# includes a Qt header or ui/.
#
# Builds the static library <name> from the *.cpp files of the calling
# directory, its GoogleTest executable test_<name> from tests/<dir>/*.cpp and
# its benchmark bench_<name> from bench/<dir>/*.cpp, where <dir> is the
# module's path below the source root. Every test carries the label <dir>.
# TSAN marks the module's tests as the thread tests that CI also runs under
# ThreadSanitizer: a build configured with QX_TSAN_ONLY=ON registers only
# those (build them with the target tsan_tests). TSAN_TESTS <file>... (which
# implies TSAN) narrows that pass to the named test files of the module, the
# ones whose cases run threads, plus its helper files (not named *_test.cpp).
#
# The library's files are compiled QX_UNITY_BATCH to a unit; UNITY_ALONE names
# files that keep a unit of their own (their file-local names are also those
# of a sibling's).
#
# OWN_MAIN: the module's tests bring their own main() (for example one that
# creates the QApplication); otherwise they link gtest_main.
#
# tests/<dir>/fuzz/<target>.cpp define LLVMFuzzerTestOneInput. Each becomes a
# replay test over tests/<dir>/fuzz/corpus/<target>/ and, with QX_FUZZ=ON, a
# libFuzzer binary fuzz_<target>. A build configured with QX_REPLAY_ONLY=ON
# registers only the replays (build them with the target replay_tests).
# REPLAY_LIBS: what the replays and fuzz binaries link in place of the
# module's library, when its parsers live in a smaller library of their own.
function(qx_module name)
  cmake_parse_arguments(QM "QT;TSAN;OWN_MAIN;NO_LIBRARY" "" "DEPS;TEST_LIBS;BENCH_LIBS;TSAN_TESTS;UNITY_ALONE;REPLAY_LIBS" ${ARGN})
  if(QM_TSAN_TESTS)
    set(QM_TSAN ON)
  endif()
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  qx_check_fence(${name} ${QM_QT} "${QM_DEPS}")

  if(NOT QM_NO_LIBRARY)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    add_library(${name} STATIC ${srcs})
    if(QX_UNITY_BATCH GREATER 0)
      # Several of the module's files to a unit (files with options of their
      # own, such as the SIMD kernels, stay alone); GCC's warning about a type
      # of one file's unnamed namespace seen from the unit is wrong for it.
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QX_UNITY_BATCH})
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      if(QM_UNITY_ALONE)
        set_source_files_properties(${QM_UNITY_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${QM_DEPS} Threads::Threads)
    if(QX_LIB_PCH)
      get_property(reaching GLOBAL PROPERTY QX_QT_REACHING)
      set(with_qt OFF)
      if(name IN_LIST reaching)
        set(with_qt ON)
      endif()
      qx_lib_pch(pch ${with_qt})
      target_precompile_headers(${name} REUSE_FROM ${pch})
      set_property(GLOBAL APPEND PROPERTY QX_LIB_PCH_USERS ${name})
    endif()
    set(lib ${name})
  else()
    set(lib ${QM_DEPS})
  endif()

  set(want_tests ${QX_TESTS})
  if(QX_TSAN_ONLY AND NOT QM_TSAN)
    set(want_tests OFF)
  endif()
  if(want_tests)
    set(tsrcs)
    if(NOT QX_REPLAY_ONLY)
      file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    endif()
    if(QX_THREAD_TESTS_IN_TSAN AND QM_TSAN AND NOT QX_TSAN_ONLY AND NOT QX_REPLAY_ONLY)
      qx_leave_thread_tests(tsrcs "${tsrcs}" "${QM_TSAN_TESTS}")
    endif()
    if(QX_TSAN_ONLY AND QM_TSAN_TESTS)
      # The ThreadSanitizer pass runs the named test files (those whose cases
      # run threads) with the module's test helpers, the files not named *_test.
      set(kept)
      foreach(t IN LISTS tsrcs)
        get_filename_component(tname ${t} NAME)
        if(tname IN_LIST QM_TSAN_TESTS OR NOT tname MATCHES "_test\\.cpp$")
          list(APPEND kept ${t})
        endif()
      endforeach()
      set(tsrcs ${kept})
    endif()
    if(tsrcs)
      add_executable(test_${name} ${tsrcs})
      target_link_libraries(test_${name} PRIVATE ${lib} ${QM_TEST_LIBS} qx_test_support GTest::gtest GTest::gmock)
      if(NOT QM_OWN_MAIN)
        target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
      endif()
      get_property(reaching GLOBAL PROPERTY QX_QT_REACHING)
      set(with_qt OFF)
      if(name IN_LIST reaching)
        set(with_qt ON)
      endif()
      qx_test_code(test_${name} ${with_qt})
      if(QM_TSAN)
        set_property(GLOBAL APPEND PROPERTY QX_TSAN_TARGETS test_${name})
      endif()
      qx_test_suites(test_${name} LABELS "${dir}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()

    # Corpus replays are not thread tests: a ThreadSanitizer-only build skips
    # them, and so does a build whose replays the AddressSanitizer pass runs
    # (unless it makes the fuzz binaries).
    set(fsrcs)
    if(NOT QX_TSAN_ONLY AND (QX_REPLAY_ONLY OR QX_FUZZ OR NOT QX_REPLAYS_IN_ASAN))
      file(GLOB fsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/fuzz/*.cpp)
    endif()
    # A replay links the module's library (or REPLAY_LIBS, the part of it the
    # parsers live in), not the test programs' helpers.
    set(replay_libs ${lib})
    if(QM_REPLAY_LIBS)
      set(replay_libs ${QM_REPLAY_LIBS})
    endif()
    foreach(fsrc IN LISTS fsrcs)
      get_filename_component(fname ${fsrc} NAME_WE)
      add_executable(replay_${fname} ${fsrc})
      target_link_libraries(replay_${fname} PRIVATE qx_fuzz_replay_main ${replay_libs})
      add_test(NAME replay_${fname}
               COMMAND replay_${fname} ${CMAKE_SOURCE_DIR}/tests/${dir}/fuzz/corpus/${fname})
      set_tests_properties(replay_${fname} PROPERTIES LABELS "${dir}")
      set_property(GLOBAL APPEND PROPERTY QX_REPLAY_TARGETS replay_${fname})
      if(QX_FUZZ)
        add_executable(fuzz_${fname} ${fsrc})
        target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(fuzz_${fname} PRIVATE ${replay_libs})
      endif()
    endforeach()
  endif()

  if(QX_BENCH)
    file(GLOB bsrcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/${dir}/*.cpp)
    if(bsrcs)
      add_executable(bench_${name} ${bsrcs})
      target_link_libraries(bench_${name} PRIVATE ${lib} ${QM_BENCH_LIBS} benchmark::benchmark_main)
      # A benchmark on Qt is compiled with the options of the libraries on
      # Qt (Qt's own position-independent code among them), so it reads
      # their precompiled headers; the code made is the same. (The others
      # are executables' position-independent code, which those headers'
      # are not.)
      get_property(reaching GLOBAL PROPERTY QX_QT_REACHING)
      if(QX_LIB_PCH AND name IN_LIST reaching)
        qx_lib_pch(pch ON)
        target_precompile_headers(bench_${name} REUSE_FROM ${pch})
      endif()
      set_property(GLOBAL APPEND PROPERTY QX_BENCH_TARGETS bench_${name})
    endif()
  endif()
endfunction()

# The build fence: a module not marked QT may depend neither on Qt nor on a
# module marked QT (which every Qt-marked module records in QX_QT_MODULES), nor
# on a module that does (QX_QT_REACHING). Modules are added in dependency
# order, so every dependency is known when its user is added.
function(qx_check_fence name is_qt deps)
  get_property(qt_modules GLOBAL PROPERTY QX_QT_MODULES)
  set(reaches_qt ${is_qt})
  foreach(dep IN LISTS deps)
    get_property(reaching GLOBAL PROPERTY QX_QT_REACHING)
    if(dep MATCHES "^Qt[0-9]*::" OR dep IN_LIST qt_modules OR dep IN_LIST reaching)
      if(NOT is_qt)
        message(FATAL_ERROR "${name} is not marked QT but depends on ${dep}, which is Qt")
      endif()
      set(reaches_qt ON)
    endif()
  endforeach()
  if(is_qt)
    set_property(GLOBAL APPEND PROPERTY QX_QT_MODULES ${name})
  endif()
  if(reaches_qt)
    set_property(GLOBAL APPEND PROPERTY QX_QT_REACHING ${name})
  endif()
endfunction()

# qx_test_code(<target> <with-qt>): compiles the target as test code: with
# QX_TEST_OPT, QX_TEST_UNITY_BATCH files to a unit and the precompiled
# headers of qx_test_pch (with Qt's when <with-qt>).
function(qx_test_code target with_qt)
  # The test files themselves need no deep optimisation (the code under
  # test is built as configured): the assertion macros make -O2 slow.
  if(QX_TEST_OPT)
    target_compile_options(${target} PRIVATE ${QX_TEST_OPT})
  endif()
  if(QX_TEST_UNITY_BATCH GREATER 0)
    # A fixture class in one file's unnamed namespace is seen from the
    # unit's main file: GCC warns about that, wrongly for a unity unit.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QX_TEST_UNITY_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QX_TEST_PCH)
    qx_test_pch(pch ${with_qt})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# The headers that the precompiled headers of the libraries and of the test
# programs hold: the standard library's, and Qt's in the Qt variants.
set(QX_PCH_STD_HEADERS <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
set(QX_PCH_QT_HEADERS <QApplication> <QGuiApplication> <QWidget> <QImage> <QPainter> <QTimer> <QKeyEvent>
    <QMouseEvent> <QString>)

# qx_test_pch(<out-var> <with-qt>): the target whose precompiled headers the
# test programs reuse (made on first use): the test framework and the
# standard library, and with <with-qt> also Qt's widgets. It is compiled with
# the test programs' own options, so that the compiler accepts its headers for
# theirs (where it does not, it reads the headers as usual).
function(qx_test_pch out with_qt)
  if(with_qt)
    set(pch qx_test_pch_qt)
  else()
    set(pch qx_test_pch)
  endif()
  if(NOT TARGET ${pch})
    add_executable(${pch} ${CMAKE_SOURCE_DIR}/tests/support/pch_anchor.cpp)
    target_include_directories(${pch} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
    if(QX_TEST_OPT)
      target_compile_options(${pch} PRIVATE ${QX_TEST_OPT})
    endif()
    if(QX_TEST_UNITY_BATCH GREATER 0)
      target_compile_options(${pch} PRIVATE -Wno-subobject-linkage)
    endif()
    set(headers <gtest/gtest.h> <gmock/gmock.h> ${QX_PCH_STD_HEADERS})
    if(with_qt)
      target_link_libraries(${pch} PRIVATE Qt6::Widgets)
      list(APPEND headers ${QX_PCH_QT_HEADERS} <QMainWindow> <QWheelEvent> <QScreen> <QMimeData> <QMenu>)
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# qx_lib_pch(<out-var> <with-qt>): the target whose precompiled headers the
# libraries reuse (made on first use): the standard library, and with
# <with-qt> also Qt's widgets. It is built with the libraries' own options.
function(qx_lib_pch out with_qt)
  if(with_qt)
    set(pch qx_lib_pch_qt)
  else()
    set(pch qx_lib_pch)
  endif()
  if(NOT TARGET ${pch})
    add_library(${pch} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
    if(QX_UNITY_BATCH GREATER 0)
      target_compile_options(${pch} PRIVATE -Wno-subobject-linkage)
    endif()
    set(headers ${QX_PCH_STD_HEADERS})
    if(with_qt)
      target_link_libraries(${pch} PRIVATE Qt6::Widgets)
      list(APPEND headers ${QX_PCH_QT_HEADERS})
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# qx_lib_pch_exceptions(): a library file compiled with options of its own
# (an instruction set, a floating-point contract) is compiled without the
# shared precompiled headers, which the compiler would refuse for it. Called
# once every module has set its files' options.
function(qx_lib_pch_exceptions)
  get_property(users GLOBAL PROPERTY QX_LIB_PCH_USERS)
  foreach(t IN LISTS users)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(src IN LISTS srcs)
      get_source_file_property(opts ${src} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(opts)
        set_source_files_properties(${src} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

include(QxProgram)

# qx_differs_under_tsan(<file> <out-var>): whether the file, or a header of
# tests/ it includes (two levels deep), does something else when built for
# ThreadSanitizer (__SANITIZE_THREAD__) or runs a program that the thread
# pass does not build (the compile definitions naming one).
set(QX_TSAN_DIFFERS_RE "__SANITIZE_THREAD__|QXVCONV_PROGRAM|QX_AMIXER_EXE|QX_STREAMMEM_HELPER|QX_VCAM_MODULE|DREAMPAINTBOX_PROGRAM|PEER_TOOL|SHARE_TOOL|CAPTURE_TOOL|CONVERT_JOB_TOOL")
function(qx_differs_under_tsan file out)
  set(pending ${file})
  set(seen)
  set(depth 0)
  set(differs OFF)
  while(pending AND depth LESS 3 AND NOT differs)
    set(next)
    foreach(f IN LISTS pending)
      if(f IN_LIST seen OR NOT EXISTS ${f})
        continue()
      endif()
      list(APPEND seen ${f})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
      file(READ ${f} text)
      if(text MATCHES "${QX_TSAN_DIFFERS_RE}")
        set(differs ON)
        break()
      endif()
      string(REGEX MATCHALL "#include \"tests/[^\"]+\"" incs "${text}")
      foreach(inc IN LISTS incs)
        string(REGEX REPLACE "#include \"(tests/[^\"]+)\"" "${CMAKE_SOURCE_DIR}/\\1" path "${inc}")
        list(APPEND next ${path})
      endforeach()
    endforeach()
    set(pending ${next})
    math(EXPR depth "${depth} + 1")
  endwhile()
  set(${out} ${differs} PARENT_SCOPE)
endfunction()

# qx_leave_thread_tests(<out-var> <test files> <named thread tests>):
# the test files without the module's thread tests (all of its *_test.cpp
# when none are named), which the ThreadSanitizer pass runs instead
# (QX_THREAD_TESTS_IN_TSAN). A thread test stays when it differs under the
# sanitizer (qx_differs_under_tsan), and all stay when the library's own code
# does (a path the instrumented build leaves out is tested here).
function(qx_leave_thread_tests out tsrcs named)
  file(GLOB srcs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(f IN LISTS srcs)
    file(READ ${f} text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    if(text MATCHES "__SANITIZE_THREAD__")
      set(${out} ${tsrcs} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(kept)
  set(any_test OFF)
  foreach(t IN LISTS tsrcs)
    get_filename_component(tname ${t} NAME)
    set(leave OFF)
    if(tname MATCHES "_test\\.cpp$" AND (NOT named OR tname IN_LIST named))
      qx_differs_under_tsan(${t} differs)
      if(NOT differs)
        set(leave ON)
      endif()
    endif()
    if(NOT leave)
      list(APPEND kept ${t})
      if(tname MATCHES "_test\\.cpp$")
        set(any_test ON)
      endif()
    endif()
  endforeach()
  if(NOT any_test)
    set(kept)
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
