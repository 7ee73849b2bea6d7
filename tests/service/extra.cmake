# A second process for the tests of concurrent preference writers.
add_executable(kvservice_prefs_writer ${CMAKE_CURRENT_SOURCE_DIR}/service/helpers/PrefsWriter.cpp)
target_link_libraries(kvservice_prefs_writer PRIVATE kvservice)
kv_warnings(kvservice_prefs_writer)
add_dependencies(kvservice_tests kvservice_prefs_writer)
target_compile_definitions(kvservice_tests PRIVATE KV_PREFS_WRITER="$<TARGET_FILE:kvservice_prefs_writer>")
# The icon store on its own, so the tsan preset builds only what it needs.
kv_test_suite(kvicons_tests ${CMAKE_CURRENT_SOURCE_DIR}/icons kvservice)
# A second process that changes records through the service, for the notice tests.
add_executable(kvservice_db_writer ${CMAKE_CURRENT_SOURCE_DIR}/service/helpers/DatabaseWriter.cpp)
target_link_libraries(kvservice_db_writer PRIVATE kvservice)
kv_warnings(kvservice_db_writer)
add_dependencies(kvservice_tests kvservice_db_writer)
target_compile_definitions(kvservice_tests PRIVATE KV_DB_WRITER="$<TARGET_FILE:kvservice_db_writer>")
