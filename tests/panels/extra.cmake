# The window tests drive widgets with Qt Test.
target_link_libraries(kvpanels_tests PRIVATE Qt6::Test)
# Golden files of the suite (tests/data).
target_compile_definitions(kvpanels_tests PRIVATE KV_TESTS_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
