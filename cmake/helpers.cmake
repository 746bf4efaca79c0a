# fw_add_test(NAME <name> KIND unit|integration SOURCES ... [LIBS ...] [DEPENDS target...])
#
# One GoogleTest executable in build/tests/, its cases discovered at test time
# (so a cross build lists them through the emulator) and labelled by KIND:
# "unit" tests run anywhere, also under qemu-arm; "integration" tests run the
# real programs inside private namespaces and need the host.
function(fw_add_test)
  cmake_parse_arguments(T "" "NAME;KIND" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT FW_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_KIND STREQUAL "integration")
    target_link_libraries(${T_NAME} PRIVATE testkit_ns_main ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE testkit GTest::gtest_main ${T_LIBS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_KIND} SKIP_RETURN_CODE 77)
endfunction()
