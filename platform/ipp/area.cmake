# The two-dimensional FFTs stand on FFTW3 in single precision.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(${target} PUBLIC PkgConfig::FFTW3F)
