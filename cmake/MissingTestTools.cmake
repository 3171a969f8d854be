# The tools that some tests need and this machine lacks. Where a tool is
# not found, the directory that wanted it calls note_missing() and leaves
# out the tests that need it; report_missing_test_tools(), called once at
# the end of the top-level CMakeLists.txt, then says in one message what
# is missing, what is left out for it and which command installs it. A
# plain configure therefore never stops on a test tool.
#
# With TEST_TOOLS_REQUIRED on (the presets that run the test suite), the
# same message ends the configure instead: there a missing tool would
# otherwise pass for a test that passed.
option(TEST_TOOLS_REQUIRED "Fail the configure when a tool that a test needs is missing" OFF)

# note_missing(TOOL <name> PACKAGE <Debian package> LEAVES_OUT <what>)
#   e.g. note_missing(TOOL mandoc PACKAGE mandoc LEAVES_OUT "the manual page lint")
function(note_missing)
  cmake_parse_arguments(PARSE_ARGV 0 missing "" "TOOL;PACKAGE;LEAVES_OUT" "")
  if(NOT missing_TOOL OR NOT missing_PACKAGE OR NOT missing_LEAVES_OUT)
    message(FATAL_ERROR "note_missing needs TOOL, PACKAGE and LEAVES_OUT")
  endif()
  set_property(GLOBAL APPEND PROPERTY MISSING_TEST_TOOL_LINES
               "  ${missing_TOOL} (package ${missing_PACKAGE}): ${missing_LEAVES_OUT}")
  set_property(GLOBAL APPEND PROPERTY MISSING_TEST_PACKAGES ${missing_PACKAGE})
endfunction()

function(report_missing_test_tools)
  get_property(lines GLOBAL PROPERTY MISSING_TEST_TOOL_LINES)
  if(NOT lines)
    return()
  endif()
  get_property(packages GLOBAL PROPERTY MISSING_TEST_PACKAGES)
  list(REMOVE_DUPLICATES packages)
  list(JOIN lines "\n" tool_lines)
  list(JOIN packages " " package_words)
  if(TEST_TOOLS_REQUIRED)
    set(heading "Tools that the tests need are missing (TEST_TOOLS_REQUIRED is on):")
  else()
    set(heading "Tests left out, because tools they need are missing:")
  endif()
  set(text "${heading}\n${tool_lines}\n"
           "Install them with:\n  sudo apt-get install ${package_words}\n"
           "or install what is missing and run every test with tools/run_all_tests.sh")
  if(TEST_TOOLS_REQUIRED)
    message(FATAL_ERROR ${text})
  else()
    message(WARNING ${text})
  endif()
endfunction()
