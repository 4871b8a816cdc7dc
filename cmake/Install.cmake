# What `cmake --install` lays out under the prefix:
#   lib/       libTwk.so, libImage.so, libImageSiblings.so and the helper
#              modules (installed by image_helper_module) beside libImage.so
#   include/   the headers of framework/, core/, platform/ and every area of
#              image/, in their folders
#   share/image/  what the library reads at run time: everything the build
#              writes to IMAGE_DATA_OUTPUT_DIRECTORY
#   lib/cmake/ImageServices/  the package for find_package(ImageServices)
#   lib/pkgconfig/image-services.pc
# Every path inside is relative to the installed file, so the prefix can move.
include(CMakePackageConfigHelpers)

set(IMAGE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/image)
set(IMAGE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ImageServices)

if(IMAGE_SANITIZE)
  # A sanitized library needs the sanitizer's runtime in the host program.
  target_link_options(Twk INTERFACE $<INSTALL_INTERFACE:-fsanitize=${IMAGE_SANITIZE}>)
  set(IMAGE_PC_SANITIZE " -fsanitize=${IMAGE_SANITIZE}")
endif()

install(TARGETS Twk Image EXPORT ImageServicesTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ImageSiblings LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Globbed when installing, so a new area is installed without a change here.
foreach(root IN ITEMS framework core platform image)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${root}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${root}
    FILES_MATCHING PATTERN "*.h")
endforeach()
# The helper modules' interfaces, which the library's headers include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/helpers/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/helpers
  FILES_MATCHING PATTERN "*Api.h")
install(DIRECTORY ${IMAGE_DATA_OUTPUT_DIRECTORY}/ DESTINATION ${IMAGE_INSTALL_DATADIR})

install(EXPORT ImageServicesTargets NAMESPACE ImageServices:: DESTINATION ${IMAGE_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/ImageServicesConfig.cmake.in ${PROJECT_BINARY_DIR}/ImageServicesConfig.cmake
  INSTALL_DESTINATION ${IMAGE_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR IMAGE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ImageServicesConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ImageServicesConfig.cmake ${PROJECT_BINARY_DIR}/ImageServicesConfigVersion.cmake
  DESTINATION ${IMAGE_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own folder.
file(RELATIVE_PATH IMAGE_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" IMAGE_PC_PREFIX ${IMAGE_PC_PREFIX})
configure_file(cmake/image-services.pc.in ${PROJECT_BINARY_DIR}/image-services.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/image-services.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
