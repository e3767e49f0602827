# The compile command end to end: a real window on the offscreen platform, model folders on
# disk, and the dialogs answered by the scripted seam.
if(TARGET tessmoor_window)
    add_executable(compile_tests ${CMAKE_CURRENT_LIST_DIR}/CompileCommandTest.cpp)
    target_include_directories(compile_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(compile_tests PRIVATE tessmoor_qt_test_main tessmoor_app tessmoor_qt_test_support Qt6::Test GTest::gtest)
    gtest_discover_tests(compile_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 120)
endif()
