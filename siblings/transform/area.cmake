# The Gaussian smoothing and gray morphology stand-ins stand on OpenCV; the
# fast Hough transform is our own.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(${target} PUBLIC ${OpenCV_LIBS})
