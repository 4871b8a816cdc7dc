// The CNN crop's corner detector: the corner crops' sizes and chains, the
// heat-map peak beside a brute force, the decoding of the detector's blob,
// and bright dots found through the whole chain by the dot detector.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "image/crop/CnnCropDetector.h"
#include "image/models/CnnStorage.h"
#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"

#include "platform/ml/DnnLayers.h"

#include <cfloat>
#include <cmath>
#include <random>

namespace {

using Drennix::Geometry::CFPoint;

// Follows the corner detector stage by stage and then as a whole. The size of the corner crops
// comes from the metaparameters, four mirrored crops are cut from the scaled image, and the heat
// maps, one per corner, are decoded to points by finding a peak in each. The last case installs a
// dot detector and runs DetectCorners over all of it. Corners go clockwise from the top left
// throughout, and crops, maps and points share that index.
class CnnCropDetectorTest : public CnnCropTest::ModelsTest {};

// Metaparameters as a storage holds them.
Twk::CPtr<Image::Cnn::IKeyValueMetaparams> Metaparams( const FixedCropModels::CMetaparams& pairs )
{
	// Metaparameters are read from a storage, and a storage is built from a network, so a source
	// joined to a sink serves as the carrier. It is never run here.
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	Orlix::AddLayer<Orlix::CSinkLayer>( *network, "out", { "in" } );
	return Image::Cnn::CastToKeyValueMetaparams( Image::CreateCnnStorage( *network, nullptr, pairs )->GetMetaparams().Ptr() );
}

// The peak as the rule says, by brute force in doubles where the rule allows.
CFPoint ReferencePeak( const std::vector<float>& map, int width, int height )
{
	// Starting from 0 with a strict comparison, only a positive value moves the peak away from (0,
	// 0), and the first of equal maxima in row order stays.
	float best = 0.f;
	int px = 0;
	int py = 0;
	for( int i = 0; i < width * height; i++ ) {
		if( map[static_cast<size_t>( i )] > best ) {
			best = map[static_cast<size_t>( i )];
			px = i % width;
			py = i / width;
		}
	}
	// The sums stay in float and run in row order because the seeded maps are compared for exact
	// equality; sums in double could differ in the last bits.
	float s = 0.f;
	float sx = 0.f;
	float sy = 0.f;
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			// A window of 7 x 7 cells around the peak, clipped by the loops' bounds at the map's
			// edges.
			if( std::abs( x - px ) <= 3 && std::abs( y - py ) <= 3 ) {
				const float v = map[static_cast<size_t>( y * width + x )];
				s += v;
				sx += static_cast<float>( x ) * v;
				sy += static_cast<float>( y ) * v;
			}
		}
	}
	// The lower bound of 2^-23 keeps the division defined when the window sums to zero; an
	// all-zero map then gives (0, 0).
	const double d = std::max( s, FLT_EPSILON );
	// The point is not clamped to the map, which is enough for maps without negative values: their
	// weighted mean already lies among the cells.
	return CFPoint( sx / d, sy / d );
}

TEST_F( CnnCropDetectorTest, CornerCropsAreMultiplesOfTheScaleAndBadSizesAreRefused )
{
	// 1000 * 256 / 1024 = 250, less 250 mod 4: 248.
	EXPECT_EQ( Image::CnnCrop::GetCornerCropSize( { 1000, 700 }, *Metaparams( FixedCropModels::DetectorMetaparams( "1024,1024", "256,256", "4" ) ) ),
		Twk::CSize( 248, 172 ) );
	// The products in 64 bits: 30000 * 100000 overflows 32.
	EXPECT_EQ( Image::CnnCrop::GetCornerCropSize(
				   { 30000, 30000 }, *Metaparams( FixedCropModels::DetectorMetaparams( "1000000,1000000", "100000,100000", "8" ) ) ),
		Twk::CSize( 3000, 3000 ) );
	// Each row spoils one value of a usable set, "512,512", "160,160" and "4", which by the rule
	// above gives crops of 160 x 160.
	const char* const bad[][3] = {
		{ "512x512", "160,160", "4" },
		{ "abc", "160,160", "4" },
		{ "512,512", "160", "4" },
		{ "512,512", "160,160", "4.5" },
		{ "0,512", "160,160", "4" },
		{ "512,-1", "160,160", "4" },
		{ "512,512", "0,160", "4" },
		{ "512,512", "160,160", "0" },
		{ "512,512", "160,160", "-4" },
		// Crops of no width (3 pixels less their remainder by 4) or beyond the image.
		{ "512,512", "3,160", "4" },
		{ "512,512", "1024,160", "4" },
	};
	for( const auto& values : bad ) {
		SCOPED_TRACE( testing::Message() << values[0] << " " << values[1] << " " << values[2] );
		EXPECT_INTERNAL_ERROR(
			Image::CnnCrop::GetCornerCropSize( { 512, 512 }, *Metaparams( FixedCropModels::DetectorMetaparams( values[0], values[1], values[2] ) ) ) );
	}
	// A missing key.
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::GetCornerCropSize( { 512, 512 }, *Metaparams( { { "DetectorImageSize", "512,512" } } ) ) );
}

TEST_F( CnnCropDetectorTest, EachCornerCropShowsItsCornerTopLeftAndItsChainMapsBack )
{
	// Width and height differ, in the image and in the crops, so swapped axes would show up.
	constexpr int width = 37;
	constexpr int height = 23;
	const auto brightness = []( int x, int y ) { return ( 7 * x + 13 * y ) % 256; };
	const Twk::CPtr<Image::IImage> scaled = CnnCropTest::DrawImage( Image::ICT_Gray, width, height, brightness );
	const Twk::CSize size( 12, 8 );
	const Image::CnnCrop::CCornerImages corners = Image::CnnCrop::CutCornerImages( scaled.Ptr(), size );
	// The image pixel that must land at (0, 0) of each crop: right crops are mirrored in x, bottom
	// crops in y.
	const std::array<Twk::CPoint, 4> expected = { Twk::CPoint( 0, 0 ), Twk::CPoint( width - 1, 0 ), Twk::CPoint( width - 1, height - 1 ),
		Twk::CPoint( 0, height - 1 ) };
	for( int i = 0; i < 4; i++ ) {
		SCOPED_TRACE( i );
		const Image::CImageAndConverter& corner = corners[static_cast<size_t>( i )];
		const Twk::CPtr<Image::IImageInfo> info = corner.Image->GetImageInfo();
		ASSERT_EQ( Twk::CSize( info->GetWidth(), info->GetHeight() ), size );
		EXPECT_EQ( corner.Converter->BackwardPoint( Twk::CPoint( 0, 0 ) ), expected[static_cast<size_t>( i )] );
		// Every pixel is the scaled image's pixel mirrored into place.
		const bool right = i == 1 || i == 2;
		const bool bottom = i == 2 || i == 3;
		const auto reader = Image::GetTypedImageReader<Image::CGrayColor>( corner.Image.Ptr() );
		for( int y = 0; y < size.cy; y++ ) {
			const Image::CGrayColor* line = reader->GetLine( y );
			for( int x = 0; x < size.cx; x++ ) {
				// Pixel indices mirror around width - 1: column 2 of a right crop is column 34 of
				// the image.
				const Twk::CPoint source( right ? width - 1 - x : x, bottom ? height - 1 - y : y );
				ASSERT_EQ( corner.Converter->BackwardPoint( Twk::CPoint( x, y ) ), source ) << x << " " << y;
				ASSERT_EQ( line[x], 255 - brightness( source.x, source.y ) ) << x << " " << y;
			}
			reader->ReleaseLine( y );
		}
		// Positions too: (x, y) of the crop is (w - x, y) of the image for a right corner.
		const CFPoint position = corner.Converter->BackwardPosition( CFPoint( 2.25, 3.5 ) );
		// Positions mirror around the full width, not width - 1, since they measure from the
		// pixels' edges: 37 - 2.25 = 34.75. Pixel 2 covers 2 to 3 and so maps to 34 to 35, which
		// is pixel 34.
		EXPECT_DOUBLE_EQ( position.x, right ? width - 2.25 : 2.25 );
		EXPECT_DOUBLE_EQ( position.y, bottom ? height - 3.5 : 3.5 );
	}
}

TEST_F( CnnCropDetectorTest, HeatMapPeakCases )
{
	using Image::CnnCrop::FindHeatMapPeak;
	// In the tie, (7, 0) is met first and its window also takes in (6, 1) and (7, 1): x is (7 + 6
	// + 7) / 3 and y is (0 + 1 + 1) / 3. In "held at the far side", 1 at (3, 3) and -1 at (2, 2)
	// cancel, so x would be (3 - 2) * 2^23 without the limit at 3.
	struct {
		const char* Name;
		int Width;
		int Height;
		std::vector<float> Map;
		CFPoint Expected;
	} const cases[] = {
		// No positive value: the clipped window at (0, 0), 4 x 4 cells.
		{ "all zero", 5, 5, std::vector<float>( 25, 0.f ), { 0, 0 } },
		{ "negative inside the window", 3, 2, { -1.f, 0.f, 0.f, 0.f, 0.f, 0.f }, { 0, 0 } },
		{ "zero sum of negatives", 5, 1, { -1.f, 0.f, 0.f, -1.f, 0.f }, { 0, 0 } },
		// A single cell: itself.
		{ "one cell", 9, 9, [] { std::vector<float> m( 81, 0.f ); m[4 * 9 + 6] = 2.f; return m; }(), { 6, 4 } },
		// The first of equal maxima wins; the window is clipped at the border.
		{ "border and a tie", 8, 3, { 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 }, { 20.0 / 3, 2.0 / 3 } },
		// Negatives drop the divisor to 2^-23: the point is held inside the map.
		{ "held inside", 4, 4, { 1.f, -1.f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0 } },
		{ "held at the far side", 4, 4, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1.f, 0, 0, 0, 0, 1.f }, { 3, 3 } },
		{ "an empty map", 0, 0, {}, { 0, 0 } },
	};
	for( const auto& test : cases ) {
		SCOPED_TRACE( test.Name );
		const CFPoint peak = FindHeatMapPeak( test.Map, test.Width, test.Height );
		EXPECT_NEAR( peak.x, test.Expected.x, 1e-6 );
		EXPECT_NEAR( peak.y, test.Expected.y, 1e-6 );
	}
	// Seeded maps without negative values: the brute force exactly.
	std::mt19937 random( 17 );
	// The fixed seed and plain remainders, in place of a library distribution, repeat the same
	// maps on every run.
	for( int round = 0; round < 200; round++ ) {
		// Sides from 1 to 20 include maps smaller than the 7-cell window, where clipping acts on
		// both sides at once.
		const int width = 1 + static_cast<int>( random() % 20 );
		const int height = 1 + static_cast<int>( random() % 20 );
		std::vector<float> map( static_cast<size_t>( width * height ) );
		for( float& v : map ) {
			v = random() % 3 == 0 ? 0.f : static_cast<float>( random() % 1000 ) / 1000.f;
		}
		const CFPoint expected = ReferencePeak( map, width, height );
		const CFPoint peak = FindHeatMapPeak( map, width, height );
		ASSERT_EQ( peak.x, expected.x ) << round;
		ASSERT_EQ( peak.y, expected.y ) << round;
	}
}

TEST_F( CnnCropDetectorTest, DecodingReadsFourMapsAndRefusesOtherBatches )
{
	std::vector<float> values( 4 * 2 * 3, 0.f );
	for( int i = 0; i < 4; i++ ) {
		// Sets one cell in each map of 2 rows by 3 columns. For i = 2 the index is 12 + 2 + 3 =
		// 17, the sixth cell of the third map, which is (2, 1).
		values[static_cast<size_t>( i * 6 + i % 3 + 3 * ( i / 2 ) )] = 1.f;
	}
	const Image::CnnCrop::CCornerPoints points = Image::CnnCrop::DecodeCornerHeatMaps( CnnCropTest::Blob( 4, 2, 3, values ).Ptr() );
	const CFPoint expected[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 0, 1 } };
	for( int i = 0; i < 4; i++ ) {
		// Exact, since a single cell of 1 makes the weighted mean that cell's own coordinates.
		EXPECT_EQ( points[static_cast<size_t>( i )].x, expected[i].x ) << i;
		EXPECT_EQ( points[static_cast<size_t>( i )].y, expected[i].y ) << i;
	}
	// There must be one map per corner, so batches of 3 and 5 are refused, even when the blob is
	// well formed.
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::DecodeCornerHeatMaps( CnnCropTest::Blob( 3, 2, 3, std::vector<float>( 18, 0.f ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::DecodeCornerHeatMaps( CnnCropTest::Blob( 5, 1, 1, std::vector<float>( 5, 0.f ) ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CnnCrop::DecodeCornerHeatMaps( nullptr ) );
}

TEST_F( CnnCropDetectorTest, BrightDotsAreFoundWithinTheScaleThroughTheWholeChain )
{
	constexpr int scale = 4;
	// The scale built into the model and the "4" in its metaparameters have to agree. For a 512 x
	// 384 image the crops are 160 x 120, so the right ones start at column 352 and the bottom ones
	// at row 264, and each dot lies within its own corner's crop.
	Install( { { FixedCropModels::GenericDetectorName,
		FixedCropModels::DotDetector( scale, FixedCropModels::DetectorMetaparams( "512,384", "160,120", "4" ) ) } } );
	const Twk::CPtr<Image::Cnn::IStorage> detector = Image::CTolvarenCorePatternsManager::Get()->GetCnnCropDetector( 1 );
	// Dots of 5 x 5 pixels around the corners of a page inside each corner region.
	const std::array<CFPoint, 4> dots = { CFPoint( 41, 30 ), CFPoint( 470, 57 ), CFPoint( 455, 350 ), CFPoint( 63, 333 ) };
	for( const auto type : { Image::ICT_Gray, Image::ICT_Color } ) {
		SCOPED_TRACE( type );
		const Twk::CPtr<Image::IImage> scaled = CnnCropTest::DrawImage( type, 512, 384, [&]( int x, int y ) {
			for( const CFPoint& dot : dots ) {
				if( std::abs( x - dot.x ) <= 2 && std::abs( y - dot.y ) <= 2 ) {
					return 255;
				}
			}
			return 30;
		} );
		// The points come back in the coordinates of the whole scaled image, with the crops'
		// mirroring undone, so they compare directly with the dots.
		const Image::CnnCrop::CCornerPoints found = Image::CnnCrop::DetectCorners( detector.Ptr(), scaled.Ptr() );
		for( int i = 0; i < 4; i++ ) {
			// The tolerance is the scale, 4 pixels: the dot at x = 470 may be found anywhere from
			// 466 to 474.
			EXPECT_NEAR( found[static_cast<size_t>( i )].x, dots[static_cast<size_t>( i )].x, scale ) << i;
			EXPECT_NEAR( found[static_cast<size_t>( i )].y, dots[static_cast<size_t>( i )].y, scale ) << i;
		}
	}
}

} // namespace
