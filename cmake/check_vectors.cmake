# Run at build time (cmake -P): stops the build of the tests with one message
# when the folder of real adapter images they read is missing or holds no
# image, instead of hundreds of tests failing one by one.
#   -DVECTORS_DIR=<folder>
file(GLOB images "${VECTORS_DIR}/*.bin")
if(NOT images)
  if(IS_DIRECTORY "${VECTORS_DIR}")
    set(what "holds no adapter images (*.bin)")
  else()
    set(what "does not exist")
  endif()
  message(FATAL_ERROR
    "The tests read real adapter EEPROM images from ${VECTORS_DIR}, which ${what}. "
    "Configure again with the images' folder given as -DUSBE_VECTORS_DIR=<folder> "
    "(by default ../shared/vectors beside the project's folder).")
endif()
