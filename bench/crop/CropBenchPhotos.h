// What the crop benchmarks share: the single-threaded OpenCV with the SIMD
// levels printed, and their photo, a 4000 x 3000 page on a stone table
// under a shadow, turned by 12 degrees.
#pragma once

#include "tests/crop/SideScenes.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>

namespace CropBench {

// OpenCV on one thread, and the SIMD levels of the processor and of OpenCV.
inline void StartSingleThreaded()
{
	cv::setNumThreads( 1 );
	std::printf( "SIMD: the processor has AVX2 %s, AVX-512 %s; OpenCV dispatches to %s\n", __builtin_cpu_supports( "avx2" ) ? "yes" : "no",
		__builtin_cpu_supports( "avx512f" ) ? "yes" : "no", cv::getCPUFeaturesLine().c_str() );
}

inline PhotoScenes::CPhotoScene SheetPhoto()
{
	CropTests::CSideSceneRequest request;
	request.Width = 4000;
	request.Height = 3000;
	request.Seed = 42;
	request.RollDegrees = 12;
	request.Surface = PhotoScenes::TSurface::Stone;
	request.Shadow = true;
	return CropTests::MakeSideScene( request );
}

} // namespace CropBench
