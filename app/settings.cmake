# The settings record and its load-and-save routine on the per-user store.
add_library(pelio_app_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsStore.cpp)
target_include_directories(pelio_app_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_app_settings PRIVATE pelio_crypt pelio_platform_registry)
