# The window tests drive widgets with Qt Test.
target_link_libraries(kvpanels_tests PRIVATE Qt6::Test)
