# The image filler resamples images to its target size with OpenCV.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(${target} PUBLIC ${OpenCV_LIBS})
