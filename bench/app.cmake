# Benchmarks of the whole application, run by hand (not CTest tests); each prints its figures and
# its ratio against a peer measured in the same run:
#   <build>/bench/app_publish [runs]     publish latency of the main window, and ftp_transfer against
#                                        curl, process against process, doing the same four FTP
#                                        steps on the same pyftpdlib server
#   <build>/bench/app_idle [seconds=60]  thread wake-ups and resident memory of the pelio program
#                                        idle with Sleep -1 after its first cycle
# They use the test fixtures, so they are built only with the tests.
if(TARGET pelio_test_ftp_server AND TARGET pelio_test_smtp AND TARGET pelio_app)
  add_executable(app_publish ${CMAKE_CURRENT_LIST_DIR}/app_publish.cpp)
  target_link_libraries(app_publish PRIVATE pelio_app pelio_test_ftp_server Qt6::Widgets)

  add_executable(app_idle ${CMAKE_CURRENT_LIST_DIR}/app_idle.cpp)
  target_link_libraries(app_idle PRIVATE pelio_app_settings pelio_test_smtp Qt6::Widgets)
  target_compile_definitions(app_idle PRIVATE PELIO_EXECUTABLE="$<TARGET_FILE:pelio>")
  add_dependencies(app_idle pelio)
endif()
