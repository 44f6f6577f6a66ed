# Windows stand-ins on Qt Widgets: dialog templates and menus built into widgets, the CDialog
# base class, and the UI seam for message boxes and file dialogs.
add_library(pelio_platform_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dialog_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui.cpp)
target_include_directories(pelio_platform_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_ui PUBLIC pelio_platform_core Qt6::Widgets)
