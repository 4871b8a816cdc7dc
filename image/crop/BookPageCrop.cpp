// The book page crop: the working picture and its weighted row and column sums.
#include "image/crop/BookPageCrop.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Image {

// Registers the class under this name, the one its interface comment gives, so that the object
// factory can make it.
TWK_REGISTER_CLASS( CBookPageCrop, u"Image.BookCrop" );

namespace {

// The gray morphology's operation and element shape.
constexpr int MorphologyOperation = 1;
constexpr int MorphologyShape = 0;
constexpr int WorkingResolution = 50;
constexpr int InterpolatingStretch = 0;
constexpr double SmoothingSigma = 5.0;

// The first index of the greatest value in [begin, end).
int FirstMaximum( const std::vector<int64_t>& values, int begin, int end )
{
	// The distance is taken from the start of the vector, not from begin, so the lower half's
	// answer is already a row of the whole picture.
	return static_cast<int>( std::max_element( values.begin() + begin, values.begin() + end ) - values.begin() );
}

} // namespace

int CBookPageCrop::MorphologySide( const Twk::CSize& size )
{
	// The side grows with the longer image side: 3000 x 2000 gives 2 * 3000 / 500 = 12. The
	// division truncates, so a 200 x 100 image would give 0; the lower bound makes it 1.
	return std::max( 1, ( 2 * std::max( size.cx, size.cy ) ) / WorkingSide );
}

Twk::CRect CBookPageCrop::FindPageRect( IImage* image, bool leftPage )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "the book page crop needs an image" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	// The chain starts at the image's size and goes through the morphology, the stretch and the
	// smoothing, so that it can map the found rectangle back at the end. The gray conversion and
	// the inversion get none, as they change values and not positions.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateCompoundCoordinatesConverter( size );

	const Twk::CPtr<IImage> gray = ConvertColorityToGray( image, nullptr );
	const Twk::CPtr<IGrayMorphologyParams> morphology = Twk::CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	morphology->SetSide( MorphologySide( size ) );
	morphology->SetOperation( MorphologyOperation );
	morphology->SetShape( MorphologyShape );
	const Twk::CPtr<IImage> closed =
		ApplyAlgorithm( gray.Ptr(), CreateAlgorithm( u"Image.GrayMorphologyTransformer", morphology.Ptr() ).Ptr(), chain.Ptr() );
	const Twk::CPtr<IImage> small = StretchImageToSize( closed.Ptr(), Twk::CSize( WorkingSide, WorkingSide ), WorkingResolution,
		WorkingResolution, InterpolatingStretch, chain.Ptr() );
	// After this step low gray values are high, so the sums in FindWorkingRect peak on what was
	// dark in the gray image.
	const Twk::CPtr<IImage> inverted = InvertImage( small.Ptr(), nullptr, nullptr );
	const Twk::CPtr<IImage> working = GaussSmoothing( inverted.Ptr(), SmoothingSigma, chain.Ptr() );

	return chain->BackwardRect( FindWorkingRect( working.Ptr(), leftPage ) );
}

Twk::CRect CBookPageCrop::FindWorkingRect( IImage* working, bool leftPage )
{
	const Twk::CPtr<IImageInfo> info = working->GetImageInfo();
	// The loops below read 500 values from each of 500 lines with no other bound, so the size and
	// the type are checked first.
	if( info->GetWidth() != WorkingSide || info->GetHeight() != WorkingSide || working->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the book page crop's working picture is not 500 x 500 gray" );
	}
	std::vector<int64_t> rows( WorkingSide, 0 );
	std::vector<int64_t> columns( WorkingSide, 0 );
	const Twk::CPtr<IImageReader> reader = working->GetImageReader();
	IGrayImageReader* grayReader = Twk::CheckedCast<IGrayImageReader>( reader.Ptr() );
	for( int y = 0; y < WorkingSide; y++ ) {
		const uint8_t* line = grayReader->GetLine( y );
		for( int x = 0; x < WorkingSide; x++ ) {
			rows[static_cast<size_t>( y )] += line[x];
			columns[static_cast<size_t>( x )] += line[x];
		}
		// The line's pointer is used only between GetLine and this call.
		reader->ReleaseLine( y );
	}
	const int middle = WorkingSide / 2;
	for( int y = 0; y < WorkingSide; y++ ) {
		// The weight is 500 at row 0, 0 at row 250 and 498 at row 499, so outer rows win over
		// stronger ones near the middle: a sum of 1000 at row 50 gives 400000, a sum of 1900 at
		// row 150 only 380000.
		rows[static_cast<size_t>( y )] *= 2 * std::abs( y - middle );
	}
	for( int x = 0; x < WorkingSide; x++ ) {
		// The weight falls towards the spine: for a left page from 500 at column 0 to 1 at column
		// 499, for a right page from 499 at column 499 to 0 at column 0.
		columns[static_cast<size_t>( x )] *= leftPage ? WorkingSide - x : x;
	}
	// The halves are searched apart, so the top row is always above the bottom one. The margin
	// moves both outwards: rows 20 and 470 give 15 and 475.
	const int top = FirstMaximum( rows, 0, middle ) - EdgeMargin;
	const int bottom = FirstMaximum( rows, middle, WorkingSide ) + EdgeMargin;
	const int outer = FirstMaximum( columns, 0, WorkingSide );
	return leftPage ? Twk::CRect( outer - EdgeMargin, top, WorkingSide, bottom ) : Twk::CRect( 0, top, outer + EdgeMargin, bottom );
}

} // namespace Image
