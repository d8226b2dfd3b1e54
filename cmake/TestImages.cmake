# Synthetic test ROM images.
#
# portavel_add_test_image(<name> <source.s>) assembles a 65816 program with ca65
# and links it with ld65 into the 1 MiB LoROM layout of tests/images/lorom.cfg.
# At build time it produces, in ${PORTAVEL_TEST_IMAGE_DIR}:
#   <name>.sfc       the image
#   <name>_image.h   <name>_image_path (a path the test executable can open,
#                    also under Wine) and <name>_image_sha256 (its 32-byte digest)
# Every image is a dependency of the target portavel_test_images. The files
# that tests/images shares (sound_interface.inc) are found from any source.

find_program(PORTAVEL_CA65 ca65 REQUIRED)
find_program(PORTAVEL_LD65 ld65 REQUIRED)

set(PORTAVEL_TEST_IMAGE_DIR ${CMAKE_BINARY_DIR}/tests/images)
set(PORTAVEL_TEST_IMAGE_CONFIG ${CMAKE_SOURCE_DIR}/tests/images/lorom.cfg)
file(MAKE_DIRECTORY ${PORTAVEL_TEST_IMAGE_DIR})

if(NOT TARGET portavel_test_images)
  add_custom_target(portavel_test_images ALL)
endif()

# The executables of the Windows build run under Wine, which sees the host's
# root directory as drive Z:.
if(NOT DEFINED PORTAVEL_TARGET_PATH_PREFIX)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(PORTAVEL_TARGET_PATH_PREFIX "Z:")
  else()
    set(PORTAVEL_TARGET_PATH_PREFIX "")
  endif()
endif()

function(portavel_add_test_image name source)
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(source_dir ${source} DIRECTORY)
  set(object ${PORTAVEL_TEST_IMAGE_DIR}/${name}.o)
  set(image ${PORTAVEL_TEST_IMAGE_DIR}/${name}.sfc)
  set(header ${PORTAVEL_TEST_IMAGE_DIR}/${name}_image.h)
  set(depfile ${PORTAVEL_TEST_IMAGE_DIR}/${name}.d)

  add_custom_command(
    OUTPUT ${object} ${image} ${header}
    COMMAND ${PORTAVEL_CA65} --cpu 65816 -I ${source_dir} -I ${CMAKE_SOURCE_DIR}/tests/images
            --create-dep ${depfile} -o ${object} ${source}
    COMMAND ${PORTAVEL_LD65} -C ${PORTAVEL_TEST_IMAGE_CONFIG} -o ${image} ${object}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DIMAGE=${image} -DHEADER=${header}
            -DPATH_PREFIX=${PORTAVEL_TARGET_PATH_PREFIX}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteImageHeader.cmake
    DEPENDS ${source} ${PORTAVEL_TEST_IMAGE_CONFIG} ${CMAKE_SOURCE_DIR}/cmake/WriteImageHeader.cmake
    DEPFILE ${depfile}
    COMMENT "Assembling test image ${name}.sfc"
    VERBATIM)
  add_custom_target(portavel_test_image_${name} DEPENDS ${image} ${header})
  add_dependencies(portavel_test_images portavel_test_image_${name})
endfunction()
