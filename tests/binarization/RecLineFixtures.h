// Lines and helpers of the recognition-line binarizer's tests and benchmark:
// text lines cut from degraded pages by their ground truth (also rendered at
// twice the scale, as 600-dpi pages), parameters, the binarizer run on a line,
// and edge objects made from drawn masks.
#pragma once

#include "image/binarization/BinarizationResult.h"
#include "image/binarization/RecLineBinarizer.h"
#include "tests/binarization/BinarizationFixtures.h"

#include <algorithm>
#include <vector>

namespace RecLineTests {

using namespace BinarizationTests;

// The rows of every text line of the page: the runs of rows where ink covers
// at least 15 % of the row's inked extent (the letters' cores), joined across
// gaps of up to 3 rows, of 6 rows and 20 columns or more, each widened halfway to its neighbours (the first and
// the last by the margin); the columns from the line's ink less the margin to
// its ink plus it.
inline std::vector<cv::Rect> CutTextLines( const TextPages::CDegradedPage& page, int margin )
{
	std::vector<int> ink( static_cast<size_t>( page.Height ), 0 );
	std::vector<int> left( static_cast<size_t>( page.Height ), page.Width );
	std::vector<int> right( static_cast<size_t>( page.Height ), -1 );
	for( int y = 0; y < page.Height; y++ ) {
		for( int x = 0; x < page.Width; x++ ) {
			if( page.Truth[static_cast<size_t>( y ) * page.Width + x] != 0 ) {
				ink[static_cast<size_t>( y )]++;
				left[static_cast<size_t>( y )] = std::min( left[static_cast<size_t>( y )], x );
				right[static_cast<size_t>( y )] = x;
			}
		}
	}
	struct CBand {
		int Top;
		int Bottom;
	};
	std::vector<CBand> bands;
	for( int y = 0; y < page.Height; y++ ) {
		const size_t i = static_cast<size_t>( y );
		// The letters' cores (between the base and the mean line) are dense.
		if( ink[i] < 5 || ink[i] * 100 < 15 * ( right[i] - left[i] + 1 ) ) {
			continue;
		}
		if( !bands.empty() && bands.back().Bottom + 3 >= y ) {
			bands.back().Bottom = y + 1;
		} else {
			bands.push_back( CBand{ y, y + 1 } );
		}
	}
	// Single descenders and accents make short dense runs.
	std::erase_if( bands, [&]( const CBand& band ) {
		int x0 = page.Width;
		int x1 = 0;
		for( int y = band.Top; y < band.Bottom; y++ ) {
			x0 = std::min( x0, left[static_cast<size_t>( y )] );
			x1 = std::max( x1, right[static_cast<size_t>( y )] + 1 );
		}
		return band.Bottom - band.Top < 6 || x1 - x0 < 20;
	} );
	std::vector<cv::Rect> lines;
	for( size_t i = 0; i < bands.size(); i++ ) {
		const int top = i == 0 ? std::max( 0, bands[i].Top - margin ) : ( bands[i - 1].Bottom + bands[i].Top ) / 2;
		const int bottom = i + 1 == bands.size() ? std::min( page.Height, bands[i].Bottom + margin ) : ( bands[i].Bottom + bands[i + 1].Top ) / 2;
		int x0 = page.Width;
		int x1 = 0;
		for( int y = bands[i].Top; y < bands[i].Bottom; y++ ) {
			x0 = std::min( x0, left[static_cast<size_t>( y )] );
			x1 = std::max( x1, right[static_cast<size_t>( y )] + 1 );
		}
		x0 = std::max( 0, x0 - margin );
		x1 = std::min( page.Width, x1 + margin );
		lines.emplace_back( x0, top, x1 - x0, bottom - top );
	}
	return lines;
}

// The degradation at twice the scale: the same page as it looks at 600 dpi.
inline TextPages::CDegradation DoubledDegradation( TextPages::CDegradation d )
{
	d.Width *= 2;
	d.Height *= 2;
	d.PointSize *= 2;
	d.ShadowWidth *= 2;
	d.BlurSigma *= 2;
	return d;
}

// A part of a page's truth as 0 and 1 bytes.
inline std::vector<uint8_t> TruthOf( const TextPages::CDegradedPage& page, const cv::Rect& rect )
{
	std::vector<uint8_t> truth;
	truth.reserve( rect.area() );
	for( int y = rect.y; y < rect.y + rect.height; y++ ) {
		const uint8_t* row = page.Truth.data() + static_cast<size_t>( y ) * page.Width;
		truth.insert( truth.end(), row + rect.x, row + rect.x + rect.width );
	}
	return truth;
}

inline Twk::CPtr<Image::IBinarizationParams> LineParams( int resolution = -1 )
{
	const Twk::CPtr<Image::IBinarizationParams> params = DefaultParams();
	params->SetResolution( resolution );
	return params;
}

// The binarizer built and run once on the line.
inline Twk::CPtr<Image::IBinarizationResult> BinarizeLine( Image::IImage* line, Image::IBinarizationParams* params )
{
	Twk::CPtr<Image::IBinarizationResult> result;
	Image::CRecLineBinarizer( line, params, Twk::CUnicodeString() ).Binarize( result );
	return result;
}

// A gray image of the brightness (0 dark), at the resolutions.
inline Twk::CPtr<Image::IImage> GrayOfBrightness( const cv::Mat& brightness, int xResolution = 300, int yResolution = 300 )
{
	return GrayPage( brightness, xResolution, yResolution );
}

// Edge objects of a black-white mask (255 black), extracted eight-connected.
inline void ExtractObjects( const cv::Mat& mask, Image::CEdgeObjectTree& objects )
{
	const Twk::CPtr<Image::IImage> image = TransformTests::BlackWhiteImage( mask );
	Image::CEdgeObjectsExtractor( image.Ptr() ).Extract( true, objects );
}

// The top-level objects in list order.
inline std::vector<Image::CEdgeObject*> ObjectsOf( Image::CEdgeObjectTree& objects )
{
	std::vector<Image::CEdgeObject*> list;
	for( Image::CEdgeObject* object = objects.Root.GetFirstChild(); object != nullptr; object = object->GetNextSibling() ) {
		list.push_back( object );
	}
	return list;
}

// A work-width array of one value.
inline Twk::CArray<uint8_t> Filled( int width, uint8_t value )
{
	return Twk::CArray<uint8_t>( static_cast<size_t>( width ), value );
}

} // namespace RecLineTests
