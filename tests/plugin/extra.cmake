# The plug-in suite makes record files as the application does, loads the
# real bundle, runs the real host, and starts stand-ins for the application.
target_link_libraries(kvplugin_tests PRIVATE kvsafari kvservice Qt6::DBus Qt6::Test)
add_executable(kvplugin_fake_app ${CMAKE_CURRENT_SOURCE_DIR}/plugin/helpers/FakeApplication.cpp)
target_link_libraries(kvplugin_fake_app PRIVATE kvplatform Qt6::Core Qt6::DBus)
set_target_properties(kvplugin_fake_app PROPERTIES AUTOMOC ON)
kv_warnings(kvplugin_fake_app)
add_executable(kvplugin_add_user ${CMAKE_CURRENT_SOURCE_DIR}/plugin/helpers/AddUser.cpp)
target_link_libraries(kvplugin_add_user PRIVATE kvservice)
target_include_directories(kvplugin_add_user PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
kv_warnings(kvplugin_add_user)
add_dependencies(kvplugin_tests kvplugin_fake_app kvplugin_add_user kevrolin-browser-host KVLSafari)
target_compile_definitions(kvplugin_tests PRIVATE
  KV_FAKE_APP="$<TARGET_FILE:kvplugin_fake_app>"
  KV_ADD_USER="$<TARGET_FILE:kvplugin_add_user>"
  KV_BROWSER_HOST="$<TARGET_FILE:kevrolin-browser-host>"
  KV_BUNDLE="$<TARGET_FILE:KVLSafari>"
  KV_EXTENSION_ID="dajhlcjgpielmingacggfhimpbjggoil")
