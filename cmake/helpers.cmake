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

# fw_check_c_standards(NAME <prefix> SOURCE <file.c> [INCLUDES dir...])
#
# Compiles one C source as every language a host of a public C header may
# use: C89, C99, C11 and gnu99 under -pedantic, and C++98, C++11 and C++17,
# each with -Wall -Wextra -Werror. Object libraries only: the build itself is
# the check, so a header that stops compiling for one of them fails the
# build, on the host and with the cross compiler alike.
function(fw_check_c_standards)
  cmake_parse_arguments(S "" "NAME;SOURCE" "INCLUDES" ${ARGN})
  set(flags -Wall -Wextra -pedantic -Werror)
  foreach(std 90 99 11 gnu99)
    set(target ${S_NAME}_c${std})
    add_library(${target} OBJECT ${S_SOURCE})
    if(std STREQUAL "gnu99")
      set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
    else()
      set_target_properties(${target} PROPERTIES C_STANDARD ${std} C_EXTENSIONS OFF)
    endif()
    set_target_properties(${target} PROPERTIES C_STANDARD_REQUIRED ON)
    target_include_directories(${target} PRIVATE ${S_INCLUDES})
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
  # The same text as C++: a wrapper that includes it, so the source stays C.
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${S_NAME}_as_cxx.cpp)
  file(WRITE ${wrapper} "#include \"${S_SOURCE}\"\n")
  foreach(std 98 11 17)
    set(target ${S_NAME}_cxx${std})
    add_library(${target} OBJECT ${wrapper})
    set_target_properties(${target} PROPERTIES CXX_STANDARD ${std} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
    target_include_directories(${target} PRIVATE ${S_INCLUDES})
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
endfunction()
