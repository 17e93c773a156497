# vt_add_test(<name> SOURCES <files...> LIBS <targets...>
#             [LABEL unit|process|slow] [PROCESS <patterns...>] [SLOW <patterns...>])
# One GoogleTest executable per folder's tests/; every TEST becomes its own
# ctest case so failures name the case and ctest can run them in parallel.
#
# Every case carries one ctest label, so a developer can run the fast set
# alone (ctest -L unit) or leave out the long one (ctest -LE slow):
#   unit     in-process tests (they may talk to real servers on sockets);
#   process  tests that drive the vtcld binary or another program of ours;
#   slow     tests that take more than about ten seconds.
# LABEL is the label of the program's cases (unit when not given); PROCESS and
# SLOW name cases that differ from it, as gtest patterns ("Suite.*",
# "Suite.Case"). A case that both name is slow.
include(GoogleTest)

function(_vt_discover_tests name filter label)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "${filter}"
    # One value per property: the test discovery splits lists of values.
    PROPERTIES ENVIRONMENT "VTCLD_BINARY_DIR=${PROJECT_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "VTCLD_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
               TIMEOUT 300
               LABELS ${label})
endfunction()

function(vt_add_test name)
  if(NOT VTCLD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROCESS;SLOW" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_LABEL MATCHES "^(unit|process|slow)$")
    message(FATAL_ERROR "vt_add_test(${name}): LABEL must be unit, process or slow")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vt_testmain)

  # gtest filters: "positive:patterns-negative:patterns".
  set(named)
  foreach(label IN ITEMS slow process)
    string(TOUPPER ${label} key)
    if(T_${key})
      list(JOIN T_${key} ":" positive)
      if(named)
        list(JOIN named ":" negative)
        set(positive "${positive}-${negative}")
      endif()
      _vt_discover_tests(${name} "${positive}" ${label})
      list(APPEND named ${T_${key}})
    endif()
  endforeach()
  if(named)
    list(JOIN named ":" negative)
    _vt_discover_tests(${name} "-${negative}" ${T_LABEL})
  else()
    _vt_discover_tests(${name} "" ${T_LABEL})
  endif()
endfunction()
