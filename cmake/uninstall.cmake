# The uninstall target: removes every file that the last `cmake --install` of this build put in
# place, as its manifest lists them (MIRDAX_MANIFEST), and then the directories that install
# created, as its record lists them (MIRDAX_DIRECTORY_RECORD, written by install_directories.cmake),
# deepest first and each only once it is empty. A directory that was there before the install
# (bin, share/man/man1 of a shared prefix) is in no record and stays. Both lists hold paths
# without DESTDIR, as the install was told it: the uninstall of a staged install is given the
# same DESTDIR.
if(NOT EXISTS "${MIRDAX_MANIFEST}")
  message(STATUS "Nothing to remove: ${MIRDAX_MANIFEST} is missing, so this build installed nothing")
  return()
endif()
file(STRINGS "${MIRDAX_MANIFEST}" installed)
foreach(listed IN LISTS installed)
  set(file "$ENV{DESTDIR}${listed}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

if(NOT EXISTS "${MIRDAX_DIRECTORY_RECORD}")
  return()
endif()
file(STRINGS "${MIRDAX_DIRECTORY_RECORD}" created)
# A directory's path is longer than its parent's: sorted by length, longest first, every
# directory comes before the one that holds it.
set(keyed "")
foreach(directory IN LISTS created)
  string(LENGTH "${directory}" length)
  string(LENGTH "000000${length}" digits)
  math(EXPR from "${digits} - 6")
  string(SUBSTRING "000000${length}" ${from} 6 key)
  list(APPEND keyed "${key}|${directory}")
endforeach()
list(SORT keyed ORDER DESCENDING)
foreach(entry IN LISTS keyed)
  string(SUBSTRING "${entry}" 7 -1 listed)
  set(directory "$ENV{DESTDIR}${listed}")
  if(NOT IS_DIRECTORY "${directory}" OR IS_SYMLINK "${directory}")
    continue()
  endif()
  # The name is a glob pattern here: its own pattern characters are matched literally.
  string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${directory}")
  file(GLOB left LIST_DIRECTORIES true "${pattern}/*" "${pattern}/.*")
  if(left STREQUAL "")
    message(STATUS "Removing ${directory}")
    file(REMOVE_RECURSE "${directory}")
  else()
    message(STATUS "Keeping ${directory}: it is not empty")
  endif()
endforeach()
file(REMOVE "${MIRDAX_DIRECTORY_RECORD}")
