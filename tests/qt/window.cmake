# The main window, its controls and start-up, on the offscreen platform, and the
# real program once under a virtual X display.
add_executable(window_controls_tests ${CMAKE_CURRENT_LIST_DIR}/WindowControlsTest.cpp)
target_include_directories(window_controls_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(window_controls_tests PRIVATE tessmoor_qt_test_main tessmoor_platform_qt tessmoor_qt_test_support Qt6::Test GTest::gtest)
gtest_discover_tests(window_controls_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 60)

if(TARGET tessmoor_window)
    add_executable(window_tests ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp)
    target_include_directories(window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(window_tests PRIVATE tessmoor_qt_test_main tessmoor_app Qt6::Test GTest::gtest)
    gtest_discover_tests(window_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 60)
endif()

if(TARGET tessmoor)
    add_test(NAME window_smoke_under_xvfb
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/smoke/window-smoke.sh $<TARGET_FILE:tessmoor>)
    set_tests_properties(window_smoke_under_xvfb PROPERTIES
                         ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 60)
endif()
