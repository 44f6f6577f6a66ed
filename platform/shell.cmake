# File-type names and icons by extension, from the MIME database and the icon theme.
add_library(pelio_platform_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_include_directories(pelio_platform_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_shell PUBLIC Qt6::Gui Qt6::Widgets)
