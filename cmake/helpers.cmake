# fw_add_test(NAME <name> KIND unit|integration SOURCES ... [LIBS ...] [DEPENDS target...]
#             [NO_MEMCHECK regex...])
#
# One GoogleTest executable in build/tests/, its cases discovered at test time
# (so a cross build lists them through the emulator) and labelled by KIND:
# "unit" tests run anywhere, also under qemu-arm; "integration" tests run the
# real programs inside private namespaces (on the ARM build the ARM programs,
# through testkit's launcher: sim/testkit/testkit.h).
function(fw_add_test)
  cmake_parse_arguments(T "" "NAME;KIND" "SOURCES;LIBS;DEPENDS;NO_MEMCHECK" ${ARGN})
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
  # On the ARM build the programs an integration test starts need the host
  # stand-ins and the shell's launchers too (cmake/emulated.cmake).
  if(T_KIND STREQUAL "integration" AND TARGET host_standins)
    add_dependencies(${T_NAME} host_standins emulator_launchers)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_KIND} SKIP_RETURN_CODE 77)
  # Cases whose names match NO_MEMCHECK get the label no_memcheck as well:
  # they watch the allocator or the process table themselves, or repeat at
  # many times the cost what others cover, and the memory-check runner
  # leaves them out. The cases are known only once discovered, so the label
  # is set by a script that ctest reads after the discovery's own.
  if(T_NO_MEMCHECK)
    list(JOIN T_NO_MEMCHECK "|" re)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_no_memcheck.cmake)
    file(WRITE ${script}
      "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
      "  if(t MATCHES [==[${re}]==])\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_KIND};no_memcheck\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
