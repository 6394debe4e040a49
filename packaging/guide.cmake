# The operator's guide: German HTML with its pictures in bilder/ beside it,
# readable without network. usbe_install_guide(<destination>) installs it
# into that folder of the installation.
set(USBE_GUIDE_DIR "${PROJECT_SOURCE_DIR}/docs/bedienungsanleitung")
set(USBE_GUIDE_FILE Bedienungsanleitung.html)

function(usbe_install_guide destination)
  file(GLOB pictures "${USBE_GUIDE_DIR}/bilder/*.png")
  install(FILES "${USBE_GUIDE_DIR}/${USBE_GUIDE_FILE}" DESTINATION "${destination}")
  install(FILES ${pictures} DESTINATION "${destination}/bilder")
endfunction()
