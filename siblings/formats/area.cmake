# The TIFF, PNG and JPEG format modules stand on libtiff, libpng and
# libjpeg-turbo.
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(${target} PUBLIC PkgConfig::TIFF PkgConfig::PNG PkgConfig::JPEG)
