// The crop models' pieces: the scene sets' seeds apart from one another and
// from the tests', the scenes' pixels as the library images hold them, and
// the check networks' front and head as the CNN module runs them.
#include "tools/crop-models/CropCheckNetworks.h"
#include "tools/crop-models/CropModelFamilies.h"
#include "tools/crop-models/CropScenes.h"

#include "image/models/CnnRunner.h"
#include "image/model/ImagesCreator.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"

#include "tests/support/ModelInstall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

using CropModels::CCheckNetwork;
using CropModels::TSceneKind;
using CropModels::TSceneUse;

// Compares generated scenes with their requests and their library images, then checks the network
// twice: its features taken straight from an image, and its model file loaded and run through the
// image library. Both network tests draw on Uniform, whose darkness runs from 0 for white to 255
// for black. The head test rests on the front test: white gives features of exactly 0, so the free
// term alone decides the output. Outputs installs its model under a fixed name and removes it
// before returning, so calls must follow one another.
TEST( CropModelsTest, SceneSetsTakeSeedsOfTheirOwn )
{
	// The set drops repeats while total counts each request, so the two sizes agree only when no
	// seed occurs twice, within a range or between ranges.
	std::set<unsigned> seen;
	size_t total = 0;
	for( const TSceneUse use : { TSceneUse::Fitting, TSceneUse::Judging } ) {
		for( const TSceneKind kind : { TSceneKind::Photo, TSceneKind::Scan } ) {
			for( int range = 0; range < 8; range++ ) {
				const auto requests = CropModels::SceneRequests( kind, use, static_cast<int>( CropModels::RangeOfSeeds ), range );
				for( const PhotoScenes::CSceneRequest& request : requests ) {
					// The tests' scenes take seeds below a thousand.
					EXPECT_GE( request.Seed, 1000u );
					EXPECT_EQ( request.Capture == PhotoScenes::TCapture::Scan, kind == TSceneKind::Scan );
					seen.insert( request.Seed );
				}
				total += requests.size();
			}
		}
	}
	EXPECT_EQ( seen.size(), total );
	// Ranges 0 to 7 are used above, so 8 is the first number past them and must be refused even
	// for a single scene.
	EXPECT_THROW( CropModels::SceneRequests( TSceneKind::Photo, TSceneUse::Fitting, 1, 8 ), std::invalid_argument );
}

TEST( CropModelsTest, SceneImagesHoldTheScenesPixels )
{
	PhotoScenes::CSceneRequest request;
	request.Width = 160;
	request.Height = 120;
	request.Seed = 3;
	const PhotoScenes::CPhotoScene scene = PhotoScenes::MakeScene( request );
	const Twk::CPtr<Image::IImage> gray = CropModels::SceneImage( scene, true );
	const Twk::CPtr<Image::IImage> rgb = CropModels::SceneImage( scene, false );
	const auto grayReader = Image::GetTypedImageReader<Image::CGrayColor>( gray.Ptr() );
	const auto rgbReader = Image::GetRGBImageReader( rgb.Ptr() );
	// Steps of 7 give 18 rows from 0 to 119, so the first and the last row are both compared.
	for( int y = 0; y < 120; y += 7 ) {
		EXPECT_EQ( std::memcmp( grayReader->GetLine( y ), scene.Gray.ptr( y ), 160 ), 0 ) << y;
		EXPECT_EQ( std::memcmp( rgbReader->GetLine( y ), scene.Rgb.ptr( y ), 160 * 3 ), 0 ) << y;
	}
}

Twk::CPtr<Image::IImage> Uniform( int side, uint8_t darkness )
{
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( side, side, 300, Image::ICT_Gray, 4 );
	const auto writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < side; y++ ) {
		std::memset( writer->GetLineBuffer( y ), darkness, static_cast<size_t>( side ) );
		writer->ReleaseLine( y );
	}
	return image;
}

TEST( CropModelsTest, FrontSeesDarknessAndEdges )
{
	const CCheckNetwork network( 64, 8, false );
	const std::vector<float> white = network.Features( Uniform( 64, 0 ).Ptr() );
	ASSERT_EQ( white.size(), static_cast<size_t>( network.FeatureCount() ) );
	for( const float value : white ) {
		EXPECT_EQ( value, 0.f );
	}
	// Black: the darkness above 0, 0.25 and 0.5 in every cell; edges only in
	// the cells along the border, against the white padding.
	const std::vector<float> black = network.Features( Uniform( 64, 255 ).Ptr() );
	const float levels[] = { 1.f, 0.75f, 0.5f };
	// Cells run row by row with a cell's channels side by side: in a grid of 8, cell 9 is row 1,
	// column 1, and its values start at 9 * Channels.
	for( int cell = 0; cell < network.Grid() * network.Grid(); cell++ ) {
		const int row = cell / network.Grid();
		const int column = cell % network.Grid();
		const bool inner = row > 0 && column > 0 && row < network.Grid() - 1 && column < network.Grid() - 1;
		const float* channels = black.data() + cell * CCheckNetwork::Channels;
		for( int c = 0; c < CCheckNetwork::Channels; c++ ) {
			if( c < 3 ) {
				EXPECT_NEAR( channels[c], levels[c], 1e-6 ) << cell << " " << c;
			} else if( inner ) {
				EXPECT_EQ( channels[c], 0.f ) << cell << " " << c;
			}
		}
		if( !inner ) {
			// The edge channels of a border cell are summed because the test leaves open which of
			// them respond; it asks only for a positive total.
			float edges = 0;
			for( int c = 3; c < CCheckNetwork::Channels; c++ ) {
				edges += channels[c];
			}
			EXPECT_GT( edges, 0.f ) << cell;
		}
	}
}

// The first two outputs of the stored network on a white image.
std::vector<float> Outputs( const std::vector<uint8_t>& file, Twk::CString& offset )
{
	ModelInstall::InstallFiles( { { u"Check.cnnmodel", file } } );
	const Twk::CPtr<Image::Cnn::IStorage> storage = Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( u"Check.cnnmodel" );
	const Twk::CPtr<Twk::IObject> metaparams = storage->GetMetaparams();
	offset = metaparams == nullptr ? Twk::CString( "none" ) : Twk::CString( "" );
	if( metaparams != nullptr ) {
		Image::Cnn::CastToKeyValueMetaparams( metaparams.Ptr() )->GetValue( "Offset", offset );
	}
	Image::Cnn::CImageRunner runner( storage.Ptr() );
	runner.SetImageInput( Uniform( 40, 0 ).Ptr() );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( storage->GetMainSinkLayer()->GetName() );
	std::vector<float> values( static_cast<size_t>( output->GetDataSize() ) );
	output->CopyTo( values.data(), output->GetDataSize() );
	// The values are already copied out, and the next call installs its own file under the same
	// name.
	ModelInstall::Uninstall();
	return values;
}

TEST( CropModelsTest, HeadPassesTheThresholdWhereTheFitPassesOneHalf )
{
	// A network with a target size takes the 40 x 40 image at its own 64 x 64.
	const CCheckNetwork network( 64, 4, true );
	// A log-odds of 0.05 is a probability of about 0.5125, far below 0.999, so the first case
	// passes only if the model file moves the fit's one half onto the threshold. The last case
	// shows the reverse: -0.05 is about 0.4875, well above 0.013218, and must still fail.
	struct CCase {
		int PositiveClass;
		float Threshold;
		double LogOdds;
		bool Passes;
	} cases[] = {
		{ 1, 0.999f, 0.05, true },
		{ 1, 0.999f, -0.05, false },
		{ 0, 0.013218f, 0.05, true },
		{ 0, 0.013218f, -0.05, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << "class " << c.PositiveClass << ", log-odds " << c.LogOdds );
		// The front's outputs are 0 on white: only the free term counts.
		Fit::CLinearFit head;
		// Weights of 0.5 would shift the result if a feature were not 0 on white; the last element
		// is the free term.
		head.Weights.assign( static_cast<size_t>( network.FeatureCount() ) + 1, 0.5 );
		head.Weights.back() = c.LogOdds;
		Twk::CString offset;
		const std::vector<float> outputs = Outputs( network.ModelFile( head, c.PositiveClass, c.Threshold, { { "Offset", "0.05" } } ), offset );
		ASSERT_EQ( outputs.size(), 2u );
		EXPECT_NEAR( outputs[0] + outputs[1], 1.f, 1e-6 );
		EXPECT_EQ( outputs[static_cast<size_t>( c.PositiveClass )] > c.Threshold, c.Passes );
		EXPECT_EQ( offset, Twk::CString( "0.05" ) );
	}
	Twk::CString offset;
	Fit::CLinearFit head;
	head.Weights.assign( static_cast<size_t>( network.FeatureCount() ) + 1, 0.0 );
	// With no metaparams passed, the storage must return no metaparams object at all, not one that
	// lacks Offset.
	Outputs( network.ModelFile( head, 1, 0.5f ), offset );
	EXPECT_EQ( offset, Twk::CString( "none" ) );
}

} // namespace
