# The extension in Chromium, end to end: a Playwright script drives Debian's
# chromium with the extension from the build and the real host, against a
# fixture site on 127.0.0.1 and a stand-in application, on a private bus.
add_executable(kvbrowser_fixture ${CMAKE_CURRENT_SOURCE_DIR}/browser/BrowserFixture.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_FIXTURE_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
target_link_libraries(kvbrowser_fixture PRIVATE kvapp kvpanels kvservice Qt6::DBus PkgConfig::KV_FIXTURE_GIO)
target_include_directories(kvbrowser_fixture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(kvbrowser_fixture PROPERTIES AUTOMOC ON)
kv_warnings(kvbrowser_fixture)
add_dependencies(kvbrowser_fixture kevrolin kevrolin-browser-host KVLSafari kevrolin-browser-extension)
add_test(NAME Browser.ExtensionInChromium
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session -- node ${CMAKE_CURRENT_SOURCE_DIR}/browser/extension.test.mjs)
# Longer: Chromium starts several times and loads pages over the network stack, the
# real application starts, one minute of lock time passes, and the sanitizer-built
# fixture makes 65,000 records; alone about two and a half minutes, with every core
# busy beside it up to four times that.
set_tests_properties(Browser.ExtensionInChromium PROPERTIES
  TIMEOUT 1200
  ENVIRONMENT "TZ=UTC;LC_ALL=C.UTF-8;KV_FIXTURE=$<TARGET_FILE:kvbrowser_fixture>;KV_BROWSER_HOST=$<TARGET_FILE:kevrolin-browser-host>;KV_APP=$<TARGET_FILE:kevrolin>;KV_EXTENSION_DIR=${CMAKE_BINARY_DIR}/browser-extension;KV_EXTENSION_ID=dajhlcjgpielmingacggfhimpbjggoil")
