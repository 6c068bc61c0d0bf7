# The Windows backend's files, beside the portable ones.
set(backend_sources
    src/platform/windows/errors.cpp
    src/platform/windows/wide.cpp
    src/platform/windows/file.cpp
    src/platform/windows/holes.cpp
    src/platform/windows/names.cpp
    src/platform/windows/beneath.cpp
    src/platform/windows/locate.cpp
    src/platform/windows/pending_names.cpp
    src/platform/windows/staging.cpp
    src/platform/windows/new_file.cpp
    src/platform/windows/process.cpp
    src/platform/windows/advice.cpp
    src/platform/windows/facilities.cpp
    src/platform/windows/clock.cpp
    src/platform/windows/console.cpp
    src/platform/windows/lock.cpp)
# The Unicode forms of every call, Windows 8's calls and nothing older.
set_source_files_properties(${backend_sources} PROPERTIES
    COMPILE_DEFINITIONS "UNICODE;_UNICODE;WIN32_LEAN_AND_MEAN;NOMINMAX;_WIN32_WINNT=0x0602")
