# The application suite uses Qt Test's signal spy.
target_link_libraries(kvapp_tests PRIVATE Qt6::Test)
