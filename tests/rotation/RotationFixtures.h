// What the rotation tests share: parameters and the transformer made by
// name, a per-pixel model of the bilinear rotators' sampling, recording
// writers for calling fetchers directly, and sources computed line by line.
#pragma once

#include "tests/transform/TransformFixtures.h"

#include "image/model/ImagesCreator.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/RotationalImageTransformer.h"

#include "framework/Factory.h"
#include "framework/Rational.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <set>
#include <vector>

namespace RotationTests {

using namespace TransformTests;
using Image::CBlankImageColor;
using Image::CGrayColor;
using Image::CRGBColor;
using Image::IImage;
using Twk::CPtr;
using Twk::rational;

inline rational Degrees( int64_t numerator, int64_t denominator = 1 )
{
	return rational( numerator, denominator );
}

inline CPtr<Image::IImageRotationParams> RotationParams( const rational& angle, const CBlankImageColor& fill = Image::WhiteBlankImageColor,
	bool preserveFillAreas = false, bool fillBorders = false, bool throughGray = false )
{
	const auto params = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( angle );
	params->SetFillParams( fill );
	params->SetPreserveFillAreas( preserveFillAreas );
	params->SetFillBorders( fillBorders );
	params->SetRotateBWThroughGray( throughGray );
	return params;
}

inline CPtr<Image::IImageTransformer> RotationTransformer()
{
	return Twk::CreateObject<Image::IImageTransformer>( u"Image.RotationalImageTransformer" );
}

inline CPtr<IImage> Rotate( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain = nullptr )
{
	return RotationTransformer()->Transform( source, params, chain );
}

inline CPtr<IImage> Rotate( IImage* source, const rational& angle )
{
	return Rotate( source, RotationParams( angle ).Ptr() );
}

inline Twk::CSize SizeOf( IImage* image )
{
	const auto info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

// The sampling map of the bilinear rotators, computed here from its
// definition: result pixel (X, Y) samples the source at (x0 + c X + s Y,
// y0 - s X + c Y) in 15-bit fixed point.
struct CSampling {
	int64_t C = 0;
	int64_t S = 0;
	int64_t X0 = 0;
	int64_t Y0 = 0;
	int W = 0;
	int H = 0;
	int ResultWidth = 0;
	int ResultHeight = 0;
};

inline int64_t RoundedQ15( double value )
{
	value *= 32768;
	return static_cast<int64_t>( value > 0 ? value + 0.5 : value - 0.5 );
}

inline CSampling SamplingOf( int w, int h, const rational& angle )
{
	CSampling m;
	const double theta = static_cast<double>( angle.Numerator() ) / angle.Denominator() * std::numbers::pi / 180;
	m.C = RoundedQ15( std::cos( theta ) );
	m.S = RoundedQ15( std::sin( theta ) );
	m.W = w;
	m.H = h;
	m.ResultWidth = static_cast<int>( ( ( std::llabs( ( w - 1 ) * m.C ) + std::llabs( ( h - 1 ) * m.S ) + 16384 ) >> 15 ) + 1 );
	m.ResultHeight = static_cast<int>( ( ( std::llabs( ( h - 1 ) * m.C ) + std::llabs( ( w - 1 ) * m.S ) + 16384 ) >> 15 ) + 1 );
	m.X0 = ( 32768 * int64_t{ w } - m.S * ( m.ResultHeight - 1 ) - m.C * ( m.ResultWidth - 1 ) - 32768 ) / 2;
	m.Y0 = ( 32768 * int64_t{ h } - 32768 + m.S * ( m.ResultWidth - 1 ) - m.C * ( m.ResultHeight - 1 ) ) / 2;
	return m;
}

// Pixel (X, Y) of the rotation of a source of that many channels whose byte
// pixel (x, y, channel) gives, from the definition, pixel by pixel: samples a
// pixel or more outside the source are the fill; then the four neighbours
// and their weights, and the border and interior rules.
template<class TPixel>
void ModelPixel( TPixel&& pixel, int channels, const CSampling& m, int x, int y, bool preserveFillAreas, bool fillBorders,
	const uint8_t* fill, uint8_t* out )
{
	const int64_t xs = m.X0 + m.C * x + m.S * y;
	const int64_t ys = m.Y0 - m.S * x + m.C * y;
	const auto setFill = [&] { std::copy( fill, fill + channels, out ); };
	if( !( xs > -32768 && xs < 32768 * int64_t{ m.W } && ys > -32768 && ys < 32768 * int64_t{ m.H } ) ) {
		setFill();
		return;
	}
	const int64_t u = xs + 32768;
	const int64_t v = ys + 32768;
	const int64_t ix = u >> 15;
	const int64_t iy = v >> 15;
	const int64_t fx = u & 32767;
	const int64_t fy = v & 32767;
	const int nx[4] = { static_cast<int>( ix - 1 ), static_cast<int>( ix ), static_cast<int>( ix - 1 ), static_cast<int>( ix ) };
	const int ny[4] = { static_cast<int>( iy - 1 ), static_cast<int>( iy - 1 ), static_cast<int>( iy ), static_cast<int>( iy ) };
	const int64_t weights[4] = { ( ( 32768 - fy ) * ( 32768 - fx ) ) >> 15, ( ( 32768 - fy ) * fx ) >> 15, ( fy * ( 32768 - fx ) ) >> 15,
		( fy * fx ) >> 15 };
	bool inside[4];
	bool allInside = true;
	bool anyFill = false;
	for( int k = 0; k < 4; k++ ) {
		inside[k] = nx[k] >= 0 && nx[k] < m.W && ny[k] >= 0 && ny[k] < m.H;
		allInside = allInside && inside[k];
		if( inside[k] ) {
			bool equal = true;
			for( int channel = 0; channel < channels; channel++ ) {
				equal = equal && pixel( nx[k], ny[k], channel ) == fill[channel];
			}
			anyFill = anyFill || equal;
		}
	}
	if( ( !allInside && fillBorders ) || ( allInside && preserveFillAreas && anyFill ) ) {
		setFill();
		return;
	}
	for( int channel = 0; channel < channels; channel++ ) {
		int64_t sum = 0;
		for( int k = 0; k < 4; k++ ) {
			sum += weights[k] * ( inside[k] ? pixel( nx[k], ny[k], channel ) : fill[channel] );
		}
		out[channel] = static_cast<uint8_t>( ( sum + 16384 ) >> 15 );
	}
}

// The whole rotation of a CV_8UC1 or CV_8UC3 source by the model.
inline cv::Mat ModelRotation( const cv::Mat& source, const rational& angle, bool preserveFillAreas, bool fillBorders, const uint8_t* fill )
{
	const CSampling m = SamplingOf( source.cols, source.rows, angle );
	const int channels = source.channels();
	const auto pixel = [&source, channels]( int x, int y, int channel ) { return int64_t{ source.ptr( y )[x * channels + channel] }; };
	cv::Mat result( m.ResultHeight, m.ResultWidth, source.type() );
	for( int y = 0; y < m.ResultHeight; y++ ) {
		for( int x = 0; x < m.ResultWidth; x++ ) {
			ModelPixel( pixel, channels, m, x, y, preserveFillAreas, fillBorders, fill, result.ptr( y ) + x * channels );
		}
	}
	return result;
}

// The rows a fetcher writes through a recording writer; every row handed out
// must come back.
template<class T>
struct CRecordedRows {
	int Width = 0;
	std::map<int, std::vector<T>> Rows;
	std::set<int> Open;

	T* Take( int y, size_t size )
	{
		EXPECT_TRUE( Open.insert( y ).second ) << "row " << y << " taken twice";
		std::vector<T>& row = Rows[y];
		row.assign( size, T{} );
		return row.data();
	}
	void Give( int y ) { EXPECT_EQ( Open.erase( y ), 1u ) << "row " << y << " given back unopened"; }
};

template<class T>
class CRecordingWriter : public Image::CLineTraits<T>::TWriter, public CRecordedRows<T> {
public:
	explicit CRecordingWriter( int width ) { this->Width = width; }
	T* GetLineBuffer( int y ) override { return this->Take( y, static_cast<size_t>( this->Width ) ); }
	void ReleaseLine( int y ) override { this->Give( y ); }
	void SetImageFlag() override {}
};

class CRecordingRleWriter : public Image::IRLEImageWriter, public CRecordedRows<Image::CRleStroke> {
public:
	explicit CRecordingRleWriter( int width ) { Width = width; }
	Image::CRleStroke* GetLineBuffer( int y ) override { return Take( y, static_cast<size_t>( Image::MaxRleLineWords( Width ) ) ); }
	Image::CRleStroke* GetLineBuffer( int y, int ) override { return GetLineBuffer( y ); }
	void CommitLine( int y, Image::CRleStroke* end ) override
	{
		std::vector<Image::CRleStroke>& row = Rows[y];
		row.resize( static_cast<size_t>( end - row.data() ) );
	}
	Image::CRleStroke* LockLine( int ) override { return nullptr; }
	void ReleaseLine( int y ) override { Give( y ); }
	void SetImageFlag() override {}
};

// Line y of a computed gray source is row (3 y) mod 256 of a table whose
// pixel x is (x + offset) mod 256, so any size costs one table.
class CComputedGrayLines : public Image::IImageLineSource {
public:
	explicit CComputedGrayLines( int width ) : table( static_cast<size_t>( width ) + 256 )
	{
		for( size_t i = 0; i < table.size(); i++ ) {
			table[i] = static_cast<uint8_t>( i * 7 % 256 );
		}
	}
	const void* GetLine( int y ) override { return table.data() + ( 3 * static_cast<int64_t>( y ) ) % 256; }
	uint8_t Pixel( int x, int y ) const { return table[static_cast<size_t>( x + ( 3 * static_cast<int64_t>( y ) ) % 256 )]; }

private:
	std::vector<uint8_t> table;
};

} // namespace RotationTests
