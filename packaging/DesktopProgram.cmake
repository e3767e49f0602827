# SPDX-License-Identifier: MIT
# The window as a desktop program, in the package tessmoor.
find_package(Qt6 REQUIRED COMPONENTS Gui)

# One reverse-DNS id names the desktop entry, the icon and the metainfo, so that
# software centres can tie the three together.
set(TESSMOOR_APP_ID "org.tessmoor.Tessmoor")

# The text form of the version has a two-digit minor and a four-digit revision,
# taken from the fourth part: 1.2.0.34 reads "1.02.0034".
function(tessmoor_pad_number out value width)
    set(text "${value}")
    string(LENGTH "${text}" length)
    while(length LESS width)
        string(PREPEND text "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
tessmoor_pad_number(minor_text "${PROJECT_VERSION_MINOR}" 2)
tessmoor_pad_number(revision_text "${PROJECT_VERSION_TWEAK}" 4)
set(TESSMOOR_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${minor_text}.${revision_text}")
set(TESSMOOR_ICON_ICO "${PROJECT_SOURCE_DIR}/window/resources/tessmoor.ico")

# Version information in the executable: a version resource with the icon on
# Windows, a block of readable strings elsewhere.
if(WIN32)
    configure_file(tessmoor.rc.in tessmoor.rc @ONLY)
    target_sources(tessmoor PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tessmoor.rc)
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/tessmoor.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${TESSMOOR_ICON_ICO})
elseif(UNIX AND NOT APPLE)
    configure_file(VersionInfo.cpp.in VersionInfo.cpp @ONLY)
    target_sources(tessmoor PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/VersionInfo.cpp)
endif()

# The desktop entry and the metainfo.
configure_file(tessmoor.desktop.in ${TESSMOOR_APP_ID}.desktop @ONLY)
configure_file(tessmoor.metainfo.xml.in ${TESSMOOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TESSMOOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tessmoor)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TESSMOOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tessmoor)

# The icon at the sizes menus and docks ask for. The 256 pixel drawing is the
# source; the smaller ones are scaled from it at build time.
add_executable(tessmoor_icon_scaler ScaleIcon.cpp)
target_link_libraries(tessmoor_icon_scaler PRIVATE Qt6::Gui)
set(icon_source ${PROJECT_SOURCE_DIR}/window/resources/tessmoor.png)
set(scaled_icons)
foreach(size 16 32 48)
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${TESSMOOR_APP_ID}.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND tessmoor_icon_scaler ${icon_source} ${size} ${icon}
        DEPENDS tessmoor_icon_scaler ${icon_source}
        COMMENT "Scaling the icon to ${size}x${size}"
        VERBATIM)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT tessmoor)
    list(APPEND scaled_icons ${icon})
endforeach()
add_custom_target(tessmoor_icons ALL DEPENDS ${scaled_icons})
install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${TESSMOOR_APP_ID}.png COMPONENT tessmoor)

# The manual page, compressed as Debian installs manual pages.
tessmoor_compressed_document(manual tessmoor.1.in)
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessmoor)
