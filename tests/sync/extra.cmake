# The phone sync tests talk to the server through the test peer.
target_link_libraries(kvsync_tests PRIVATE kvsyncpeer)
