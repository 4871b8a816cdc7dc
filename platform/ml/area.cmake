# The numeric work of the machine-learning layer stands on Eigen (headers, in
# the .cpp files only).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
target_link_libraries(${target} PRIVATE Eigen3::Eigen)
