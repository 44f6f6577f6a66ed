# Dialog templates into widgets, CDialog and the UI seam, on real widgets offscreen.
pelio_add_test(platform_ui_tests LABEL platform GUI
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DialogTemplateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiTest.cpp
  LIBS pelio_res pelio_platform_ui pelio_test_ui_answers Qt6::Test)
