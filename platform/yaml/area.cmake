# The YAML reader stands on yaml-cpp.
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
target_link_libraries(${target} PUBLIC PkgConfig::YAMLCPP)
