# The documents a distribution wants beside the program, for the Linux installs and packages:
# the man page and the changelog compressed as Debian's policy asks (gzip -9n: the most
# compression, and neither name nor time in the header, so that the bytes follow from the text
# alone), and the licence as a copyright file in Debian's machine-readable format. The package's
# maintainer comes from the changelog's latest entry, whose version must be the project's: the
# changelog is their one home.

set(MIRDAX_CHANGELOG ${CMAKE_SOURCE_DIR}/doc/changelog)
set(MIRDAX_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MIRDAX_CHANGELOG} ${MIRDAX_LICENSE})

file(READ ${MIRDAX_CHANGELOG} changelog)
if(NOT changelog MATCHES "^mirdax \\(([^)]+)\\)")
  message(FATAL_ERROR "doc/changelog must begin with an entry \"mirdax (VERSION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "doc/changelog's latest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
if(NOT changelog MATCHES "\n -- ([^<\n]+ <[^>\n]+>)  ")
  message(FATAL_ERROR "doc/changelog's latest entry has no line \" -- NAME <ADDRESS>  DATE\"")
endif()
set(MIRDAX_MAINTAINER "${CMAKE_MATCH_1}")

# The licence's own notice is the copyright line; the rest is its text, each line indented by one
# blank and an empty line written as " .", as the format wants.
file(READ ${MIRDAX_LICENSE} licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REPLACE "\n" "\n " terms " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
set(MIRDAX_COPYRIGHT ${CMAKE_BINARY_DIR}/package-docs/copyright)
file(CONFIGURE OUTPUT ${MIRDAX_COPYRIGHT} CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Mirdax
Upstream-Contact: ${MIRDAX_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
${terms}
" @ONLY)

find_program(MIRDAX_GZIP gzip)
if(NOT MIRDAX_GZIP)
  message(FATAL_ERROR "gzip is needed to compress the man page and the changelog (apt-get install gzip)")
endif()
set(MIRDAX_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/package-docs/mirdax.1.gz)
set(MIRDAX_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/package-docs/changelog.gz)
foreach(pair "doc/mirdax.1;${MIRDAX_MAN_PAGE_GZ}" "doc/changelog;${MIRDAX_CHANGELOG_GZ}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  string(REGEX REPLACE "\\.gz$" "" plain "${compressed}")
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${plain}
    COMMAND ${MIRDAX_GZIP} -9nf ${plain}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${MIRDAX_MAN_PAGE_GZ} ${MIRDAX_CHANGELOG_GZ})
