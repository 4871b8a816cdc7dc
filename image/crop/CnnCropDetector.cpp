/*
 * Locates a document's four corners in the scaled image, with one heat map for each.
 * CutCornerImages cuts four equal pieces, mirrored so that each shows its corner at the top left,
 * and keeps with each piece the converter chain that leads back. The pieces go through the network
 * as one batch, and each map's peak becomes a point in heat-map cells. DetectCorners then turns
 * cells into piece pixels and runs the piece's own chain backwards. Index i means the same corner
 * in the pieces, the batch, the maps and the points.
 */
#include "image/crop/CnnCropDetector.h"
#include "image/crop/CnnCropClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/module/Module.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Dnn.h"

#include <algorithm>
#include <cfloat>

namespace Image::CnnCrop {

namespace {

constexpr int CornerCount = 4;
// The peak's window reaches this many cells to each side.
constexpr int PeakRadius = 3;

// The sizes from the model's metaparameters: the image size that the corner size refers to, and
// the number of piece pixels per heat-map cell.
struct CDetectorSizes {
	Twk::CSize ImageSize;
	Twk::CSize CornerSize;
	int Scale = 1;
};

CDetectorSizes ReadDetectorSizes( const Cnn::IKeyValueMetaparams& metaparams )
{
	CDetectorSizes sizes;
	sizes.ImageSize = GetSizeMetaparam( metaparams, "DetectorImageSize" );
	sizes.CornerSize = GetSizeMetaparam( metaparams, "DetectorCornerSize" );
	sizes.Scale = GetIntegerMetaparam( metaparams, "DetectorScale" );
	CheckPositive( sizes.ImageSize, "DetectorImageSize" );
	CheckPositive( sizes.CornerSize, "DetectorCornerSize" );
	// The single number is passed as a square size to reuse the check. All three values must be
	// positive, since CornerSide divides by the image size and by the scale.
	CheckPositive( Twk::CSize( sizes.Scale, sizes.Scale ), "DetectorScale" );
	return sizes;
}

// side * corner / reference less its remainder by scale, in 64 bits.
int CornerSide( int side, int corner, int reference, int scale )
{
	// The corner size is carried over in proportion to the real side, then cut down to a whole
	// number of heat-map cells: side 1000, corner 100, reference 512 and scale 16 give 100000 /
	// 512 = 195, less the remainder 3, so 192.
	const int64_t length = static_cast<int64_t>( side ) * corner / reference;
	const int64_t multiple = length - length % scale;
	// A length shorter than one cell is cut down to 0, and a corner size larger than the reference
	// can exceed the side; both are refused here, before anything is cut.
	if( multiple <= 0 || multiple > side ) {
		TWK_INTERNAL_ERROR( "the model's metaparameter \"DetectorCornerSize\" gives no corner crop inside the image" );
	}
	return static_cast<int>( multiple );
}

} // namespace

Twk::CSize GetCornerCropSize( const Twk::CSize& scaledSize, const Cnn::IKeyValueMetaparams& metaparams )
{
	const CDetectorSizes sizes = ReadDetectorSizes( metaparams );
	// Width and height are computed apart, because the scaled image keeps its own aspect ratio and
	// only roughly matches the detector's area.
	return Twk::CSize( CornerSide( scaledSize.cx, sizes.CornerSize.cx, sizes.ImageSize.cx, sizes.Scale ),
		CornerSide( scaledSize.cy, sizes.CornerSize.cy, sizes.ImageSize.cy, sizes.Scale ) );
}

CCornerPoints DetectCorners( Cnn::IStorage* detector, IImage* scaledImage )
{
	TWK_ASSERT( detector != nullptr && scaledImage != nullptr );
	const Twk::CPtr<Cnn::IKeyValueMetaparams> metaparams = Cnn::CastToKeyValueMetaparams( detector->GetMetaparams().Ptr() );
	const Twk::CPtr<IImageInfo> info = scaledImage->GetImageInfo();
	const Twk::CSize cornerSize = GetCornerCropSize( Twk::CSize( info->GetWidth(), info->GetHeight() ), *metaparams );
	const CCornerImages corners = CutCornerImages( scaledImage, cornerSize );
	const Twk::CPtr<Orlix::CDnnBlob> maps = RunDetectorNetwork( detector, corners );
	CCornerPoints points = DecodeCornerHeatMaps( maps.Ptr() );
	// Heat-map cells to crop pixels, then crop pixels to the scaled image.
	const Orlix::CBlobDesc& desc = maps->GetDesc();
	const int scale = GetIntegerMetaparam( *metaparams, "DetectorScale" );
	// Maps the grid of cells to the piece's pixels: a 24 x 24 map at scale 8 covers 192 x 192
	// pixels.
	const Twk::CPtr<ICoordinatesConverter> cellsToPixels = CreateScaleCoordinatesConverter(
		Twk::CSize( desc.Width(), desc.Height() ), Twk::CSize( desc.Width() * scale, desc.Height() * scale ) );
	for( int i = 0; i < CornerCount; i++ ) {
		Drennix::Geometry::CFPoint& point = points[static_cast<size_t>( i )];
		// The inner call goes forward from cells to piece pixels. The outer one goes backward
		// through the cut and the mirrorings of this corner, so the order of the two cannot be
		// swapped.
		point = corners[static_cast<size_t>( i )].Converter->BackwardPosition( cellsToPixels->ForwardPosition( point ) );
	}
	return points;
}

CCornerImages CutCornerImages( IImage* scaledImage, const Twk::CSize& cornerSize )
{
	TWK_ASSERT( scaledImage != nullptr );
	const Twk::CPtr<IImageInfo> info = scaledImage->GetImageInfo();
	// The chain starts as an identity of the scaled image's size, so that even the first piece,
	// which is not mirrored, has a converter to go back through.
	CImageAndConverter working( scaledImage,
		CloneConverterChain( CreateIdentityCoordinatesConverter( Twk::CSize( info->GetWidth(), info->GetHeight() ) ).Ptr() ) );
	const Twk::CRect rect( 0, 0, cornerSize.cx, cornerSize.cy );
	CCornerImages corners;
	// The same top-left rectangle is cut four times while the picture is mirrored in between. The
	// mirrorings add up, which is why the pieces are filled in the order 0, 3, 2, 1: each step
	// needs one mirroring from the state before.
	corners[0] = CutWithConverter( working, rect );
	// Top to bottom: the bottom-left corner comes to the top-left.
	MirrorWithConverter( working, 1 );
	corners[3] = CutWithConverter( working, rect );
	// Left to right: the bottom-right corner.
	MirrorWithConverter( working, 0 );
	corners[2] = CutWithConverter( working, rect );
	// Top to bottom again: the top-right corner.
	MirrorWithConverter( working, 1 );
	corners[1] = CutWithConverter( working, rect );
	return corners;
}

CImageAndConverter CutWithConverter( const CImageAndConverter& source, const Twk::CRect& rect )
{
	// The cut is recorded in a new chain and not in the source's, because the source is mirrored
	// and cut again afterwards and must not carry this cut along.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CloneConverterChain( source.Converter.Ptr() );
	const Twk::CPtr<IImage> cut = CutRect( source.Image.Ptr(), rect, chain.Ptr() );
	return CImageAndConverter( cut, chain );
}

void MirrorWithConverter( CImageAndConverter& pair, int mode )
{
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CloneConverterChain( pair.Converter.Ptr() );
	const Twk::CPtr<IImage> mirrored = MirrorImage( pair.Image.Ptr(), mode, chain.Ptr() );
	// The pair is replaced as a whole, so the picture and the chain that describes it always
	// change together.
	pair = CImageAndConverter( mirrored, chain );
}

Twk::CPtr<ICompoundCoordinatesConverter> CloneConverterChain( ICoordinatesConverter* converter )
{
	TWK_ASSERT( converter != nullptr );
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateObject<ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	// The given converter becomes the first link, and later steps are appended behind it. The
	// caller's chain gets no new links from them.
	chain->Append( converter );
	return chain;
}

Twk::CPtr<Orlix::CDnnBlob> RunDetectorNetwork( Cnn::IStorage* detector, const CCornerImages& corners )
{
	if( detector == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner detector has no model" );
	}
	Twk::CArray<Twk::CPtr<IImage>> images;
	// The order of the pieces is the order in the batch, by which the heat maps are matched to the
	// corners again.
	for( const CImageAndConverter& corner : corners ) {
		images.push_back( corner.Image );
	}
	Orlix::CSourceLayer* source = detector->GetMainSourceLayer();
	Orlix::CSinkLayer* sink = detector->GetMainSinkLayer();
	if( source == nullptr || sink == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner detector's model has no source or sink layer" );
	}
	Cnn::CImageRunner runner( detector );
	runner.SetImagesInput( images, source->GetName() );
	runner.Run( false );
	// A missing output is not tested here; DecodeCornerHeatMaps refuses a null blob, so it has to
	// see the result before anything else uses it.
	return runner.GetOutput( sink->GetName() );
}

CCornerPoints DecodeCornerHeatMaps( const Orlix::CDnnBlob* blob )
{
	if( blob == nullptr ) {
		TWK_INTERNAL_ERROR( "the corner detector gave no heat maps" );
	}
	const Orlix::CBlobDesc& desc = blob->GetDesc();
	// One map per corner piece is required, as the loop below reads batch items 0 to 3.
	if( desc.DimSize( Orlix::BD_Batch ) != CornerCount ) {
		TWK_INTERNAL_ERROR( "the corner detector gave other than four heat maps" );
	}
	const int width = desc.Width();
	const int height = desc.Height();
	// The buffer takes a whole batch item, which may be larger than one map; the first width *
	// height values are used as the map. One buffer serves the four items in turn.
	Twk::CArray<float> object( static_cast<size_t>( blob->GetObjectSize() ) );
	CCornerPoints points;
	for( int i = 0; i < CornerCount; i++ ) {
		blob->GetObjectData( i, object.data() );
		const Twk::CArray<float> map( object.begin(), object.begin() + static_cast<ptrdiff_t>( width ) * height );
		points[static_cast<size_t>( i )] = FindHeatMapPeak( map, width, height );
	}
	return points;
}

Drennix::Geometry::CFPoint FindHeatMapPeak( const Twk::CArray<float>& values, int width, int height )
{
	TWK_ASSERT( width >= 0 && height >= 0 && values.size() >= static_cast<size_t>( width ) * static_cast<size_t>( height ) );
	const auto at = [&]( int x, int y ) { return values[static_cast<size_t>( y ) * static_cast<size_t>( width ) + static_cast<size_t>( x )]; };
	// Starting from 0 with a strict comparison means that just positive values count and that the
	// first of equal ones in row order wins. A map with no positive value leaves the peak at cell
	// (0, 0).
	float best = 0.f;
	int peakX = 0;
	int peakY = 0;
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			if( at( x, y ) > best ) {
				best = at( x, y );
				peakX = x;
				peakY = y;
			}
		}
	}
	float sum = 0.f;
	float sumX = 0.f;
	float sumY = 0.f;
	// The window is at most 7 x 7 cells and is cut off at the map's border: a peak at x = 1 in a
	// map 20 wide takes columns 0 to 4.
	for( int y = std::max( 0, peakY - PeakRadius ); y <= std::min( height - 1, peakY + PeakRadius ); y++ ) {
		for( int x = std::max( 0, peakX - PeakRadius ); x <= std::min( width - 1, peakX + PeakRadius ); x++ ) {
			const float v = at( x, y );
			sum += v;
			sumX += static_cast<float>( x ) * v;
			sumY += static_cast<float>( y ) * v;
		}
	}
	// The result is the mean position weighted by the values, which is finer than a cell: values 1
	// and 3 at columns 4 and 5 give ( 4 + 15 ) / 4 = 4.75. The lower bound keeps the divisor above
	// zero when the window sums to zero or less.
	const float divisor = std::max( sum, FLT_EPSILON );
	// Negative values in the window can throw the centroid far off the map:
	// it is held inside.
	const double x = static_cast<double>( sumX ) / divisor;
	const double y = static_cast<double>( sumY ) / divisor;
	// An empty map has to leave before the clamps, whose upper limit would be -1 and so below the
	// lower one, which std::clamp does not allow.
	if( width == 0 || height == 0 ) {
		return Drennix::Geometry::CFPoint( 0, 0 );
	}
	return Drennix::Geometry::CFPoint( std::clamp( x, 0.0, static_cast<double>( width - 1 ) ), std::clamp( y, 0.0, static_cast<double>( height - 1 ) ) );
}

} // namespace Image::CnnCrop
