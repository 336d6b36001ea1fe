# port_probes_bench: the listening ports scan of this machine beside a bare parse of
# /proc/net/tcp and tcp6, and port_open_check beside a bare connect.
if(TARGET kivo_desktop_core)
  add_executable(port_probes_bench ${CMAKE_CURRENT_LIST_DIR}/port_probes_bench.cpp)
  target_link_libraries(port_probes_bench PRIVATE kivo_desktop_core)
endif()
