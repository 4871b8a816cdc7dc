# The zip and JPEG codec services stand on zlib (with libdeflate for inputs
# coded whole) and libjpeg-turbo; the CCITT and LZW coders are written here.
pkg_check_modules(CODEC_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CODEC_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(CODEC_JPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(${target} PUBLIC PkgConfig::CODEC_ZLIB PkgConfig::CODEC_DEFLATE PkgConfig::CODEC_JPEG)
