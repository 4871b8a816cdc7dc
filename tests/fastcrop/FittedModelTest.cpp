// The fitted "FastCrop.imodel" of the shared packages (fitted by the crop
// models' program on scenes of its own seeds) on clean photo scenes of
// the tests' seeds (turned no further off a quarter turn than the fitting
// scenes): a page and a card, in RGB and gray.
#include "image/crop/CropHypothesis.h"
#include "image/fastcrop/FastCropInterfaces.h"
#include "image/module/Module.h"

#include "tests/fastcrop/FastCropFixtures.h"
#include "tests/support/ModelInstall.h"
#include "tests/support/TruthFrameJaccard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST( FittedModelTest, FindsTheDocumentsOfCleanScenes )
{
	ModelInstall::Uninstall();
	const auto crop = Image::CreateObject<Image::IFastCrop>( u"Image.FastCrop" );
	// Receipts are left out: the model finds clean ones unreliably (the
	// benchmark's figures).
	const std::pair<PhotoScenes::TDocument, unsigned> scenes[] = { { PhotoScenes::TDocument::Page, 1 }, { PhotoScenes::TDocument::IdCard, 3 } };
	for( const auto& [document, seed] : scenes ) {
		// Turned no further off a quarter turn than the fitting scenes.
		PhotoScenes::CSceneSetup setup =
			PhotoScenes::WithFastCropRoll( PhotoScenes::DrawSetup( PhotoScenes::CSceneRequest{ document, PhotoScenes::TCapture::Photo, 1152, 864, seed } ) );
		setup.Camera.FrameShare = std::max( setup.Camera.FrameShare, 0.3 );
		const PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( PhotoScenes::WithoutDegradations( setup ) );
		for( const bool gray : { false, true } ) {
			SCOPED_TRACE( testing::Message() << scene.Setup.Request.Name() << ( gray ? " gray" : " RGB" ) );
			const auto result = crop->Crop( TransformTests::RasterImage( gray ? scene.Gray : scene.Rgb ).Ptr(), nullptr );
			std::array<cv::Point2d, 4> found;
			for( int k = 0; k < 4; k++ ) {
				found[static_cast<size_t>( k )] = cv::Point2d( result->GetCorner( k ).x, result->GetCorner( k ).y );
			}
			EXPECT_GT( TestSupport::TruthFrameJaccard( found, scene.DocumentCorners, setup.DocumentWidthMm, setup.DocumentHeightMm ), 0.9 );
			EXPECT_GT( result->GetConfidence(), 0.0 );
		}
	}
}

} // namespace
