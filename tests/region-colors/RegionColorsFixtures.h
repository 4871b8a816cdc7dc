// Pages and helpers of the region colour tests beside the transformation
// fixtures: run lines of a mask row, an image wrapper that counts the lines
// read, fails at a chosen row and tells which lines are still held, a page
// object of the facade's page forms that counts its calls, regions of
// random rectangles, and plain references of the background decision.
#pragma once

#include "image/color/BackgroundColorStatistics.h"
#include "image/module/ColorRegions.h"
#include "image/module/ImageServices.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace RegionColorsTests {

using namespace TransformTests;
using Twk::CPtr;
using Twk::CRect;

// The black runs of a row of flags (not 0: black), terminated.
inline std::vector<CRleStroke> RunsOf( const std::vector<uint8_t>& row )
{
	std::vector<CRleStroke> runs;
	for( int x = 0; x < static_cast<int>( row.size() ); ) {
		if( row[static_cast<size_t>( x )] == 0 ) {
			x++;
			continue;
		}
		const int start = x;
		while( x < static_cast<int>( row.size() ) && row[static_cast<size_t>( x )] != 0 ) {
			x++;
		}
		runs.push_back( CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) } );
	}
	runs.push_back( Image::RleTerminator );
	return runs;
}

// The flags of runs over width columns.
inline std::vector<uint8_t> FlagsOf( const CRleStroke* runs, int width )
{
	std::vector<uint8_t> flags( static_cast<size_t>( width ), 0 );
	for( ; !Image::IsTerminator( *runs ); runs++ ) {
		for( int x = runs->Start; x < runs->End; x++ ) {
			flags.at( static_cast<size_t>( x ) ) = 1;
		}
	}
	return flags;
}

// What a watched image saw: the lines read, those still held and whether it
// was destroyed; its readers fail at FailingRow.
struct CWatch {
	int LinesRead = 0;
	int FailingRow = -1;
	std::map<int, int> Held;
	bool Destroyed = false;

	bool HoldsLines() const
	{
		return std::any_of( Held.begin(), Held.end(), []( const auto& held ) { return held.second != 0; } );
	}
};

template<class TReader>
class CWatchedReader : public TReader {
public:
	CWatchedReader( const CPtr<TReader>& inner, CWatch& watch ) : inner( inner ), watch( watch ) {}

	decltype( std::declval<TReader&>().GetLine( 0 ) ) GetLine( int y ) override
	{
		if( y == watch.FailingRow ) {
			throw std::runtime_error( "an unreadable row" );
		}
		const auto line = inner->GetLine( y );
		watch.LinesRead++;
		watch.Held[y]++;
		return line;
	}
	void ReleaseLine( int y ) override
	{
		watch.Held[y]--;
		inner->ReleaseLine( y );
	}

private:
	CPtr<TReader> inner;
	CWatch& watch;
};

class CWatchedImage : public Image::IImage {
public:
	CWatchedImage( Image::IImage* image, CWatch& watch ) : image( image ), watch( watch ) {}
	~CWatchedImage() override { watch.Destroyed = true; }

	CPtr<Image::IImageInfo> GetImageInfo() const override { return image->GetImageInfo(); }
	Image::TImageColorType GetColorType() const override { return image->GetColorType(); }
	CPtr<Image::IImageReader> GetImageReader() override
	{
		const CPtr<Image::IImageReader> reader = image->GetImageReader();
		switch( image->GetColorType() ) {
			case Image::ICT_BlackWhite:
				return Wrapped<Image::IRLEImageReader>( reader );
			case Image::ICT_Gray:
				return Wrapped<Image::IGrayImageReader>( reader );
			default:
				return Wrapped<Image::IRGBImageReader>( reader );
		}
	}
	CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "a watched image is read-only" ); }
	bool GetImageFlag() const override { return image->GetImageFlag(); }
	void PrepareForConcurrentReading() override {}

private:
	CPtr<Image::IImage> image;
	CWatch& watch;

	template<class TReader>
	CPtr<Image::IImageReader> Wrapped( const CPtr<Image::IImageReader>& reader )
	{
		return CPtr<Image::IImageReader>( new CWatchedReader<TReader>( CPtr<TReader>( Twk::CheckedCast<TReader>( reader.Ptr() ) ), watch ) );
	}
};

inline CPtr<Image::IImage> Watched( Image::IImage* image, CWatch& watch )
{
	return CPtr<Image::IImage>( new CWatchedImage( image, watch ) );
}

// A page of the facade's page forms that counts the calls made to it.
class CCountingPage : public Image::IPageImages {
public:
	CCountingPage( int colorType, Image::IImage* blackWhite, Image::IImage* gray, Image::IImage* color, CRect rect ) :
		colorType( colorType ), rect( rect )
	{
		images[0] = blackWhite;
		images[1] = gray;
		images[2] = color;
	}

	int GetColorType() override
	{
		Calls++;
		return colorType;
	}
	void GetImage( CPtr<Image::IImage>& image, int level ) override
	{
		Calls++;
		image = images[level];
	}
	void GetPageRect( CRect& pageRect ) override
	{
		Calls++;
		pageRect = rect;
	}

	int Calls = 0;

private:
	int colorType;
	CPtr<Image::IImage> images[3];
	CRect rect;
};

// A region of one to three random rectangles inside a page of size.
inline std::vector<CRect> RandomRects( std::mt19937& random, cv::Size size, int maxSide )
{
	const auto uniform = [&random]( int low, int high ) { return std::uniform_int_distribution<int>( low, high )( random ); };
	std::vector<CRect> rects;
	const int count = uniform( 1, 3 );
	const int x0 = uniform( 0, size.width - 2 );
	const int y0 = uniform( 0, size.height - 2 );
	for( int i = 0; i < count; i++ ) {
		const int left = std::clamp( x0 + uniform( -maxSide / 2, maxSide / 2 ), 0, size.width - 1 );
		const int top = std::clamp( y0 + uniform( -maxSide / 2, maxSide / 2 ), 0, size.height - 1 );
		rects.emplace_back( left, top, std::min( size.width, left + uniform( 1, maxSide ) ), std::min( size.height, top + uniform( 1, maxSide ) ) );
	}
	return rects;
}

// The background decision written plainly: every cell sorted by count
// (lower cell first among equal ones), the first two peaks, the channel
// offsets summed over the cell and its face neighbours.
struct CPlainHistograms {
	std::vector<uint64_t> Coarse = std::vector<uint64_t>( 4096, 0 );
	std::vector<uint64_t> Blue = std::vector<uint64_t>( 256, 0 );
	std::vector<uint64_t> Green = std::vector<uint64_t>( 256, 0 );
	std::vector<uint64_t> Red = std::vector<uint64_t>( 256, 0 );

	void Add( int red, int green, int blue )
	{
		Coarse[static_cast<size_t>( ( red >> 4 ) * 256 + ( green >> 4 ) * 16 + ( blue >> 4 ) )]++;
		Blue[static_cast<size_t>( blue )]++;
		Green[static_cast<size_t>( green )]++;
		Red[static_cast<size_t>( red )]++;
	}
};

inline std::vector<int> PlainNeighbours( int bin )
{
	std::vector<int> bins;
	const int r = bin >> 8;
	const int g = bin >> 4 & 15;
	const int b = bin & 15;
	const int steps[7][3] = { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 }, { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 } };
	for( const auto& step : steps ) {
		const int nr = r + step[0];
		const int ng = g + step[1];
		const int nb = b + step[2];
		if( nr >= 0 && nr < 16 && ng >= 0 && ng < 16 && nb >= 0 && nb < 16 ) {
			bins.push_back( ( nr * 16 + ng ) * 16 + nb );
		}
	}
	return bins;
}

inline int PlainDominantBin( const std::vector<uint64_t>& coarse )
{
	std::vector<int> order( 4096 );
	for( int i = 0; i < 4096; i++ ) {
		order[static_cast<size_t>( i )] = i;
	}
	std::stable_sort( order.begin(), order.end(), [&coarse]( int a, int b ) { return coarse[static_cast<size_t>( a )] > coarse[static_cast<size_t>( b )]; } );
	int best = -1;
	int64_t bestAverage = 0;
	int found = 0;
	for( const int bin : order ) {
		bool peak = true;
		for( const int n : PlainNeighbours( bin ) ) {
			peak = peak && ( n == bin || coarse[static_cast<size_t>( n )] <= coarse[static_cast<size_t>( bin )] );
		}
		if( !peak ) {
			continue;
		}
		uint64_t sum = 0;
		const std::vector<int> neighbours = PlainNeighbours( bin );
		for( const int n : neighbours ) {
			sum += coarse[static_cast<size_t>( n )];
		}
		const int64_t average = static_cast<int64_t>( sum ) / static_cast<int64_t>( neighbours.size() );
		if( average >= bestAverage ) {
			bestAverage = average;
			best = bin;
		}
		if( ++found == 2 ) {
			break;
		}
	}
	return best;
}

inline Image::CBlankImageColor PlainBinColor( const CPlainHistograms& h, int bin )
{
	uint64_t sums[3][16] = {};
	uint64_t total = 0;
	for( const int n : PlainNeighbours( bin ) ) {
		for( int k = 0; k < 16; k++ ) {
			sums[0][k] += h.Red[static_cast<size_t>( 16 * ( n >> 8 ) + k )];
			sums[1][k] += h.Green[static_cast<size_t>( 16 * ( n >> 4 & 15 ) + k )];
			sums[2][k] += h.Blue[static_cast<size_t>( 16 * ( n & 15 ) + k )];
		}
		total += h.Coarse[static_cast<size_t>( n )];
	}
	if( total < 10 ) {
		return Image::UndeterminedBlankImageColor;
	}
	int channel[3];
	for( int c = 0; c < 3; c++ ) {
		channel[c] = static_cast<int>( std::max_element( sums[c], sums[c] + 16 ) - sums[c] );
	}
	return Image::BlankImageColorFromRgb( static_cast<uint8_t>( ( bin >> 8 ) * 16 + channel[0] ),
		static_cast<uint8_t>( ( bin >> 4 & 15 ) * 16 + channel[1] ), static_cast<uint8_t>( ( bin & 15 ) * 16 + channel[2] ) );
}

inline Image::CBlankImageColor PlainBackgroundColor( const CPlainHistograms& h, bool strict )
{
	const int bin = PlainDominantBin( h.Coarse );
	if( bin < 0 ) {
		return Image::UndeterminedBlankImageColor;
	}
	if( strict ) {
		for( int i = 0; i < 4096; i++ ) {
			if( i != bin && 100 * h.Coarse[static_cast<size_t>( i )] > 10 * h.Coarse[static_cast<size_t>( bin )] ) {
				return Image::UndeterminedBlankImageColor;
			}
		}
	}
	return PlainBinColor( h, bin );
}

// The finder's statistics filled from plain histograms.
inline Image::BackgroundColorFinder::CColorStatistics StatisticsOf( const CPlainHistograms& h, bool strict = false )
{
	Image::BackgroundColorFinder::CColorStatistics statistics;
	statistics.IsStrict = strict;
	statistics.Create();
	for( size_t i = 0; i < 4096; i++ ) {
		statistics.CoarseBins[i] = h.Coarse[i];
	}
	for( size_t i = 0; i < 256; i++ ) {
		statistics.BlueBins[i] = static_cast<uint32_t>( h.Blue[i] );
		statistics.GreenBins[i] = static_cast<uint32_t>( h.Green[i] );
		statistics.RedBins[i] = static_cast<uint32_t>( h.Red[i] );
	}
	return statistics;
}

// Text of a rendered page (seed) as ink on paper (BGR colours), the rows
// [top, top + rows), with Gaussian noise of sigma; black where the ink
// covers at least half the pixel. Hard edges: ink there, paper elsewhere.
struct CTextOnPaper {
	cv::Mat Bgr;
	cv::Mat Black;
};

inline CTextOnPaper TextOnPaper( unsigned seed, const cv::Vec3f& paper, const cv::Vec3f& ink, int top, int rows, double sigma = 0,
	bool hardEdges = false )
{
	const TextPages::CTextPage& text = TextPages::CachedTextPage( seed );
	CTextOnPaper page;
	page.Bgr = cv::Mat( rows, text.Width, CV_8UC3 );
	page.Black = cv::Mat( rows, text.Width, CV_8UC1 );
	for( int y = 0; y < rows; y++ ) {
		const uint8_t* coverage = text.Row( top + y );
		for( int x = 0; x < text.Width; x++ ) {
			const float t = hardEdges ? ( coverage[x] >= 128 ? 1.0f : 0.0f ) : coverage[x] / 255.0f;
			page.Bgr.at<cv::Vec3b>( y, x ) = cv::Vec3b( paper * ( 1 - t ) + ink * t );
			page.Black.at<uint8_t>( y, x ) = coverage[x] >= 128 ? 255 : 0;
		}
	}
	if( sigma > 0 ) {
		cv::Mat noise( page.Bgr.size(), CV_32FC3 );
		cv::RNG random( seed );
		random.fill( noise, cv::RNG::NORMAL, 0, sigma );
		cv::Mat sum;
		page.Bgr.convertTo( sum, CV_32FC3 );
		sum += noise;
		sum.convertTo( page.Bgr, CV_8UC3 );
	}
	return page;
}

// Ink density (255 - luma) of a BGR page, as gray images hold it.
inline cv::Mat InkDensity( const cv::Mat& bgr )
{
	cv::Mat luma;
	cv::cvtColor( bgr, luma, cv::COLOR_BGR2GRAY );
	return 255 - luma;
}

inline std::string Describe( const Image::CBlankImageColor& color )
{
	char text[64];
	std::snprintf( text, sizeof( text ), "rgb %d %d %d gray %d bw %u packed %08X", color.Rgb.Red, color.Rgb.Green, color.Rgb.Blue, color.Gray,
		color.BlackWhite, color.ColorRef );
	return text;
}

} // namespace RegionColorsTests
