# The zip and zlib layer stands on minizip and zlib.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip zlib)
target_link_libraries(${target} PUBLIC PkgConfig::MINIZIP)
