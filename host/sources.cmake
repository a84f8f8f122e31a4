# The development host's sources, listed once for the host's own build and for its fuzz targets.
# The store alone is what the store file fuzzer links; the HTTP fuzzer takes all but main.cc.
set(DEVHOST_STORE_SOURCES
    ${CMAKE_SOURCE_DIR}/host/files.cc
    ${CMAKE_SOURCE_DIR}/host/store.cc
    ${CMAKE_SOURCE_DIR}/host/store_commit.cc
    ${CMAKE_SOURCE_DIR}/host/store_defaults.cc
    ${CMAKE_SOURCE_DIR}/host/store_format.cc
    ${CMAKE_SOURCE_DIR}/host/text.cc)
set(DEVHOST_SOURCES
    ${DEVHOST_STORE_SOURCES}
    ${CMAKE_SOURCE_DIR}/host/call.cc
    ${CMAKE_SOURCE_DIR}/host/clock.cc
    ${CMAKE_SOURCE_DIR}/host/commits.cc
    ${CMAKE_SOURCE_DIR}/host/dispatch.cc
    ${CMAKE_SOURCE_DIR}/host/get_command.cc
    ${CMAKE_SOURCE_DIR}/host/http.cc
    ${CMAKE_SOURCE_DIR}/host/http_reply.cc
    ${CMAKE_SOURCE_DIR}/host/library_answers.cc
    ${CMAKE_SOURCE_DIR}/host/options.cc
    ${CMAKE_SOURCE_DIR}/host/platform_impl.cc
    ${CMAKE_SOURCE_DIR}/host/request_intake.cc
    ${CMAKE_SOURCE_DIR}/host/request_policy.cc
    ${CMAKE_SOURCE_DIR}/host/router.cc
    ${CMAKE_SOURCE_DIR}/host/setup.cc
    ${CMAKE_SOURCE_DIR}/host/static_files.cc
    ${CMAKE_SOURCE_DIR}/host/trace.cc
    ${CMAKE_SOURCE_DIR}/host/watcher.cc)
