// Pages of the colority tests: uniform and drawn RGB pages as cv::Mat (BGR,
// the RGB pixels' byte order), gray maps, their components under the two
// checkers, a synthetic colour page (pale yellow paper, black text blocks, a
// red stamp, a blue ink line), and a classifier that answers as told.
#pragma once

#include "image/models/BinaryClassifier.h"
#include "image/transform/GrayConnectedComponents.h"

#include "tests/transform/TransformFixtures.h"

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <vector>

namespace ColorityTests {

using namespace TransformTests;

inline cv::Scalar Rgb( int red, int green, int blue )
{
	return cv::Scalar( blue, green, red );
}

inline cv::Mat Uniform( int width, int height, const cv::Scalar& color )
{
	return cv::Mat( height, width, CV_8UC3, color );
}

inline Image::CRGBColor RgbColor( int red, int green, int blue )
{
	return Image::CRGBColor{ static_cast<uint8_t>( blue ), static_cast<uint8_t>( green ), static_cast<uint8_t>( red ) };
}

inline Image::CRGBColor PixelAt( const cv::Mat& bgr, int x, int y )
{
	const cv::Vec3b pixel = bgr.at<cv::Vec3b>( y, x );
	return Image::CRGBColor{ pixel[0], pixel[1], pixel[2] };
}

inline Image::CGrayComponents Components( const cv::Mat& map, const Image::IGrayConnectivityChecker& checker )
{
	Image::CGrayComponents components;
	Image::FindConnectedComponents( RasterImage( map ).Ptr(), &checker, components );
	return components;
}

inline Image::CGrayComponents ColorityComponents( const cv::Mat& map )
{
	return Components( map, Image::CColorityConnectivityChecker() );
}

inline Image::CGrayComponents GraynessComponents( const cv::Mat& map )
{
	return Components( map, Image::CGraynessConnectivityChecker() );
}

// Pale yellow paper with two rows of black text blocks, a solid red stamp
// and a blue ink line, all apart from each other.
struct CSyntheticPage {
	cv::Mat Bgr;
	cv::Rect Stamp;
	cv::Rect BlueLine;
	cv::Rect Paper; // a stretch of bare paper
	std::vector<cv::Rect> Text;
};

inline const cv::Scalar PaleYellow = Rgb( 250, 240, 170 );
inline const cv::Scalar StampRed = Rgb( 220, 30, 40 );
inline const cv::Scalar InkBlue = Rgb( 30, 40, 200 );

inline CSyntheticPage SyntheticPage( int width = 400, int height = 300 )
{
	CSyntheticPage page;
	page.Bgr = Uniform( width, height, PaleYellow );
	for( int row = 0; row < 2; row++ ) {
		for( int x = width / 10; x + 12 < width / 2; x += 16 ) {
			page.Text.emplace_back( x, height / 10 + row * 30, 10, 18 );
		}
	}
	for( const cv::Rect& letter : page.Text ) {
		page.Bgr( letter ).setTo( Rgb( 0, 0, 0 ) );
	}
	page.Stamp = cv::Rect( width * 6 / 10, height / 10, width / 5, height / 5 );
	page.Bgr( page.Stamp ).setTo( StampRed );
	page.BlueLine = cv::Rect( width / 10, height * 7 / 10, width * 6 / 10, 6 );
	page.Bgr( page.BlueLine ).setTo( InkBlue );
	page.Paper = cv::Rect( width / 10, height * 45 / 100, width * 6 / 10, height / 10 );
	return page;
}

// A page of text set in a font (a 300-dpi A4 page for seed and no crop) as
// dark ink on cream paper, with an anti-aliased red stamp (a ring and a word)
// over the right margin and a blue signature stroke below the text.
struct CColorPage {
	cv::Mat Bgr;
	cv::Point StampCentre;
	int StampRadius = 0;
	cv::Rect Signature;
};

inline CColorPage ColorPage( unsigned seed )
{
	const TextPages::CTextPage& text = TextPages::CachedTextPage( seed );
	CColorPage page;
	page.Bgr = cv::Mat( text.Height, text.Width, CV_8UC3 );
	const cv::Vec3f paper( 230, 244, 248 );
	const cv::Vec3f ink( 40, 32, 30 );
	for( int y = 0; y < text.Height; y++ ) {
		const uint8_t* coverage = text.Row( y );
		cv::Vec3b* row = page.Bgr.ptr<cv::Vec3b>( y );
		for( int x = 0; x < text.Width; x++ ) {
			const float t = coverage[x] / 255.0f;
			row[x] = cv::Vec3b( paper * ( 1 - t ) + ink * t );
		}
	}
	page.StampRadius = text.Width / 10;
	page.StampCentre = cv::Point( text.Width - text.Width / 4, text.Height / 5 );
	const cv::Scalar red = Rgb( 205, 35, 45 );
	cv::circle( page.Bgr, page.StampCentre, page.StampRadius, red, text.Width / 180, cv::LINE_AA );
	cv::circle( page.Bgr, page.StampCentre, page.StampRadius * 8 / 10, red, text.Width / 400, cv::LINE_AA );
	cv::putText( page.Bgr, "PAID", page.StampCentre - cv::Point( page.StampRadius / 2, -page.StampRadius / 6 ), cv::FONT_HERSHEY_DUPLEX,
		text.Width / 700.0, red, text.Width / 300, cv::LINE_AA );
	std::vector<cv::Point> stroke;
	const int left = text.Width / 2;
	const int base = text.Height - text.Height / 8;
	for( int x = 0; x < text.Width / 3; x += 4 ) {
		stroke.emplace_back( left + x, base + static_cast<int>( 40 * std::sin( x / 37.0 ) + 15 * std::sin( x / 11.0 ) ) );
	}
	cv::polylines( page.Bgr, stroke, false, Rgb( 35, 55, 175 ), 5, cv::LINE_AA );
	page.Signature = cv::boundingRect( stroke );
	return page;
}

// Answers every feature vector with the one value, counting the calls.
class CAnsweringClassifier : public Image::IBinaryClassifier {
public:
	explicit CAnsweringClassifier( int answer ) : answer( answer ) {}

	void LoadTextModel( const Twk::CUnicodeString& ) override {}
	void GetFeatureIds( Twk::CArray<int>& ids ) const override
	{
		ids.clear();
		for( int id = 3001; id <= 3011; id++ ) {
			ids.push_back( id );
		}
	}
	int Classify( const Twk::CArray<Image::CClassifierFeature>& features ) const override
	{
		calls++;
		lastFeatureCount = static_cast<int>( features.size() );
		return answer;
	}
	double GetProbability( const Twk::CArray<Image::CClassifierFeature>& ) const override { return answer > 0 ? 1 : 0; }

	mutable std::atomic<int> calls{ 0 };
	mutable int lastFeatureCount = 0;

private:
	int answer;
};

} // namespace ColorityTests
