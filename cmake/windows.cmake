# The Windows build: dazivari.exe linked -static, a zip of it with its
# documents as Windows text, and the tests that run under wine.
target_link_libraries(kesto PUBLIC ntdll shell32)

# The texts a Windows user reads, with CR LF line ends: README.txt, the
# licence, the manual page as text, and the demo as a cmd script beside the
# example files, which go in as they are (their bytes are the demo's members).
find_program(GROFF_PROGRAM groff REQUIRED)
find_program(ICONV_PROGRAM iconv REQUIRED)
set(windows_texts ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/LICENSE.txt
                  ${PROJECT_BINARY_DIR}/windows/dazivari.txt)
set(windows_demo ${PROJECT_BINARY_DIR}/windows/demo.cmd)
add_custom_command(OUTPUT ${windows_texts} ${windows_demo}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_PROGRAM} -DICONV=${ICONV_PROGRAM} -DSOURCE=${PROJECT_SOURCE_DIR}
            -DOUT=${PROJECT_BINARY_DIR}/windows -P ${PROJECT_SOURCE_DIR}/cmake/windows_texts.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/doc/dazivari.1 ${PROJECT_SOURCE_DIR}/examples/demo.cmd
            ${PROJECT_SOURCE_DIR}/cmake/windows_texts.cmake
    VERBATIM)
add_custom_target(windows_texts ALL DEPENDS ${windows_texts} ${windows_demo})

install(TARGETS dazivari RUNTIME DESTINATION .)
install(FILES ${windows_texts} DESTINATION .)
install(FILES examples/FILES.LST examples/HELLO.TXT examples/NOTES.TXT examples/DATA.BIN ${windows_demo}
        DESTINATION examples)

set(CPACK_PACKAGE_NAME dazivari)
set(CPACK_PACKAGE_VENDOR "dazivari developers")
set(CPACK_PACKAGE_FILE_NAME dazivari-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(DAZIVARI_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
