# Writes README.txt, LICENSE.txt, the manual page rendered as plain text
# (dazivari.txt) and demo.cmd into OUT, every line ended by CR LF.
function(write_windows_text name text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${OUT}/${name} "${text}")
endfunction()

file(READ ${SOURCE}/doc/windows/README.txt readme)
write_windows_text(README.txt "${readme}")
# cmd reads a script with LF ends too, but its labels can then be missed.
file(READ ${SOURCE}/examples/demo.cmd demo)
write_windows_text(demo.cmd "${demo}")
file(READ ${SOURCE}/LICENSE license)
write_windows_text(LICENSE.txt "${license}")
# Plain text without overstriking, which any editor shows: groff's Latin-1
# device, which keeps the accented letters its ASCII one drops without a
# word, turned into UTF-8, which Notepad reads without a mark. A bullet and
# a times sign stay the "o" and "x" of the ASCII device, which read the same
# in a console of any code page. A character not even Latin-1 has makes
# groff warn, and then no text is written.
execute_process(COMMAND ${GROFF} -man -ww -Tlatin1 -P-c -P-b -P-u ${SOURCE}/doc/dazivari.1
                COMMAND ${ICONV} -f LATIN1 -t UTF-8
                OUTPUT_VARIABLE manual ERROR_VARIABLE warnings RESULTS_VARIABLE results)
if(NOT results MATCHES "^0;0$" OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render the manual page as text: ${warnings}")
endif()
string(ASCII 194 183 bullet)
string(ASCII 195 151 times)
string(REPLACE "${bullet}" "o" manual "${manual}")
string(REPLACE "${times}" "x" manual "${manual}")
# What groff might still overstrike (character, backspace, character) keeps its last character.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" manual "${manual}")
write_windows_text(dazivari.txt "${manual}")
