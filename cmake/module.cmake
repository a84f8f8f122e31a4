# The one recipe of the module's objects, used by every build that compiles the module: the
# shipped library, the unit tests, the fuzz targets and the benchmark.
#
#   ipv6_add_module_objects(NAME [FLAGS flag...])
#
# makes the object library NAME of the module's sources, compiled with the warnings, the flags
# the module must load with (IPV6_MODULE_FLAGS) and FLAGS; it carries the include folder and
# cJSON to whatever links it.

set(IPV6_MODULE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../kernel/ipv6_tables.cc
    ${CMAKE_CURRENT_LIST_DIR}/../module/apply.cc
    ${CMAKE_CURRENT_LIST_DIR}/../module/module.cc
    ${CMAKE_CURRENT_LIST_DIR}/../module/reply.cc
    ${CMAKE_CURRENT_LIST_DIR}/../module/request.cc
    ${CMAKE_CURRENT_LIST_DIR}/../platform/paths.cc
    ${CMAKE_CURRENT_LIST_DIR}/../readouts/get_ipv6_cfg.cc
    ${CMAKE_CURRENT_LIST_DIR}/../readouts/get_ipv6_sta_info.cc
    ${CMAKE_CURRENT_LIST_DIR}/../readouts/get_ipv6_status.cc
    ${CMAKE_CURRENT_LIST_DIR}/../readouts/readout_common.cc
    ${CMAKE_CURRENT_LIST_DIR}/../writers/set_dhcpv6s_cfg.cc
    ${CMAKE_CURRENT_LIST_DIR}/../writers/set_ipv6_radvd_cfg.cc
    ${CMAKE_CURRENT_LIST_DIR}/../writers/set_ipv6_wan_cfg.cc
    ${CMAKE_CURRENT_LIST_DIR}/../writers/set_ipv6_wan_cfg_release.cc
    ${CMAKE_CURRENT_LIST_DIR}/../writers/set_tunnel6.cc)
cmake_path(SET IPV6_SOURCE_ROOT NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/..")

set(IPV6_WARNINGS -Wall -Wextra -Werror)
# The module must load where there is no C++ runtime: no exceptions, no RTTI, no guarded statics.
set(IPV6_MODULE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden
    -fvisibility-inlines-hidden)

function(ipv6_add_module_objects name)
  cmake_parse_arguments(MODULE "" "" "FLAGS" ${ARGN})
  add_library(${name} OBJECT ${IPV6_MODULE_SOURCES})
  target_include_directories(${name} PUBLIC ${IPV6_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${IPV6_WARNINGS} ${IPV6_MODULE_FLAGS} ${MODULE_FLAGS})
  target_link_libraries(${name} PUBLIC PkgConfig::CJSON)
endfunction()

# The lists above and in tests/ decide what is built; this only stops a configure where a
# source or test beside them was left out of every list, which would otherwise go unnoticed.
#   ipv6_check_listed(PATTERN... LISTED file...)
function(ipv6_check_listed)
  cmake_parse_arguments(CHECK "" "" "LISTED" ${ARGN})
  file(GLOB present CONFIGURE_DEPENDS ${CHECK_UNPARSED_ARGUMENTS})
  foreach(file IN LISTS present)
    cmake_path(NORMAL_PATH file)
    set(found OFF)
    foreach(listed IN LISTS CHECK_LISTED)
      cmake_path(NORMAL_PATH listed)
      if(file STREQUAL listed)
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${file} is in no source list; add it to the list of its folder "
                          "(cmake/module.cmake, tests/CMakeLists.txt, host/CMakeLists.txt)")
    endif()
  endforeach()
endfunction()
