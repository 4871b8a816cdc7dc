/*
 * Answers simple questions about a scanned or photographed image: whether it is blank, whether it
 * has the size of an identity card, whether its metadata call it a photo, and how a card image
 * should be turned. Two free functions do the measuring, one on pixels and one on size and
 * resolution, and the content classifier combines them. The source classifier relies on metadata
 * alone. The card preprocessor works in two steps: the analysis it fills in first decides what its
 * processing step does.
 */
#include "siblings/analysis/DocumentAnalysers.h"

#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/transform/RotationalImageTransformer.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Image {

namespace {

constexpr double MillimetresPerInch = 25.4;
constexpr double CardSizeTolerance = 0.1;

// Compares each row with a copy of row 0, stopping at the first that differs. The copy is needed
// because a line is released before the next one is fetched.
template<class T>
bool RowsEqualFirst( IImage* image, int width, int height, bool ( *lineEqual )( const T*, const T*, int ) )
{
	const auto reader = GetTypedImageReader<T>( image );
	std::vector<T> first;
	for( int y = 0; y < height; y++ ) {
		const T* line = reader->GetLine( y );
		bool equal = true;
		if( y == 0 ) {
			first.assign( line, line + width );
		} else {
			equal = lineEqual( first.data(), line, width );
		}
		reader->ReleaseLine( y );
		if( !equal ) {
			return false;
		}
	}
	return true;
}

template<class T>
bool PixelsEqual( const T* a, const T* b, int width )
{
	return std::equal( a, a + width, b );
}

// Compares the pixels of row 0 with its first one. Together with RowsEqualFirst this proves a
// single colour for the whole image.
template<class T>
bool FirstRowOneColor( IImage* image, int width )
{
	const auto reader = GetTypedImageReader<T>( image );
	const T* line = reader->GetLine( 0 );
	const bool one = std::all_of( line, line + width, [line]( const T& pixel ) { return pixel == line[0]; } );
	reader->ReleaseLine( 0 );
	return one;
}

// Whether every line is white, or every line one black run over the width.
bool IsSingleColorRleImage( IImage* image, int width, int height )
{
	const auto reader = GetTypedImageReader<CRleStroke>( image );
	bool white = false;
	for( int y = 0; y < height; y++ ) {
		const CRleStroke* line = reader->GetLine( y );
		// A line is a list of black strokes closed by a terminator, so a terminator in first place
		// means a white line.
		const bool lineWhite = IsTerminator( line[0] );
		// For a width of 100 this takes the single stroke 0 to 100. The second element is read
		// only when the first is not the terminator.
		const bool lineBlack = !lineWhite && line[0].Start == 0 && line[0].End == width && IsTerminator( line[1] );
		reader->ReleaseLine( y );
		// Row 0 sets the colour that the others must have. If it is neither white nor black
		// throughout, the test below fails at once.
		if( y == 0 ) {
			white = lineWhite;
		}
		if( !( white ? lineWhite : lineBlack ) ) {
			return false;
		}
	}
	return true;
}

// Missing metadata, a missing entry, a value that is not an integer and zero all mean that it is
// not a photo.
bool IsPhotoByMetadata( IImage* image )
{
	const Twk::CPtr<IMetadata> metadata = image->GetImageInfo()->GetMetadata();
	if( metadata == nullptr ) {
		return false;
	}
	const Twk::CPtr<IMetadataEntry> entry = metadata->GetEntry( u"isPhoto" );
	int64_t value = 0;
	return entry != nullptr && entry->GetIntegerValue( value ) && value != 0;
}

class CImageContentClassifier : public IImageContentClassifier {
public:
	int32_t ClassifyContent( IImage* image, int32_t& detail ) override
	{
		TWK_ASSERT( image != nullptr );
		detail = 0;
		// The blank test comes before the size test, so an empty image of card size is a raw page
		// and not an identity document.
		if( IsSingleColorImage( image ) ) {
			return ICC_RawPage;
		}
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		if( HasIdentityCardSize( Twk::CSize( info->GetWidth(), info->GetHeight() ), info->GetHorizontalResolution(),
				info->GetVerticalResolution() ) ) {
			return ICC_IdentityDocument;
		}
		return 0;
	}
};

class CImageSourceClassifier : public IImageSourceClassifier {
public:
	CImageSourceClass ClassifySource( IImage* image, int32_t ) override
	{
		TWK_ASSERT( image != nullptr );
		CImageSourceClass result;
		// Decided by the metadata entry alone; neither the pixels nor the second argument are
		// looked at.
		result.SourceKind = IsPhotoByMetadata( image ) ? ISK_Camera : 1;
		return result;
	}
};

class CIdentityDocumentPreprocessor : public IIdentityDocumentPreprocessor {
public:
	void Analyse( IImage* image, bool photo, CIdentityDocumentAnalysis& analysis ) override
	{
		TWK_ASSERT( image != nullptr );
		const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
		const int width = info->GetWidth();
		const int height = info->GetHeight();
		// Starts from a fresh value, so nothing of an earlier image stays in a reused analysis.
		analysis = CIdentityDocumentAnalysis();
		analysis.Portrait = height > width;
		analysis.Photo = photo;
		// The resolution follows from assuming that the card fills the image: pixels of the longer
		// side divided by the card's long side in inches, and the same for the shorter. The
		// image's own resolution is not used.
		analysis.FirstResolution = std::max( width, height ) / ( IdentityCardLongSideMm / MillimetresPerInch );
		analysis.SecondResolution = std::min( width, height ) / ( IdentityCardShortSideMm / MillimetresPerInch );
	}

	Twk::CPtr<IImage> Process( IImage* image, const CIdentityDocumentAnalysis& analysis, ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( image != nullptr );
		// An image that is not portrait, a square one included, is returned as the same object,
		// and the chain is left untouched.
		if( !analysis.Portrait ) {
			return Twk::CPtr<IImage>( image );
		}
		return Rotation( image, Twk::rational( 90 ), WhiteBlankImageColor, chain );
	}
};

} // namespace

bool IsSingleColorImage( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			return IsSingleColorRleImage( image, width, height );
		case ICT_Gray:
			// Row 0 is tested first because it is cheap and rules out most images with content
			// before the other rows are read.
			return FirstRowOneColor<CGrayColor>( image, width ) && RowsEqualFirst<CGrayColor>( image, width, height, PixelsEqual );
		case ICT_Color:
			return FirstRowOneColor<CRGBColor>( image, width ) && RowsEqualFirst<CRGBColor>( image, width, height, PixelsEqual );
	}
	// Colour types not handled above count as not being of a single colour.
	return false;
}

bool HasIdentityCardSize( const Twk::CSize& size, int xResolution, int yResolution )
{
	// Without a positive resolution the size in millimetres is unknown, and zero would be a
	// divisor below.
	if( xResolution <= 0 || yResolution <= 0 ) {
		return false;
	}
	// Pixels become millimetres by way of inches: 600 pixels at 300 per inch are 50.8 mm.
	const double widthMm = size.cx * MillimetresPerInch / xResolution;
	const double heightMm = size.cy * MillimetresPerInch / yResolution;
	const auto near = []( double value, double target ) { return std::fabs( value - target ) <= CardSizeTolerance * target; };
	// Both sides must be within a tenth of their target, with the card lying or standing.
	return ( near( widthMm, IdentityCardLongSideMm ) && near( heightMm, IdentityCardShortSideMm ) )
		|| ( near( widthMm, IdentityCardShortSideMm ) && near( heightMm, IdentityCardLongSideMm ) );
}

// The classes are in an unnamed namespace, so other code gets at them by these names and through
// their interfaces.
TWK_REGISTER_CLASS( CImageContentClassifier, u"Image.Analysis.ImageContentClassifier" );
TWK_REGISTER_CLASS( CImageSourceClassifier, u"Image.Analysis.ImageSourceClassifier" );
TWK_REGISTER_CLASS( CIdentityDocumentPreprocessor, u"Image.Analysis.IdentityDocumentPreprocessor" );

} // namespace Image
