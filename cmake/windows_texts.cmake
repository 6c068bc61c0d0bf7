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
# ASCII without overstriking: plain text any editor shows.
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${SOURCE}/doc/dazivari.1
                OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "groff could not render the manual page")
endif()
# What groff still overstrikes (a bullet is "+", backspace, "o") keeps its last character.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" manual "${manual}")
write_windows_text(dazivari.txt "${manual}")
