# Notes which directories an install creates, so that the uninstall can remove them again once
# they are empty and never touches one that was there before. Run twice by the install rules:
#   MIRDAX_INSTALL_STEP before: before the first file, every missing directory on the way from the
#     root to each destination (MIRDAX_INSTALL_DESTINATIONS, relative ones under the prefix) is
#     noted, the root itself aside;
#   MIRDAX_INSTALL_STEP after: those of them that are now real directories (not links) are written
#     to the record, one a line, together with the directories of an earlier record that lie on
#     the same ways and still stand (a second install into the same prefix finds them present, yet
#     they are still the install's own).
# Paths are written as the install manifest writes them, without DESTDIR, which is looked under
# for each of them; the uninstall adds it back. So a staging root named by DESTDIR is never in
# the record. The record is MIRDAX_DIRECTORY_RECORD.txt for a plain install, and one of its own per component
# (MIRDAX_DIRECTORY_RECORD_<component>.txt) otherwise: the staging installs that make the packages
# run as their own component and must not take the place of the real install's record, as they
# keep a manifest of their own.

if(CMAKE_INSTALL_COMPONENT)
  set(record "${MIRDAX_DIRECTORY_RECORD}_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(record "${MIRDAX_DIRECTORY_RECORD}.txt")
endif()

if(MIRDAX_INSTALL_STEP STREQUAL "before")
  set(MIRDAX_INSTALL_CHAIN "")
  set(MIRDAX_INSTALL_MISSING "")
  foreach(destination IN LISTS MIRDAX_INSTALL_DESTINATIONS)
    if(IS_ABSOLUTE "${destination}")
      set(path "${destination}")
    else()
      set(path "${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
    # Up to the root, which stays out, or to a path that no longer shortens (a relative prefix).
    while(NOT path STREQUAL "")
      cmake_path(GET path PARENT_PATH parent)
      if(parent STREQUAL path)
        break()
      endif()
      list(APPEND MIRDAX_INSTALL_CHAIN "${path}")
      if(NOT EXISTS "$ENV{DESTDIR}${path}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${path}")
        list(APPEND MIRDAX_INSTALL_MISSING "${path}")
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES MIRDAX_INSTALL_CHAIN)
  list(REMOVE_DUPLICATES MIRDAX_INSTALL_MISSING)
elseif(MIRDAX_INSTALL_STEP STREQUAL "after")
  set(created "")
  foreach(directory IN LISTS MIRDAX_INSTALL_MISSING)
    if(IS_DIRECTORY "$ENV{DESTDIR}${directory}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${directory}")
      list(APPEND created "${directory}")
    endif()
  endforeach()
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
    foreach(directory IN LISTS earlier)
      # list(FIND), not IN_LIST: the install script runs without the project's policies.
      list(FIND MIRDAX_INSTALL_CHAIN "${directory}" on_the_way)
      if(on_the_way GREATER -1 AND IS_DIRECTORY "$ENV{DESTDIR}${directory}"
         AND NOT IS_SYMLINK "$ENV{DESTDIR}${directory}")
        list(APPEND created "${directory}")
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES created)
  list(JOIN created "\n" lines)
  if(NOT lines STREQUAL "")
    string(APPEND lines "\n")
  endif()
  file(WRITE "${record}" "${lines}")
else()
  message(FATAL_ERROR "install_directories.cmake: MIRDAX_INSTALL_STEP must be before or after")
endif()
