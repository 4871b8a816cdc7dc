# The format modules stand on libtiff, libpng, libjpeg-turbo, giflib,
# libjbig, OpenJPEG, poppler's C++ interface and lcms2 (TIFF's Lab pages);
# WebP and HEIF reach libwebp
# and libheif through their helper modules.
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(FORMATS_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(${target} PUBLIC PkgConfig::TIFF PkgConfig::PNG PkgConfig::JPEG PkgConfig::OPENJPEG PkgConfig::POPPLER_CPP
  PkgConfig::FORMATS_LCMS2 gif jbig)
