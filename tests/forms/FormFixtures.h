// Fixtures of the field-marking tests: field images drawn as pictures of
// '#' and '.', painted with rectangles or taken from rendered form fields,
// the per-pixel reference of the projection rule, and an image whose reader
// fails at a chosen row and counts the rows it holds locked.
#pragma once

#include "image/forms/FieldMarkingFinder.h"
#include "image/forms/FieldMarkingTools.h"
#include "image/forms/LineMarkingProcessor.h"
#include "tests/forms/LinePeers.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include "framework/Factory.h"

#include "pages/FormFields.h"

#include <string>
#include <vector>

namespace FormTests {

using Image::CFieldMarkingImageData;
using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;

// Rows of '#' (black) and '.'.
inline cv::Mat PictureMat( const std::vector<std::string>& rows )
{
	cv::Mat mat = cv::Mat::zeros( static_cast<int>( rows.size() ), static_cast<int>( rows.at( 0 ).size() ), CV_8UC1 );
	for( int y = 0; y < mat.rows; y++ ) {
		for( int x = 0; x < mat.cols; x++ ) {
			mat.at<uint8_t>( y, x ) = rows[static_cast<size_t>( y )][static_cast<size_t>( x )] == '#' ? 255 : 0;
		}
	}
	return mat;
}

inline Twk::CPtr<CFieldMarkingImageData> DataOf( const cv::Mat& mask )
{
	return Twk::CPtr<CFieldMarkingImageData>( new CFieldMarkingImageData( BlackWhiteImage( mask ).Ptr() ) );
}

// A white field with black rectangles (right and bottom exclusive).
inline cv::Mat PaintedMat( int width, int height, const std::vector<Twk::CRect>& rects )
{
	cv::Mat mat = cv::Mat::zeros( height, width, CV_8UC1 );
	for( const Twk::CRect& r : rects ) {
		mat( cv::Rect( r.left, r.top, r.Width(), r.Height() ) ).setTo( 255 );
	}
	return mat;
}

inline cv::Mat FieldMat( const RenderedPages::CRenderedField& field )
{
	cv::Mat mat( field.Height, field.Width, CV_8UC1 );
	for( int y = 0; y < field.Height; y++ ) {
		for( int x = 0; x < field.Width; x++ ) {
			mat.at<uint8_t>( y, x ) = field.At( x, y ) != 0 ? 255 : 0;
		}
	}
	return mat;
}

inline Twk::CRect TruthRect( const RenderedPages::CFieldLine& line )
{
	return Twk::CRect( line.Left, line.Top, line.Right, line.Bottom );
}

// The projection rule pixel by pixel: entry x counts the rows whose pixel x
// is black or whose pixel x - 1 is black (the first white after a run).
inline std::vector<int> ReferenceColumnProfile( const cv::Mat& mask, int first, int end )
{
	std::vector<int> profile( static_cast<size_t>( mask.cols ) + 2, 0 );
	for( int y = first; y < end; y++ ) {
		for( int x = 0; x < mask.cols + 2; x++ ) {
			const bool here = x < mask.cols && mask.at<uint8_t>( y, x ) != 0;
			const bool before = x >= 1 && x - 1 < mask.cols && mask.at<uint8_t>( y, x - 1 ) != 0;
			profile[static_cast<size_t>( x )] += here || before ? 1 : 0;
		}
	}
	return profile;
}

template<class Profile>
std::vector<int> ToVector( const Profile& profile )
{
	return std::vector<int>( profile.begin(), profile.end() );
}

// Seeded random black-white fields: specks and bars, some rows black from
// edge to edge and some runs touching either edge.
inline cv::Mat RandomField( int width, int height, unsigned seed )
{
	cv::Mat mask = TransformTests::RandomMask( width, height, seed, 12 );
	std::mt19937 random( seed );
	for( int y = 0; y < height; y += 1 + static_cast<int>( random() % 7 ) ) {
		switch( random() % 3 ) {
			case 0:
				mask.row( y ).setTo( 255 );
				break;
			case 1:
				mask( cv::Rect( 0, y, 1 + static_cast<int>( random() % static_cast<unsigned>( width ) ), 1 ) ).setTo( 255 );
				break;
			default: {
				const int start = static_cast<int>( random() % static_cast<unsigned>( width ) );
				mask( cv::Rect( start, y, width - start, 1 ) ).setTo( 255 );
			}
		}
	}
	return mask;
}

// The parameters of a search of the type: lines 3 pixels thick, the rest
// as given (-1: not given).
inline Image::CFieldMarkingParams CellParams( int type, int cells = -1, int pitch = -1, int dividerHeight = -1 )
{
	Image::CFieldMarkingParams params;
	params.Type = type;
	params.CellCount = cells;
	params.CellPitch = pitch;
	params.DividerHeight = dividerHeight;
	params.Thickness1 = params.Thickness2 = 3;
	return params;
}

// Candidate ranges three columns wide centred on the columns.
inline Image::CCandidateRanges RangesAt( const std::vector<int>& centres )
{
	Image::CCandidateRanges ranges;
	for( const int c : centres ) {
		ranges.Add( Image::CCandidateRange{ c - 1, c + 1, 1 } );
	}
	return ranges;
}

// The description's pieces end with one a line, in order, protected left
// and right (5); the frame's pieces come before them.
inline void ExpectTrailingPieces( const Image::CFieldMarkingDescription& description, const Twk::CArray<Image::CMarkingLine>& lines )
{
	ASSERT_GE( description.Pieces.size(), lines.size() );
	const size_t framePieces = description.Pieces.size() - lines.size();
	for( size_t i = 0; i < lines.size(); i++ ) {
		EXPECT_EQ( description.Pieces[framePieces + i].Rect, lines[i].Bounds ) << i;
		EXPECT_EQ( description.Pieces[framePieces + i].ProtectedSides, 5 ) << i;
	}
}

// "Image.LineMarkingProcessor" with the types, in order.
inline Twk::CPtr<Image::ILineMarkingProcessor> MarkingProcessor( std::initializer_list<int> types )
{
	const Twk::CPtr<Image::ILineMarkingProcessor> processor = Twk::CreateObject<Image::ILineMarkingProcessor>( u"Image.LineMarkingProcessor" );
	for( const int type : types ) {
		processor->AddMarkingType( type );
	}
	return processor;
}

// Every kind the form-field maker draws.
constexpr RenderedPages::TFieldKind AllFieldKinds[] = { RenderedPages::TFieldKind::Frame, RenderedPages::TFieldKind::Underline,
	RenderedPages::TFieldKind::Comb, RenderedPages::TFieldKind::FramedComb, RenderedPages::TFieldKind::CharBoxes,
	RenderedPages::TFieldKind::PartitionedFrame };

// A black-white image of a height and width whose reader raises the
// internal error at one row and counts the rows locked.
class CFailingImage : public Image::IImage {
public:
	CFailingImage( const cv::Mat& mask, int failingRow ) : image( BlackWhiteImage( mask ) ), failingRow( failingRow ) {}

	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return Image::ICT_BlackWhite; }
	Twk::CPtr<Image::IImageReader> GetImageReader() override { return Twk::CPtr<Image::IImageReader>( new CReader( *this ) ); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "read only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

	int Locked = 0;

private:
	class CReader : public Image::IRLEImageReader {
	public:
		explicit CReader( CFailingImage& owner ) : owner( owner ), inner( Image::GetTypedImageReader<Image::CRleStroke>( owner.image.Ptr() ) ) {}
		const Image::CRleStroke* GetLine( int y ) override
		{
			TWK_ASSERT( y != owner.failingRow );
			owner.Locked++;
			return inner->GetLine( y );
		}
		void ReleaseLine( int y ) override
		{
			owner.Locked--;
			inner->ReleaseLine( y );
		}

	private:
		CFailingImage& owner;
		Twk::CPtr<Image::IRLEImageReader> inner;
	};

	Twk::CPtr<Image::IImage> image;
	int failingRow;
};

} // namespace FormTests
