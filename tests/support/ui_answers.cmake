# Scripted answers for message boxes and file dialogs, recording every one shown.
add_library(pelio_test_ui_answers STATIC ${CMAKE_CURRENT_LIST_DIR}/UiAnswers.cpp)
target_include_directories(pelio_test_ui_answers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_test_ui_answers PUBLIC pelio_platform_ui)
