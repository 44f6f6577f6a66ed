# Local files that publishing reads, writes and uploads, opened safely.
add_library(pelio_platform_localfile STATIC ${CMAKE_CURRENT_LIST_DIR}/local_file.cpp)
target_include_directories(pelio_platform_localfile PUBLIC ${PROJECT_SOURCE_DIR})
