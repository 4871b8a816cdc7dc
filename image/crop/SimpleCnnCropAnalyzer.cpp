/*
 * Reduces the search for a document's rectangle to two searches along one axis. The page is
 * squeezed to a square gray copy, whose gradient and inverse are summed along columns and rows.
 * The network then runs once on the column sums for left and right, and once on the row sums for
 * top and bottom. The functions keep no state of their own between calls; they depend on 512 sums
 * per axis and on the chain that maps the result back to the page.
 */
#include "image/crop/SimpleCnnCropAnalyzer.h"
#include "image/crop/CropHypothesis.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Dnn.h"

#include <algorithm>
#include <cmath>

namespace Image {

const Twk::CUnicodeString SimpleCnnCropModelName( u"Image.CnnCrop.SimpleID.cnnmodel" );

namespace {

constexpr int WorkingResolution = 300;
constexpr float ExtentThreshold = 0.5f;
constexpr float MaximumGuard = 1e-6f;

} // namespace

Twk::CPtr<ICropHypothesis> AnalyzeCropWithSimpleCnn( IImage* image )
{
	const CImageAndConverter prepared = PrepareImageForSimpleCnnCrop( image );
	const Twk::CPtr<IImage> gradient = CalculateGradientMagnitude( prepared.Image.Ptr() );
	const Twk::CPtr<IImageInfo> info = gradient->GetImageInfo();
	const Twk::CRect whole( 0, 0, info->GetWidth(), info->GetHeight() );
	const Twk::CPtr<IImage> inverted = InvertImage( prepared.Image.Ptr(), nullptr, nullptr );
	const CProjectionProfiles invertedProfiles = CalculateProjectionProfiles( inverted.Ptr(), whole );
	const CProjectionProfiles gradientProfiles = CalculateProjectionProfiles( gradient.Ptr(), whole );
	// Column sums vary with x and give left and right; row sums vary with y and give top and
	// bottom. The argument order decides the network channel.
	const CDocumentExtent horizontal = FindDocumentExtentWithSimpleCnn( gradientProfiles.ColumnSums, invertedProfiles.ColumnSums );
	const CDocumentExtent vertical = FindDocumentExtentWithSimpleCnn( gradientProfiles.RowSums, invertedProfiles.RowSums );
	// One pixel of margin a side, not clipped to the working image.
	Twk::CRect rect( horizontal.first - 1, vertical.first - 1, horizontal.second + 1, vertical.second + 1 );
	// The stretch scales each axis on its own: on a 1024 x 2048 page the working rectangle (99,
	// 49, 401, 451) maps to about (198, 196, 802, 1804). With an empty chain the working
	// coordinates are used as they are.
	if( prepared.Converter->GetCount() > 0 ) {
		rect = prepared.Converter->BackwardRect( rect );
	}
	const Twk::CPtr<ICropHypothesis> hypothesis = CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	hypothesis->SetCorner( 0, Twk::CPoint( rect.left, rect.top ) );
	hypothesis->SetCorner( 2, Twk::CPoint( rect.right, rect.bottom ) );
	hypothesis->SetCorner( 1, Twk::CPoint( rect.right, rect.top ) );
	hypothesis->SetCorner( 3, Twk::CPoint( rect.left, rect.bottom ) );
	return hypothesis;
}

CImageAndConverter PrepareImageForSimpleCnnCrop( IImage* image )
{
	// The gray conversion moves no pixel: it needs no step in the chain.
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The stretch gets the chain to record its step, which BackwardRect later undoes. The target
	// is square whatever the page's proportions, because the network takes 512 positions on either
	// axis.
	const Twk::CPtr<IImage> working = StretchImageToSize( gray.Ptr(), Twk::CSize( SimpleCnnCropPositions, SimpleCnnCropPositions ),
		WorkingResolution, WorkingResolution, 0, chain.Ptr() );
	return CImageAndConverter( working, chain );
}

CProjectionProfiles CalculateProjectionProfiles( IImage* grayImage, const Twk::CRect& rect )
{
	TWK_ASSERT( grayImage != nullptr );
	const auto reader = GetTypedImageReader<CGrayColor>( grayImage );
	const Twk::CPtr<IImageInfo> info = grayImage->GetImageInfo();
	// The arrays span the whole image even for a smaller rectangle, so indices stay image
	// coordinates and positions outside the rectangle hold 0.
	CProjectionProfiles profiles;
	profiles.ColumnSums.assign( static_cast<size_t>( info->GetWidth() ), 0.f );
	profiles.RowSums.assign( static_cast<size_t>( info->GetHeight() ), 0.f );
	TWK_ASSERT( rect.left >= 0 && rect.top >= 0 && rect.right <= info->GetWidth() && rect.bottom <= info->GetHeight() );
	for( int y = rect.top; y < rect.bottom; y++ ) {
		const CGrayColor* line = reader->GetLine( y );
		for( int x = rect.left; x < rect.right; x++ ) {
			// A float holds whole numbers exactly up to 2^24; a full working line sums to at most
			// 512 * 255 = 130560.
			const float value = static_cast<float>( line[x] );
			profiles.ColumnSums[static_cast<size_t>( x )] += value;
			profiles.RowSums[static_cast<size_t>( y )] += value;
		}
		reader->ReleaseLine( y );
	}
	return profiles;
}

CDocumentExtent FindDocumentExtentWithSimpleCnn( const Twk::CArray<float>& gradient, const Twk::CArray<float>& inverted )
{
	const Twk::CPtr<Cnn::IStorage> storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( SimpleCnnCropModelName );
	if( storage == nullptr ) {
		TWK_INTERNAL_ERROR( "the simple CNN crop has no model" );
	}
	TWK_ASSERT( gradient.size() == SimpleCnnCropPositions && inverted.size() == SimpleCnnCropPositions );
	const Twk::CArray<float> input =
		BuildSimpleCnnCropInput( gradient, inverted, CalculateLogProfile( gradient ), CalculateLogProfile( inverted ) );
	Cnn::CRunner runner( storage.Ptr() );
	Orlix::CSourceLayer* source = storage->GetMainSourceLayer();
	Orlix::CSinkLayer* sink = storage->GetMainSinkLayer();
	if( source == nullptr || sink == nullptr ) {
		TWK_INTERNAL_ERROR( "the simple CNN crop's model has no source or sink layer" );
	}
	// The 4 channels are the last dimension and vary fastest, matching the interleaving in
	// BuildSimpleCnnCropInput; change the two together.
	runner.SetInput( source->GetName(), { input }, Cnn::CInputDims{ 1, SimpleCnnCropPositions, 1, SimpleCnnCropChannels } );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( sink->GetName() );
	if( output == nullptr ) {
		TWK_INTERNAL_ERROR( "the simple CNN crop's network gave no output" );
	}
	return DecodeDocumentExtent( *output );
}

Twk::CArray<float> CalculateLogProfile( const Twk::CArray<float>& profile )
{
	Twk::CArray<float> result( profile.size() );
	// Adding 10 keeps the logarithm finite for a zero sum: 0 gives 1, 90 gives 2 and the largest
	// working sum, 130560, about 5.12.
	std::transform( profile.begin(), profile.end(), result.begin(), []( float v ) { return std::log10( v + 10.f ); } );
	return result;
}

Twk::CArray<float> BuildSimpleCnnCropInput( const Twk::CArray<float>& gradient, const Twk::CArray<float>& inverted,
	const Twk::CArray<float>& logGradient, const Twk::CArray<float>& logInverted )
{
	Twk::CArray<float> input( static_cast<size_t>( SimpleCnnCropPositions * SimpleCnnCropChannels ), 0.f );
	const Twk::CArray<float>* channels[SimpleCnnCropChannels] = { &gradient, &inverted, &logGradient, &logInverted };
	for( int c = 0; c < SimpleCnnCropChannels; c++ ) {
		const Twk::CArray<float>& profile = *channels[c];
		if( profile.empty() ) {
			TWK_INTERNAL_ERROR( "a profile of the simple CNN crop is empty" );
		}
		TWK_ASSERT( profile.size() >= SimpleCnnCropPositions );
		// The guard avoids 0 / 0 for a blank profile, which becomes all zeros. Beside sums in the
		// thousands it is lost in float rounding, so the peak becomes exactly 1.
		const float divisor = *std::max_element( profile.begin(), profile.end() ) + MaximumGuard;
		for( int i = 0; i < SimpleCnnCropPositions; i++ ) {
			// Position 10 of the third channel, the gradient's logarithm, lands at 4 * 10 + 2 =
			// 42.
			input[static_cast<size_t>( SimpleCnnCropChannels * i + c )] = profile[static_cast<size_t>( i )] / divisor;
		}
	}
	return input;
}

CDocumentExtent DecodeDocumentExtent( const Orlix::CDnnBlob& blob )
{
	// The result is made of output indices, so they are working pixels only if the model's output
	// is as wide as its 512-position input.
	const int count = blob.GetDesc().Width();
	Twk::CArray<float> values( static_cast<size_t>( count ) );
	blob.CopyTo( values.data(), count );
	const auto above = []( float v ) { return v > ExtentThreshold; };
	const auto first = std::find_if( values.begin(), values.end(), above );
	const auto last = std::find_if( values.rbegin(), values.rend(), above );
	const int firstIndex = first == values.end() ? 0 : static_cast<int>( first - values.begin() );
	// A reverse iterator's distance to rend() is its index plus 1, hence the - 1. Hits at 40 and
	// 470 give (40, 470), whatever lies between them.
	const int lastIndex = last == values.rend() ? 0 : static_cast<int>( values.rend() - last ) - 1;
	// No hit leaves 0 and 0, and a single hit gives two equal indices; both cases become the whole
	// axis, (0, 512) for 512 outputs.
	if( firstIndex == lastIndex ) {
		return CDocumentExtent( 0, count );
	}
	return CDocumentExtent( firstIndex, lastIndex );
}

} // namespace Image
