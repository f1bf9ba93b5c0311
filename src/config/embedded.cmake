# The program's own content and icons: drawn and compressed at build time, compiled into havenor_core.
set(HAVENOR_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/config/icons)
set(HAVENOR_ICON_FILES
  ${HAVENOR_ICON_DIR}/window-icon.rgba ${HAVENOR_ICON_DIR}/tray.png ${HAVENOR_ICON_DIR}/32x32.png
  ${HAVENOR_ICON_DIR}/128x128.png ${HAVENOR_ICON_DIR}/128x128@2x.png ${HAVENOR_ICON_DIR}/icon.icns
  ${HAVENOR_ICON_DIR}/icon.ico)
add_custom_command(OUTPUT ${HAVENOR_ICON_FILES}
  COMMAND icons ${HAVENOR_ICON_DIR}
  DEPENDS icons
  COMMENT "Drawing the icons" VERBATIM)

set(HAVENOR_EMBEDDED_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/config/embedded_assets.cpp)
add_custom_command(OUTPUT ${HAVENOR_EMBEDDED_SOURCE}
  COMMAND embed --output ${HAVENOR_EMBEDDED_SOURCE}
    --asset /index.html=${CMAKE_CURRENT_SOURCE_DIR}/config/index.html
    --blob default_window_icon=${HAVENOR_ICON_DIR}/window-icon.rgba
    --blob tray_template_icon=${HAVENOR_ICON_DIR}/tray.png
  DEPENDS embed ${CMAKE_CURRENT_SOURCE_DIR}/config/index.html ${HAVENOR_ICON_FILES}
  COMMENT "Embedding the boot page and icons" VERBATIM)
target_sources(havenor_core PRIVATE ${HAVENOR_EMBEDDED_SOURCE})
