# The Gaussian smoothing and gray morphology stand-ins stand on OpenCV, the
# fast Hough transform on its contributed image processing.
find_package(OpenCV REQUIRED COMPONENTS core imgproc ximgproc)
target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(${target} PUBLIC ${OpenCV_LIBS})
