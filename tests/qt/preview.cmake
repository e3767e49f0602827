# The preview box: exact text, the line index over text pieces and blank runs, scrolling.
add_executable(preview_tests ${CMAKE_CURRENT_LIST_DIR}/PreviewBoxTest.cpp)
target_link_libraries(preview_tests PRIVATE tessmoor_qt_test_main tessmoor_platform_qt Qt6::Test GTest::gtest)
gtest_discover_tests(preview_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 60)
