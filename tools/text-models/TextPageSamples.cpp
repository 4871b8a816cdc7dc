/*
 * Turns rendered pages, whose text lines are known, into labelled feature samples for the two
 * models. Letters lying on a line give direction samples at two text angles a right angle apart;
 * the finder's line candidates give line samples, labelled by whether they sit on a rendered line;
 * drawn shapes add further samples labelled 0. The finder works at its own scale, so its
 * coordinates are multiplied by a working scale before they are compared with the page's boxes.
 * Finders and mergers must have run their steps before their images, angles or features are read.
 */
#include "tools/text-models/TextPageSamples.h"

#include "tools/fit/Dataset.h"
#include "tools/fit/LinearFits.h"

#include "image/binarization/BinarizationRows.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/text/ConnectedAreaClassifiers.h"
#include "image/text/ConnectedAreaMerger.h"
#include "image/text/TextSizeFinder.h"
#include "image/transform/CoordinatesConverter.h"

#include "platform/ml/Model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace TextModels {

namespace {

// Largest side of a letter kept, and the smallest.
constexpr int MaxLetterSide = 160;
constexpr int MinLetterSide = 3;

// The longer side decides: an area of 1 by 3 stays, while 2 by 2 and 161 by 20 go. The result is
// cleared first, so the two arrays must be different objects.
void KeepLetters( const Twk::CArray<Image::CLetterArea>& areas, Twk::CArray<Image::CLetterArea>& kept )
{
	kept.clear();
	for( const Image::CLetterArea& area : areas ) {
		const int side = std::max( area.Width(), area.Height() );
		if( side >= MinLetterSide && side <= MaxLetterSide ) {
			kept.push_back( area );
		}
	}
}

// Writes the mask row by row as runs. Each row is filled, committed with the result of MaskToRuns
// and then released, in that order.
Twk::CPtr<Image::IImage> MaskImage( const cv::Mat& mask, int dpi )
{
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( mask.cols, mask.rows, dpi, Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( int y = 0; y < mask.rows; y++ ) {
		writer->CommitLine( y, Image::MaskToRuns( mask.ptr( y ), mask.cols, writer->GetLineBuffer( y ) ) );
		writer->ReleaseLine( y );
	}
	return image;
}

std::vector<cv::Point2f> Corners( const RenderedPages::CTextBox& box )
{
	std::vector<cv::Point2f> corners;
	for( const RenderedPages::CPointF& c : box.Corners ) {
		corners.emplace_back( static_cast<float>( c.X ), static_cast<float>( c.Y ) );
	}
	return corners;
}

// The rendered line whose box holds the point, or -1.
int LineAt( const RenderedPages::CRenderedPage& page, double x, double y )
{
	// The upright bounds are a cheap first test; the polygon test then rules out the corners that
	// a slanted line leaves empty. Right and bottom bounds are exclusive, a point on the polygon's
	// edge counts as inside, and where boxes overlap the first line wins.
	for( size_t l = 0; l < page.Lines.size(); l++ ) {
		const RenderedPages::CTextBox& box = page.Lines[l].Box;
		if( x < box.Left || x >= box.Right || y < box.Top || y >= box.Bottom ) {
			continue;
		}
		if( cv::pointPolygonTest( Corners( box ), cv::Point2f( static_cast<float>( x ), static_cast<float>( y ) ), false ) >= 0 ) {
			return static_cast<int>( l );
		}
	}
	return -1;
}

// Measured along the box's own side from corner 0 to corner 3, so a slant does not inflate it:
// corners 9 pixels apart across and 40 down give 41. It relies on that order of the corners.
double LineHeight( const RenderedPages::CTextBox& box )
{
	return std::hypot( box.Corners[3].X - box.Corners[0].X, box.Corners[3].Y - box.Corners[0].Y );
}

// The angle between two directions, 0 to 90 degrees.
double DirectionsApart( double a, double b )
{
	// Opposite directions are the same line, hence the remainder by 180: 178 and 2 degrees are 4
	// apart, 100 and -5 are 75 apart.
	const double d = std::fmod( std::fabs( a - b ), 180.0 );
	return std::min( d, 180.0 - d );
}

// A text-size finder whose own line model is never asked (the samples take
// the candidates before classification).
Twk::CPtr<Image::CTextSizeFinder> CandidatesFinder()
{
	// The constructor wants a model, so it gets one with all weights zero. The candidates still
	// depend on the merge-direction model installed at the time, which their mergers use.
	Fit::CLinearFit zero;
	zero.Weights.assign( Image::TextSizeFinder::LineFeatureCount + 1, 0.0 );
	return Twk::CPtr<Image::CTextSizeFinder>( new Image::CTextSizeFinder( Fit::MakeLinearModel( zero ) ) );
}

// Page pixels per working pixel of the finder's last call.
double WorkingScale( const Image::CTextSizeFinderDetails& details, const RenderedPages::CRenderedPage& page )
{
	// A page 2480 pixels wide worked on at 1240 gives 2. The width alone is used, so both axes
	// must be reduced alike. The details must already be filled by FindTextSizeDetails, which sets
	// the converter.
	return static_cast<double>( page.Width ) / details.Converter->GetResultSize().cx;
}

// The merger's direction features of a layer's letters, both ways.
void AddMergerSamples( Image::CConnectedAreaMerger& merger, const RenderedPages::CRenderedPage& page, double scale, int step, int group,
	Fit::CDataset& samples )
{
	// The trees and the size records of both layers are made before the angle is estimated, and
	// the main line is read only after that.
	merger.BuildCentreTrees();
	merger.MakeSizeRecords( merger.DarkLayer() );
	merger.MakeSizeRecords( merger.LightLayer() );
	merger.EstimateTextAngle();
	// The main line's normal is (A, B), so the line itself runs along (B, -A); the result is in
	// degrees, like the page's angle.
	const double estimated = std::atan2( -merger.MainLine().A(), merger.MainLine().B() ) * 180 / std::numbers::pi;
	const double lines = page.Request.Angle + ( page.Request.Layout == RenderedPages::TLayout::Vertical ? 90.0 : 0.0 );
	const Image::CLetterLayer& layer = merger.DarkLayer();
	std::vector<int> onLines;
	// The step counts all letters of the layer, not just those on lines, and must be above 0 or
	// the loop would not end. Letters off the lines are dropped because their true direction is
	// unknown. The half pixel takes the middle of a pixel before scaling: 10 at scale 2 becomes
	// 21.
	for( size_t i = 0; i < layer.Letters.size(); i += static_cast<size_t>( step ) ) {
		const Twk::CPoint centre = layer.Letters[i]->Centre();
		if( LineAt( page, ( centre.x + 0.5 ) * scale, ( centre.y + 0.5 ) * scale ) >= 0 ) {
			onLines.push_back( static_cast<int>( i ) );
		}
	}
	// Trying both angles gives a letter samples of both labels, even when the estimate is a
	// quarter turn off. With lines at -4 degrees, an estimate of 3 is 7 apart (label 1) and 93 is
	// 83 apart (label 0); an estimate of 88 gets 0 and its turn to 178 gets 1.
	for( const double turn : { 0.0, 90.0 } ) {
		merger.SetTextAngle( estimated + turn );
		const double label = DirectionsApart( estimated + turn, lines ) < 45 ? 1.0 : 0.0;
		for( const int i : onLines ) {
			const auto features = merger.GetDirectionFeatures( i, layer );
			// A letter may have no features at an angle; it then gives no sample for that angle.
			if( features.has_value() ) {
				samples.Add( std::span<const double>( *features ), label, group );
			}
		}
	}
}

} // namespace

Twk::CPtr<Image::IImage> PageImage( const RenderedPages::CRenderedPage& page, bool gray )
{
	const int dpi = page.Request.Dpi;
	if( !gray ) {
		// Wraps the page's pixels without copying them, so the page must outlive the mask. The
		// cast is there because cv::Mat takes a non-const pointer; MaskImage only reads from it.
		const cv::Mat mask( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Black.data() ) );
		return MaskImage( mask, dpi );
	}
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( page.Width, page.Height, dpi, Image::ICT_Gray, 4 );
	const auto writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < page.Height; y++ ) {
		std::memcpy( writer->GetLineBuffer( y ), page.GrayRow( y ), static_cast<size_t>( page.Width ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// A white area is dropped when it lies strictly inside a kept dark letter on all four sides: in a
// letter spanning 10 to 30 both ways, an area from 15 to 25 is a hole, but one starting at 10 is
// not. The dark letters must therefore be gathered first.
void PageLetters( Image::IImage* image, Twk::CArray<Image::CLetterArea>& dark, Twk::CArray<Image::CLetterArea>& light )
{
	Image::CLetterAreasBuilder builder( image );
	builder.Build();
	KeepLetters( builder.BlackAreas(), dark );
	Twk::CArray<Image::CLetterArea> white;
	KeepLetters( builder.WhiteAreas(), white );
	// The holes of black letters are no white letters.
	light.clear();
	for( const Image::CLetterArea& area : white ) {
		const bool hole = std::any_of( dark.begin(), dark.end(), [&area]( const Image::CLetterArea& letter ) {
			return letter.left < area.left && area.right < letter.right && letter.top < area.top && area.bottom < letter.bottom;
		} );
		if( !hole ) {
			light.push_back( area );
		}
	}
}

// Plain letters are taken from the black-white page in its own pixels, hence the scale of 1. The
// other letters come from the finder's reduced images and need its scale to be placed on the page.
void AddDirectionSamples( const RenderedPages::CRenderedPage& page, TLetters letters, int step, int group, Fit::CDataset& samples )
{
	if( letters == TLetters::Plain ) {
		const Twk::CPtr<Image::IImage> image = PageImage( page, false );
		Twk::CArray<Image::CLetterArea> dark;
		Twk::CArray<Image::CLetterArea> light;
		PageLetters( image.Ptr(), dark, light );
		Image::CConnectedAreaMerger merger( image, dark, image, {}, false );
		AddMergerSamples( merger, page, 1.0, step, group, samples );
		return;
	}
	// The finder's working images, then its letter steps.
	const Twk::CPtr<Image::CTextSizeFinder> finder = CandidatesFinder();
	Image::CTextSizeFinderDetails details;
	// Run for its side effects: the working images read from the finder below belong to this call,
	// so it has to come first.
	finder->FindTextSizeDetails( PageImage( page, true ).Ptr(), details );
	const Twk::CPtr<Image::IImage>& working = finder->WorkingImage();
	const Twk::CPtr<Image::IImage>& inverted = finder->InvertedWorkingImage();
	Image::CLetterAreasBuilder builder( finder->FilteredWorkingImage().Ptr() );
	builder.Build();
	const Twk::CArray<Image::CLetterArea> dark = Image::FilterAreasCopying( working.Ptr(), builder.BlackAreas() );
	const Twk::CArray<Image::CLetterArea> light = Image::FilterAreasCopying( inverted.Ptr(), builder.WhiteAreas() );
	Image::CConnectedAreaMerger merger( working, dark, inverted, light, Image::IsMostlyBlack( working.Ptr() ) );
	AddMergerSamples( merger, page, WorkingScale( details, page ), step, group, samples );
}

// The mean of the quadrangle's corners must fall on a line, and the record may be at most 2.5 line
// heights tall, which rejects areas grown over several lines. At scale 2 and a line height of 40,
// a record passes up to 50 working pixels. Records without corners are never on a line, which also
// keeps the division below from a zero count.
bool IsOnALine( const Image::CLineComponentImage& record, double scale, const RenderedPages::CRenderedPage& page )
{
	if( !record.Quadrangle.has_value() || record.Quadrangle->Size() == 0 ) {
		return false;
	}
	double x = 0;
	double y = 0;
	for( const Twk::CPoint& p : *record.Quadrangle ) {
		x += p.x;
		y += p.y;
	}
	x = x / record.Quadrangle->Size() * scale;
	y = y / record.Quadrangle->Size() * scale;
	const int line = LineAt( page, x, y );
	return line >= 0 && record.Image->GetImageInfo()->GetHeight() * scale <= 2.5 * LineHeight( page.Lines[static_cast<size_t>( line )].Box );
}

// Each candidate gives one sample. Its features are taken relative to the size of the working
// image, the same scale the candidate's own image is in.
void AddLineSamples( const RenderedPages::CRenderedPage& page, bool gray, int group, Fit::CDataset& samples )
{
	const Twk::CPtr<Image::CTextSizeFinder> finder = CandidatesFinder();
	Image::CTextSizeFinderDetails details;
	finder->FindTextSizeDetails( PageImage( page, gray ).Ptr(), details );
	const Twk::CSize size = details.Converter->GetResultSize();
	const double scale = WorkingScale( details, page );
	for( const Image::CLineComponentImage& record : details.LineCandidates ) {
		const Orlix::CFloatVector features = Image::TextSizeFinder::CalculateLineImageFeatures( record.Image.Ptr(), size );
		samples.Add( std::span<const float>( features.Data(), static_cast<size_t>( features.Size() ) ), IsOnALine( record, scale, page ) ? 1 : 0,
			group );
	}
}

void AddShapeSamples( int count, unsigned seed, int group, Fit::CDataset& samples )
{
	std::mt19937 random( seed );
	// Both ends are included: 1 to 8 adds a remainder of 0 to 7 to 1. The engine is used directly
	// because the standard fixes its sequence for a seed, but not the results of its
	// distributions.
	const auto uniform = [&random]( int low, int high ) { return low + static_cast<int>( random() % static_cast<unsigned>( high - low + 1 ) ); };
	for( int i = 0; i < count; i++ ) {
		cv::Mat mask;
		// Bars up to 8 pixels high, solid blocks, raw noise and smoothed noise take turns; the
		// default branch draws both kinds of noise.
		switch( i % 4 ) {
			case 0:
				mask = cv::Mat( uniform( 1, 8 ), uniform( 100, 1500 ), CV_8UC1, cv::Scalar( 255 ) );
				break;
			case 1:
				mask = cv::Mat( uniform( 10, 200 ), uniform( 10, 400 ), CV_8UC1, cv::Scalar( 255 ) );
				break;
			default: {
				mask = cv::Mat( uniform( 10, 300 ), uniform( 20, 800 ), CV_8UC1 );
				const unsigned density = static_cast<unsigned>( uniform( 5, 70 ) );
				for( int y = 0; y < mask.rows; y++ ) {
					for( int x = 0; x < mask.cols; x++ ) {
						mask.at<uint8_t>( y, x ) = random() % 100 < density ? 255 : 0;
					}
				}
				// The blur averages 25 pixels, so a pixel stays on when at least 13 of them were:
				// 13 give about 133, above the threshold, and 12 about 122. Scattered specks
				// become blobs.
				if( i % 4 == 3 ) {
					cv::blur( mask, mask, cv::Size( 5, 5 ) );
					cv::threshold( mask, mask, 127, 255, cv::THRESH_BINARY );
				}
			}
		}
		// The size passed is that of an A4 page at 300 dpi, so the shapes are measured against a
		// whole page and not against their own mask.
		const Orlix::CFloatVector features = Image::TextSizeFinder::CalculateLineImageFeatures( MaskImage( mask, 300 ).Ptr(), Twk::CSize( 2480, 3508 ) );
		samples.Add( std::span<const float>( features.Data(), static_cast<size_t>( features.Size() ) ), 0, group );
	}
}

} // namespace TextModels
