# The application suite uses Qt Test's signal spy.
target_link_libraries(kvapp_tests PRIVATE Qt6::Test)
# The real application's clipboard under an X server, read by xclip.
# These X server tests start the sanitizer-built application, tens of seconds a start on a
# loaded machine: they get longer limits.
add_test(NAME clipboard_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/clipboard-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(clipboard_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# The record commands in the real application under an X server, driven by xdotool.
add_test(NAME record_flow_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/record-flow-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(record_flow_x11 PROPERTIES TIMEOUT 420 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# Requests from outside to the real application: add-web-login during the start-up unlock, a second start with a file.
add_test(NAME launch_requests_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/launch-requests-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool> ${PROJECT_SOURCE_DIR}/resources/Sample-2010.kvx)
set_tests_properties(launch_requests_x11 PROPERTIES TIMEOUT 420 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# The real application started while another program holds its bus name: a window says so.
add_test(NAME bus_name_taken_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/bus-name-taken-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kvplugin_fake_app>)
set_tests_properties(bus_name_taken_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# The sample records file the document tests import.
target_compile_definitions(kvapp_tests PRIVATE KV_SAMPLE_KVX="${PROJECT_SOURCE_DIR}/resources/Sample-2010.kvx")
# Phone sync in the application: the test peer plays the phone.
target_link_libraries(kvapp_tests PRIVATE kvsyncpeer)
# Help opens the user guide the build sets.
if(TARGET kevrolin-user-guide)
  add_dependencies(kvapp_tests kevrolin-user-guide)
endif()
# One SIGTERM ends the real application with an alert over the first-password panel,
# a second copy at its read-only alert, the record editor at its failed save's alert,
# and Imported Items whose closing opens Find Duplicates.
# Like the X server tests above, it starts the sanitizer-built application: a longer limit.
add_test(NAME sigterm_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/sigterm-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool> ${PROJECT_SOURCE_DIR}/resources/Sample-2010.kvx)
set_tests_properties(sigterm_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# Every window on a small screen and at scale 2: the offscreen platform given the screen.
foreach(screen_case 1024x600 scale2)
  if(screen_case STREQUAL "scale2")
    set(screen_file 1920x1080)
    set(screen_scale "QT_SCALE_FACTOR=2")
  else()
    set(screen_file ${screen_case})
    set(screen_scale "QT_SCALE_FACTOR=1")
  endif()
  add_test(NAME ScreenFit.${screen_case}
           COMMAND $<TARGET_FILE:kvapp_tests> --gtest_filter=ScreenFit.*)
  set_tests_properties(ScreenFit.${screen_case} PROPERTIES TIMEOUT 120 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/data/screens/${screen_file}.json;${screen_scale};KV_SCREEN_FIT=${screen_case};TZ=UTC;LC_ALL=C.UTF-8;KV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endforeach()
# The main window under a real window manager on a small screen and at scale 2: the frame and
# the status bar on the screen. Two sanitizer-built starts each: the longer limit of the X tests.
add_test(NAME small_screen_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1024x600x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/small-screen-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(small_screen_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
add_test(NAME small_screen_x11_scale2
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1920x1080x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/small-screen-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(small_screen_x11_scale2 PROPERTIES TIMEOUT 300
                     ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC;QT_SCALE_FACTOR=2")
# Ctrl+E and Return from the search field on X11, whose key scheme makes a line edit claim Ctrl+E
# ("end of line"); the offscreen platform's scheme does not.
add_test(NAME SearchFieldKeys.x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 $<TARGET_FILE:kvapp_tests> --gtest_filter=MainWindow.SearchFieldKeysOpenTheSelectedRecord)
set_tests_properties(SearchFieldKeys.x11 PROPERTIES TIMEOUT 120 ENVIRONMENT
  "QT_QPA_PLATFORM=xcb;TZ=UTC;LC_ALL=C.UTF-8;KV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
# An Extract onto a really full file system says the disk is full.
add_test(NAME full_disk_extract
         COMMAND dbus-run-session -- ${CMAKE_CURRENT_SOURCE_DIR}/app/full-disk.sh $<TARGET_FILE:kvapp_tests>
                 DetailWiring.ExtractOntoAFullDiskSaysTheDiskIsFull)
set_tests_properties(full_disk_extract PROPERTIES TIMEOUT 120
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TZ=UTC"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# An add on a really full file system (a small tmpfs), then a retry: one copy.
add_test(NAME full_disk_add
         COMMAND dbus-run-session -- ${CMAKE_CURRENT_SOURCE_DIR}/app/full-disk.sh $<TARGET_FILE:kvapp_tests>
                 RecordCommands.AnAddOnAFullDiskThenARetryStoresOneCopy)
set_tests_properties(full_disk_add PROPERTIES TIMEOUT 120
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TZ=UTC"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# Each signal that ends a desktop program (TERM, INT, HUP) with the record editor open: the typed
# record stored, the quit backup and event log written, no decrypted attachment copy left.
# Three sanitizer-built starts: the longer limit of the X tests.
add_test(NAME end_signals_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/end-signals-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(end_signals_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# Many files the real application cannot take, on its command line and in one Open call on the bus:
# one alert each, naming what was refused and why, counting what was not taken.
add_test(NAME many_requests_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/many-requests-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(many_requests_x11 PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# The small files of other products' exports that the import items read.
target_compile_definitions(kvapp_tests PRIVATE KV_TESTS_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
# The master password in the real application's memory, read through /proc/PID/mem after typed
# unlocks: only in the mappings kept out of core dumps. Reading another program's memory needs
# root's rights; a sanitizer-built start: the longer limit of the X tests.
add_executable(kvapp_memory_scan ${CMAKE_CURRENT_SOURCE_DIR}/app/helpers/MemoryScan.cpp)
target_link_libraries(kvapp_memory_scan PRIVATE Qt6::Core)
kv_warnings(kvapp_memory_scan)
add_test(NAME master_password_memory_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/master-password-memory-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool> $<TARGET_FILE:kvapp_memory_scan>)
set_tests_properties(master_password_memory_x11 PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                     ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# A restore, and a new record file in place of a missing one, on a really full file system (a small tmpfs)
# say the disk is full and change nothing.
add_test(NAME full_disk_restore
         COMMAND dbus-run-session -- ${CMAKE_CURRENT_SOURCE_DIR}/app/full-disk.sh $<TARGET_FILE:kvapp_tests>
                 RecordFileFullDisk.*)
set_tests_properties(full_disk_restore PROPERTIES TIMEOUT 120
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TZ=UTC"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# The real application killed (SIGKILL) at the first-password panel of New Record File...: every later
# launch tells again that the record file is missing, and nothing is written. A sanitizer-built
# application started five times: the longer limit of the X tests.
add_test(NAME new_record_file_kill_x11
         COMMAND xvfb-run -a -s "${KV_XVFB_SCREEN} 1280x800x24" dbus-run-session --
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/new-record-file-kill-x11.sh $<TARGET_FILE:kevrolin>
                 $<TARGET_FILE:kevrolin-devtool>)
set_tests_properties(new_record_file_kill_x11 PROPERTIES TIMEOUT 420 ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC")
# The browser link's tests start stand-ins for the browser host, and check peers against the real host's program.
add_dependencies(kvapp_tests kvplugin_fake_app kevrolin-browser-host)
target_compile_definitions(kvapp_tests PRIVATE KV_FAKE_APP="$<TARGET_FILE:kvplugin_fake_app>"
                           KV_BROWSER_HOST="$<TARGET_FILE:kevrolin-browser-host>")
