# Scripted SMTP peer on loopback for the address-lookup tests.
add_library(pelio_test_smtp STATIC ${CMAKE_CURRENT_LIST_DIR}/SmtpPeer.cpp)
target_include_directories(pelio_test_smtp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_test_smtp PUBLIC Threads::Threads)
