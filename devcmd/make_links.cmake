# Makes DEVCMD_LINK_DIR/<name> -> devcmd for every line of DEVCMD_NAMES_FILE,
# and removes links to devcmd whose name has left the table, so the links
# always match it. Runs as a script at build time and included at install.
file(STRINGS "${DEVCMD_NAMES_FILE}" devcmd_names)
list(LENGTH devcmd_names devcmd_count)
if(devcmd_count EQUAL 0)
  message(FATAL_ERROR "no command names in ${DEVCMD_NAMES_FILE}")
endif()

file(GLOB devcmd_entries LIST_DIRECTORIES true "${DEVCMD_LINK_DIR}/*")
foreach(entry IN LISTS devcmd_entries)
  if(IS_SYMLINK "${entry}")
    file(READ_SYMLINK "${entry}" target)
    get_filename_component(name "${entry}" NAME)
    list(FIND devcmd_names "${name}" index)
    if(target STREQUAL "devcmd" AND index EQUAL -1)
      file(REMOVE "${entry}")
    endif()
  endif()
endforeach()

foreach(name IN LISTS devcmd_names)
  set(link "${DEVCMD_LINK_DIR}/${name}")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" target)
    if(target STREQUAL "devcmd")
      continue()
    endif()
  endif()
  file(REMOVE "${link}")
  file(CREATE_LINK devcmd "${link}" SYMBOLIC)
endforeach()

# At install time the links belong in the install manifest too.
if(CMAKE_INSTALL_PREFIX)
  foreach(name IN LISTS devcmd_names)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${DEVCMD_LINK_DIR}/${name}")
  endforeach()
endif()
