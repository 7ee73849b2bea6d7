# The bus peer test runs both ends of the check as separate processes, as a user other than root.
add_executable(kvplatform_bus_peer_probe ${CMAKE_CURRENT_SOURCE_DIR}/platform/helpers/BusPeerProbe.cpp)
target_link_libraries(kvplatform_bus_peer_probe PRIVATE kvplatform Qt6::Core Qt6::DBus)
kv_warnings(kvplatform_bus_peer_probe)
add_dependencies(kvplatform_tests kvplatform_bus_peer_probe)
target_compile_definitions(kvplatform_tests PRIVATE KV_BUS_PEER_PROBE="$<TARGET_FILE:kvplatform_bus_peer_probe>")
