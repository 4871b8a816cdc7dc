// Fixtures of the model tests: small images, networks of two inputs, storages
// over networks, and a cache over test packages.
#pragma once

#include "examples/models/ExamplePatterns.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnRunner.h"
#include "image/models/ModelReaders.h"
#include "image/models/ModelWriters.h"
#include "image/module/Module.h"
#include "tests/core/models/CacheFixture.h"
#include "tests/support/ArchiveBytes.h"

#include "platform/ml/DnnLayers.h"

#include <cmath>
#include <functional>

namespace ModelsTest {

// A gray or RGB heap image with the pixels of pixel( x, y ).
inline Twk::CPtr<Image::IImage> RgbImage( int width, int height, const std::function<Image::CRGBColor( int x, int y )>& pixel )
{
	const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300, 300 );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, Image::ICT_Color, info.Ptr(), true );
	const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		Image::CRGBColor* line = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			line[x] = pixel( x, y );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

inline Twk::CPtr<Image::IImage> GrayImage( int width, int height, Image::CGrayColor level )
{
	Image::CBlankImageColor color;
	color.Gray = level;
	return Image::GetImagesCreator()->CreateFilledImage( width, height, 300, color, Image::ICT_Gray, 1 );
}

// A pixel pattern of the seed.
inline Image::CRGBColor Pattern( int x, int y, int seed = 0 )
{
	return Image::CRGBColor{ static_cast<uint8_t>( 37 * x + 11 * y + seed ), static_cast<uint8_t>( 5 * x * y + 3 * seed ), static_cast<uint8_t>( 200 - 9 * x + y ) };
}

// Sources "a" (2 values an object) and "b" (3 values), each through a dense
// layer of weights 1, 2, ... to the sinks "outA" (one value: the sum of the
// weighted values) and "outB".
inline Twk::CPtr<Orlix::CDnn> TwoInputNetwork()
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "a" );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "b" );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "da", { "a" } )->SetWeights( 1, 2, { 1, 2 }, { 0.5f } );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *network, "db", { "b" } )->SetWeights( 2, 3, { 1, 0, 0, 0, 0, 1 }, {} );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "outA", { "da" } );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "outB", { "db" } );
	return network;
}

// Every float of a blob.
inline std::vector<float> Values( const Twk::CPtr<Orlix::CDnnBlob>& blob )
{
	std::vector<float> values( static_cast<size_t>( blob->GetDataSize() ) );
	blob->CopyTo( values.data(), blob->GetDataSize() );
	return values;
}

// The example network's three outputs for a 4 x 4 RGB image, by hand: the
// dense layer over r, g, b / 255 of each pixel, its softmax and sigmoid.
struct CExampleOutputs {
	std::vector<float> Probs;
	std::vector<float> Conf;
	std::vector<float> XyMean;
};

inline CExampleOutputs ExpectedExampleOutputs( Image::IImage& image )
{
	const Twk::CPtr<Orlix::CFullyConnectedLayer> dense =
		Twk::CheckedCast<Orlix::CFullyConnectedLayer>( ExamplePatterns::CreateNetwork()->GetLayer( "dense" ) );
	std::vector<double> input;
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( &image );
	for( int y = 0; y < ExamplePatterns::InputSide; y++ ) {
		const Image::CRGBColor* line = reader->GetLine( y );
		for( int x = 0; x < ExamplePatterns::InputSide; x++ ) {
			for( const uint8_t v : { line[x].Red, line[x].Green, line[x].Blue } ) {
				input.push_back( v * ( 1.f / 255 ) );
			}
		}
		reader->ReleaseLine( y );
	}
	CExampleOutputs outputs;
	double sum = 0;
	for( int o = 0; o < dense->GetNumberOfElements(); o++ ) {
		double value = dense->GetFreeTerms()[static_cast<size_t>( o )];
		for( size_t i = 0; i < input.size(); i++ ) {
			value += dense->GetWeights()[o * input.size() + i] * input[i];
		}
		outputs.XyMean.push_back( static_cast<float>( value ) );
		outputs.Conf.push_back( static_cast<float>( 1 / ( 1 + std::exp( -value ) ) ) );
		sum += std::exp( value );
	}
	for( const float value : outputs.XyMean ) {
		outputs.Probs.push_back( static_cast<float>( std::exp( value ) / sum ) );
	}
	return outputs;
}

inline void ExpectNear( const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-5f )
{
	ASSERT_EQ( actual.size(), expected.size() );
	for( size_t i = 0; i < actual.size(); i++ ) {
		EXPECT_NEAR( actual[i], expected[i], tolerance ) << i;
	}
}

} // namespace ModelsTest
