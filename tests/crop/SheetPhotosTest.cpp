// Sheet photos of 4000 x 3000 pixels: the estimator over the side-curve
// generator's merged lists puts the true sheet first, and the converter
// places it on the full image near the true corners; beside the quadrangle
// of OpenCV's line segments at full resolution.
#include "tests/crop/SheetPhotos.h"

#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace CropTests;
using PhotoScenes::TSurface;

// Pages turned -27 to 31 degrees on stone, plain tables and a dark cover,
// some under a shadow, gray and RGB. The best hypothesis, with and without
// the text score, has its corners within two working pixels of the true
// ones; placed on the full image its Jaccard index is at least 0.98 and 28
// of the 32 corners lie within 3 pixels: the others belong to merged side
// curves that run on past their corner and bend off the side there by 10
// to 40 pixels, more than the one scale step within which the re-fit may
// move an end.
TEST( SheetPhotosTest, FindsAndPlacesTheSheet )
{
	const double rolls[] = { -12, 18, 4, -27, 31, -5, 9, -20 };
	const TSurface surfaces[] = { TSurface::Stone, TSurface::DarkCover, TSurface::Plain };
	int placedWell = 0;
	int corners = 0;
	for( unsigned i = 0; i < 8; i++ ) {
		CSideSceneRequest request;
		request.Width = 4000;
		request.Height = 3000;
		request.Seed = 400 + i;
		request.RollDegrees = rolls[i];
		request.Surface = surfaces[i % 3];
		request.Shadow = i % 3 == 1;
		const PhotoScenes::CPhotoScene scene = MakeSideScene( request );
		const bool rgb = i % 2 == 0;
		SCOPED_TRACE( testing::Message() << "seed " << request.Seed << ", " << request.RollDegrees << " degrees, " << PhotoScenes::SurfaceName( request.Surface )
										 << ( request.Shadow ? ", shadow" : "" ) << ( rgb ? ", RGB" : ", gray" ) );
		const cv::Mat& pixels = rgb ? scene.Rgb : scene.Gray;
		const auto image = TransformTests::RasterImage( pixels );
		double scale = 0;
		const CSideLists lists = GeneratorSideLists( image.Ptr(), scale );
		for( const bool useText : { true, false } ) {
			const auto found = EstimateSheets( image.Ptr(), lists, useText );
			ASSERT_EQ( found.size(), 1u );
			EXPECT_LE( LargestCornerDistance( HypothesisCorners( *found[0] ), scene.Corners ), 2 / scale ) << ( useText ? "with" : "without" ) << " text";
			if( useText ) {
				continue;
			}
			const CQuadrangle placed = ConvertSheet( image.Ptr(), *found[0], scale );
			const double jaccard = TestSupport::QuadrangleJaccard( placed, scene.Corners );
			EXPECT_GE( jaccard, 0.98 );
			std::printf( "seed %u: placed with Jaccard %.4f, corners off by", request.Seed, jaccard );
			for( size_t c = 0; c < 4; c++ ) {
				const double distance = cv::norm( placed[c] - scene.Corners[c] );
				placedWell += distance <= 3;
				corners++;
				std::printf( " %.1f", distance );
			}
			const auto reference = LsdQuadrangle( pixels );
			if( reference ) {
				std::printf( "; LSD crossings at full resolution: Jaccard %.4f, corners within %.1f\n", TestSupport::QuadrangleJaccard( *reference, scene.Corners ),
					LargestCornerDistance( *reference, scene.Corners ) );
			} else {
				std::printf( "; no LSD quadrangle\n" );
			}
		}
	}
	std::printf( "%d of %d corners within 3 pixels\n", placedWell, corners );
	EXPECT_GE( placedWell, 28 );
}

} // namespace
