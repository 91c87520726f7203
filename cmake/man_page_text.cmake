# Install step of the Windows build: renders the man page (MIRDAX_MAN_PAGE) as plain text with
# CR LF line ends into MIRDAX_MAN_TEXT and installs it as mirdax.txt beside mirdax.exe. Runs on the
# machine that makes the package, which needs groff (Debian's groff-base).
find_program(MIRDAX_GROFF groff)
if(NOT MIRDAX_GROFF)
  message(FATAL_ERROR "groff is needed to put the man page into the Windows package (apt-get install groff-base)")
endif()
# ASCII without overstrikes or escape sequences: the text is read in Notepad, not on a terminal.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${MIRDAX_GROFF} -man -Tascii -P-c -P-b -P-u -rLL=78n ${MIRDAX_MAN_PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${MIRDAX_MAN_PAGE}:\n${warnings}")
endif()
# Glyphs that ASCII lacks, such as the bullet, still come as a character struck over another.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${MIRDAX_MAN_TEXT} "${text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE FILES ${MIRDAX_MAN_TEXT})
