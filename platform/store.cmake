# The per-user registry stand-in on SQLite and the key container on libsodium, both below the
# user's XDG folders.
add_library(pelio_platform_userdirs STATIC ${CMAKE_CURRENT_LIST_DIR}/user_dirs.cpp)
target_include_directories(pelio_platform_userdirs PUBLIC ${PROJECT_SOURCE_DIR})

add_library(pelio_platform_registry STATIC ${CMAKE_CURRENT_LIST_DIR}/registry.cpp)
target_include_directories(pelio_platform_registry PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_registry PRIVATE SQLite::SQLite3 pelio_platform_userdirs)

add_library(pelio_platform_keystore STATIC ${CMAKE_CURRENT_LIST_DIR}/keystore.cpp)
target_include_directories(pelio_platform_keystore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_keystore PRIVATE PkgConfig::SODIUM pelio_platform_userdirs)
