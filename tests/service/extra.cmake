# A second process for the tests of concurrent preference writers.
add_executable(kvservice_prefs_writer ${CMAKE_CURRENT_SOURCE_DIR}/service/helpers/PrefsWriter.cpp)
target_link_libraries(kvservice_prefs_writer PRIVATE kvservice)
kv_warnings(kvservice_prefs_writer)
add_dependencies(kvservice_tests kvservice_prefs_writer)
target_compile_definitions(kvservice_tests PRIVATE KV_PREFS_WRITER="$<TARGET_FILE:kvservice_prefs_writer>")
