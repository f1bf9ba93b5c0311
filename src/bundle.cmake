# Havenor.app laid out as on macOS: Info.plist, the program and its copy tool in MacOS, the stand-in backend and
# the icons in Resources. The copy tool sits beside the program so that every copy of the bundle (the bundle cache,
# a release package, a revert) carries the tool that version needs to cache itself again.
set(BUNDLE_VERSION ${PROJECT_VERSION})
set(BUNDLE_ICON_FILE icon.icns)
set(HAVENOR_BUNDLE_ICONS
  ${HAVENOR_ICON_DIR}/32x32.png ${HAVENOR_ICON_DIR}/128x128.png ${HAVENOR_ICON_DIR}/128x128@2x.png
  ${HAVENOR_ICON_DIR}/icon.icns ${HAVENOR_ICON_DIR}/icon.ico)

# havenor_bundle(TARGET FOLDER PROGRAM): a target that assembles FOLDER/Havenor.app around the program PROGRAM.
function(havenor_bundle target folder program)
  set(BUNDLE_EXECUTABLE havenor-desktop)
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/${target}/Info.plist)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/config/Info.plist.in ${plist} @ONLY)
  set(app ${folder}/Havenor.app/Contents)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/MacOS ${app}/Resources/quorix-api
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${plist} ${app}/Info.plist
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${program}> ${app}/MacOS/havenor-desktop
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ditto> ${app}/MacOS/ditto
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quorix-api> ${app}/Resources/quorix-api/quorix-api
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HAVENOR_BUNDLE_ICONS} ${app}/Resources
    DEPENDS ${program} ditto quorix-api ${HAVENOR_BUNDLE_ICONS}
    COMMENT "Assembling ${folder}/Havenor.app" VERBATIM)
endfunction()
