# vt_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per folder's tests/; every TEST becomes its own
# ctest case so failures name the case and ctest can run them in parallel.
include(GoogleTest)
function(vt_add_test name)
  if(NOT VTCLD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vt_testmain)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One value per property: the test discovery splits lists of values.
    PROPERTIES ENVIRONMENT "VTCLD_BINARY_DIR=${PROJECT_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "VTCLD_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
               TIMEOUT 300)
endfunction()
