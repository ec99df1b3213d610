# Helpers shared by every target of the suite.

# A shared library or module must resolve every symbol it uses at link time.
# Not in the fuzz build: there every object is instrumented, and the
# sanitizer and coverage runtimes that resolve its hooks link into the
# programs only (the libraries take them from the program when loaded).
function(dortex_no_undefined name)
  if(NOT DORTEX_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# A loadable library (transport, plug-in or module): a shared object named
# exactly as the deliverable (e.g. SerialLink.so) in the program folder.
# Only the entry points marked DORTEX_EXPORT are visible.
function(dortex_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE dortexrt)
  dortex_no_undefined(${name})
endfunction()

# A GoogleTest executable in the tests folder of the build tree, never in
# the program folder.
function(dortex_test_executable name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    BUILD_RPATH "${DORTEX_BIN_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DORTEX_BIN_DIR="${DORTEX_BIN_DIR}"
    DORTEX_TEST_DIR="${CMAKE_BINARY_DIR}/tests")
endfunction()

# A GoogleTest executable registered with ctest, its tests run offscreen.
function(dortex_test name)
  dortex_test_executable(${name} ${ARGN})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# A GoogleTest executable whose tests run on a real X server with a window
# manager (tests/support/x11-run.sh starts Xvfb and openbox for each test):
# for what only a real window system shows (stacking, focus, mapping, fonts).
# SCREEN WxHxD gives the test a screen of its own size (default 1280x1024x24).
function(dortex_x11_test name)
  cmake_parse_arguments(PARSE_ARGV 1 X11 "" "SCREEN" "")
  set(_env)
  if(X11_SCREEN)
    set(_env ENVIRONMENT "X11_SCREEN=${X11_SCREEN}")
  endif()
  dortex_test_executable(${name} ${X11_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/support/x11-run.sh")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS x11 ${_env})
endfunction()

# A loadable library that only tests load (kept out of the program folder).
function(dortex_test_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/modules"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "${DORTEX_BIN_DIR}")
  target_link_libraries(${name} PRIVATE dortexrt)
endfunction()

# Copies the files of the source tree that `patterns` match (globs) into
# `subdir` of the program folder at build time, through the target `name`
# that the library `owner` depends on.
function(dortex_copy_to_bin name owner subdir)
  file(GLOB _files CONFIGURE_DEPENDS ${ARGN})
  set(_copied)
  foreach(f ${_files})
    get_filename_component(n "${f}" NAME)
    add_custom_command(OUTPUT "${DORTEX_BIN_DIR}/${subdir}/${n}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${DORTEX_BIN_DIR}/${subdir}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${DORTEX_BIN_DIR}/${subdir}/${n}"
      DEPENDS "${f}")
    list(APPEND _copied "${DORTEX_BIN_DIR}/${subdir}/${n}")
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${_copied})
  add_dependencies(${owner} ${name})
endfunction()
