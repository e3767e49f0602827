# Window placement kept between runs: the settings store, the window's geometry in twips and
# the restore and save steps of the main window.
add_executable(placement_tests
    ${CMAKE_CURRENT_LIST_DIR}/PlacementTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlacementSettingsStoreTest.cpp
)
target_include_directories(placement_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(placement_tests PRIVATE tessmoor_qt_test_main tessmoor_app Qt6::Test GTest::gtest)
gtest_discover_tests(placement_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 60)

# The real program under a real window manager: start, close, start, close keeps the stored
# placement, and the frame stands where the store says.
if(TARGET tessmoor)
    add_test(NAME placement_round_trip_under_window_manager
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/placement/round-trip.sh $<TARGET_FILE:tessmoor>)
    set_tests_properties(placement_round_trip_under_window_manager PROPERTIES
                         ENVIRONMENT "${TESSMOOR_GUI_TEST_ENV}" TIMEOUT 120)
endif()
