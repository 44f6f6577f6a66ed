# The remote browser's listing of 10,000 entries against the worker's bare listing, as a ratio.
# Needs the FTP server fixture of the tests. Run by hand: <build>/bench/browser_listing [entries] [rounds]
if(TARGET pelio_test_ftp_server)
  add_executable(browser_listing ${CMAKE_CURRENT_LIST_DIR}/browser_listing.cpp)
  target_link_libraries(browser_listing PRIVATE pelio_browser pelio_test_ftp_server Qt6::Widgets)
endif()
