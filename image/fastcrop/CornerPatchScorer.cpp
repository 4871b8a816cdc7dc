/*
 * Rates the four corners of each candidate quadrangle in two stages. CalculateCornerPatches
 * derives a small quadrangle around each vertex, warps it out of the working image and stores the
 * patch in the candidate; CalculateCornerScores then runs the network on the stored patches, so it
 * has to come second. Equal patch quadrangles share one image object, and the second stage relies
 * on this by caching scores under the image's address. The network reads 256 pixels, so a square
 * patch needs a + b = 15.
 */
#include "image/fastcrop/CornerPatchScorer.h"

#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/BlankImageColor.h"
#include "image/transform/Algorithm.h"
#include "image/transform/PerspectiveMatrix.h"
#include "image/transform/TransformerParams.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Image::FastCrop {

namespace {

using Drennix::Geometry::CFPoint;
using Drennix::Geometry::CFVector;

// The blocks of the network's weights.
constexpr size_t W1 = 0;
// Each block starts where the previous one ends: B1 is 288, W2 320, B2 9536, W3 9568, and B5 comes
// out at 19904, the last weight. A changed layer size shifts all later offsets, which the
// assertion below catches if the total changes.
constexpr size_t B1 = W1 + 32 * 9;
constexpr size_t W2 = B1 + 32;
constexpr size_t B2 = W2 + 32 * 32 * 9;
constexpr size_t W3 = B2 + 32;
constexpr size_t B3 = W3 + 32 * 288;
constexpr size_t W4 = B3 + 32;
constexpr size_t B4 = W4 + 32 * 32;
constexpr size_t W5 = B4 + 32;
constexpr size_t B5 = W5 + 32;
static_assert( B5 + 1 == CCornerNetwork::WeightCount );

// Beyond these sums the logistic is 0 or 1 in single precision.
constexpr float LowestSum = -87.3365478515625f;
constexpr float HighestSum = 88.f;

inline float ReLU( float z )
{
	return z > 0 ? z : 0.f;
}

// The dot product of count floats (a multiple of 8) in eight running sums.
inline float Dot( const float* a, const float* b, int count )
{
	// Eight independent sums let the compiler use vector instructions. The order of additions
	// affects the rounding, so regrouping them can change a score in its last bits.
	float sums[8] = {};
	for( int j = 0; j < count; j += 8 ) {
		for( int t = 0; t < 8; t++ ) {
			sums[t] += a[j + t] * b[j + t];
		}
	}
	return ( ( sums[0] + sums[1] ) + ( sums[2] + sums[3] ) ) + ( ( sums[4] + sums[5] ) + ( sums[6] + sums[7] ) );
}

// The side n of a patch, checked.
int PatchSide( int a, int b )
{
	// The sum is taken in 64 bits, so that large arguments reach the range check instead of
	// overflowing.
	const int64_t n = int64_t{ a } + 1 + b;
	TWK_ASSERT( n >= 1 && n <= MaxImageSide );
	return static_cast<int>( n );
}

Twk::CArray<CFPoint> PointsOf( const CIntQuadrangle& quadrangle )
{
	Twk::CArray<CFPoint> points;
	for( const Twk::CPoint& p : quadrangle ) {
		points.emplace_back( p );
	}
	return points;
}

// The result's corner pixels, top-left first, clockwise.
Twk::CArray<CFPoint> PatchCorners( int n )
{
	// Corners are pixel centres, so a side of 16 spans 0 to 15.
	const double last = n - 1;
	return { CFPoint( 0, 0 ), CFPoint( last, 0 ), CFPoint( last, last ), CFPoint( 0, last ) };
}

struct CPatchKeyHash {
	size_t operator()( const CIntQuadrangle& quadrangle ) const { return HashPatchQuadrangle( quadrangle ); }
};

// Points are compared in order. The same four points starting from another corner are a different
// key, as they must be, because their warp is turned.
struct CPatchKeyEqual {
	bool operator()( const CIntQuadrangle& a, const CIntQuadrangle& b ) const { return std::equal( a.begin(), a.end(), b.begin(), b.end() ); }
};

} // namespace

void CalculateCornerPatches( int a, int b, IImage* workingImage, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	TWK_ASSERT( workingImage != nullptr );
	const Twk::CArray<CFPoint> corners = PatchCorners( PatchSide( a, b ) );
	std::unordered_map<CIntQuadrangle, Twk::CPtr<IImage>, CPatchKeyHash, CPatchKeyEqual> cache;
	for( CQuadrangleHypothesis& candidate : candidates ) {
		for( int i = 0; i < 4; i++ ) {
			CIntQuadrangle quadrangle;
			GetCornerPatchQuadrangle( a, b, quadrangle, candidate.Quadrangle, i );
			// Candidates with a common vertex often differ slightly in their edges, yet rounding
			// to whole pixels can give them the same patch quadrangle and thus one warp.
			if( const auto found = cache.find( quadrangle ); found != cache.end() ) {
				candidate.CornerPatches[i] = found->second;
			} else if( !CanCalculatePerspectiveMatrix( PointsOf( quadrangle ), corners ) ) {
				// A corner so sharp or so flat that its patch is a line.
				candidate.CornerPatches[i] = nullptr;
			} else {
				Twk::CPtr<IImage> patch;
				WarpCornerPatch( a, b, patch, workingImage, quadrangle );
				candidate.CornerPatches[i] = patch;
				cache.emplace( quadrangle, patch );
			}
		}
	}
}

void GetCornerPatchQuadrangle( int a, int b, CIntQuadrangle& patch, const CIntQuadrangle& quadrangle, int i )
{
	TWK_ASSERT( quadrangle.Size() == 4 && i >= 0 && i < 4 );
	const CFPoint p( quadrangle[i] );
	// u runs to the next vertex and v to the previous one, so the patch turns with the corner: at
	// the bottom-right vertex of an upright rectangle u points left and v up.
	const CFVector u = CFVector( p, CFPoint( quadrangle[( i + 1 ) % 4] ) ).GetNormalized();
	const CFVector v = CFVector( p, CFPoint( quadrangle[( i + 3 ) % 4] ) ).GetNormalized();
	const auto at = [&]( double su, double sv ) { return CFPoint( p.x + su * u.x + sv * v.x, p.y + su * u.y + sv * v.y ).Round(); };
	// For P = (100, 50), u = (1, 0), v = (0, 1), a = 12 and b = 3 the points are (97, 47), (112,
	// 47), (112, 62), (97, 62). The 15 pixels of a side meet the 15 steps between 16 pixel
	// centres, so the scale stays about 1 and the vertex lands at patch pixel (3, 3).
	patch.SetAt( 0, at( -b, -b ) );
	patch.SetAt( 1, at( a, -b ) );
	patch.SetAt( 2, at( a, a ) );
	patch.SetAt( 3, at( -b, a ) );
}

void WarpCornerPatch( int a, int b, Twk::CPtr<IImage>& patch, IImage* workingImage, const CIntQuadrangle& quadrangle )
{
	TWK_ASSERT( workingImage != nullptr && quadrangle.Size() == 4 );
	const int n = PatchSide( a, b );
	const Twk::CPtr<IImageInfo> info = workingImage->GetImageInfo();
	const Twk::CPtr<IProjectiveTransformationParamsFactory> factory =
		Twk::CreateObject<IProjectiveTransformationParamsFactory>( u"Image.ProjectiveTransformationParamsFactory" );
	factory->SetInterpolation( true );
	factory->SetFillOutside( true );
	factory->SetPixelCentres( true );
	factory->SetFillColor( WhiteBlankImageColor );
	factory->SetResultSize( Twk::CSize( n, n ) );
	std::array<CFPoint, 4> points;
	for( int i = 0; i < 4; i++ ) {
		points[static_cast<size_t>( i )] = CFPoint( quadrangle[i] );
	}
	Twk::CPtr<IAlgorithm> algorithm;
	factory->CreateAlgorithm( algorithm, Twk::CSize( info->GetWidth(), info->GetHeight() ), points );
	patch = ApplyAlgorithm( workingImage, algorithm.Ptr(), nullptr );
}

uint32_t HashPatchQuadrangle( const CIntQuadrangle& quadrangle )
{
	uint32_t hash = 0;
	for( const Twk::CPoint& p : quadrangle ) {
		// Negative coordinates wrap to large unsigned values, which is well defined; a first point
		// (1, 2) gives 33 * 1 + 2 = 35.
		hash = 33 * hash + static_cast<uint32_t>( p.x );
		hash = 33 * hash + static_cast<uint32_t>( p.y );
	}
	return hash;
}

void CalculateCornerScores( const Twk::CArray<float>& network, Twk::CArray<CQuadrangleHypothesis>& candidates )
{
	CCornerNetwork corners( network );
	// The raw addresses are valid keys because the candidates hold their patches throughout the
	// call, so no address can be reused for another image.
	std::unordered_map<const IImage*, float> cache;
	std::array<float, CornerPatchPixels> pixels;
	for( CQuadrangleHypothesis& candidate : candidates ) {
		for( int i = 0; i < 4; i++ ) {
			const IImage* patch = candidate.CornerPatches[i].Ptr();
			if( patch == nullptr ) {
				candidate.CornerScores[i] = 0;
				continue;
			}
			if( const auto found = cache.find( patch ); found != cache.end() ) {
				candidate.CornerScores[i] = found->second;
				continue;
			}
			GetPatchPixels( candidate.CornerPatches[i].Ptr(), pixels );
			const float score = corners.Run( pixels );
			cache.emplace( patch, score );
			candidate.CornerScores[i] = score;
		}
	}
}

void GetPatchPixels( IImage* patch, std::array<float, CornerPatchPixels>& pixels )
{
	TWK_ASSERT( patch != nullptr );
	const Twk::CPtr<IImageInfo> info = patch->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	TWK_ASSERT( width > 0 && height > 0 && int64_t{ width } * height == CornerPatchPixels );
	const auto reader = GetTypedImageReader<CGrayColor>( patch );
	for( int y = 0; y < height; y++ ) {
		const CGrayColor* line = reader->GetLine( y );
		for( int x = 0; x < width; x++ ) {
			// The bytes stay in the range 0 to 255; the network's weights take them unscaled.
			pixels[static_cast<size_t>( y * width + x )] = static_cast<float>( line[x] );
		}
		reader->ReleaseLine( y );
	}
}

// Only the pointer is kept, so the array of weights must outlive this object and must not be
// resized meanwhile.
CCornerNetwork::CCornerNetwork( const Twk::CArray<float>& weights ) : weights( weights.data() )
{
	TWK_ASSERT( weights.size() == WeightCount );
}

// Writes its intermediate results to the member buffers, so one object must not run on two threads
// at once. Nothing carries over between runs, since the entries used are overwritten each time.
float CCornerNetwork::Run( const std::array<float, CornerPatchPixels>& x )
{
	// The loops run along contiguous outputs, so that the compiler can
	// vectorize them: each layer's windows are first laid out by tap.
	// 3 x 3, stride 2: 16 x 16 to 32 x 7 x 7.
	for( int t = 0; t < 9; t++ ) {
		const int dy = t / 3;
		const int dx = t % 3;
		for( int r = 0; r < 7; r++ ) {
			for( int c = 0; c < 7; c++ ) {
				// Tap 5 is dy = 1, dx = 2; for r = 2, c = 3 it reads row 5, column 8, that is
				// x[88], and stores it at 5 * 52 + 17 = 277. The highest row or column read is 2 *
				// 6 + 2 = 14, so the last row and column of the patch have no influence.
				inputTaps[static_cast<size_t>( t * InputTapStride + r * 7 + c )] = x[static_cast<size_t>( ( 2 * r + dy ) * CornerPatchSide + 2 * c + dx )];
			}
		}
	}
	for( int f = 0; f < 32; f++ ) {
		const float* w = weights + W1 + 9 * f;
		float sums[InputTapStride] = {};
		for( int t = 0; t < 9; t++ ) {
			const float weight = w[t];
			const float* taps = inputTaps.data() + t * InputTapStride;
			// The loop covers the three padding entries too, for whole vectors; they add 0, and
			// only the first 49 sums are used.
			for( int p = 0; p < InputTapStride; p++ ) {
				sums[p] += weight * taps[p];
			}
		}
		const float bias = weights[B1 + f];
		for( int p = 0; p < 49; p++ ) {
			layer1[static_cast<size_t>( f * 49 + p )] = ReLU( sums[p] + bias );
		}
	}
	// 3 x 3, stride 2 over 32 channels: to 32 x 3 x 3, the taps in W2's order
	// (channel, row, column).
	for( int k = 0; k < 32; k++ ) {
		const float* in = layer1.data() + k * 49;
		for( int t = 0; t < 9; t++ ) {
			const int dy = t / 3;
			const int dx = t % 3;
			// Tap j = 9 * k + t meets weight w[j] below: channel 2, tap 4 is j = 22 and starts at
			// 22 * 12 = 264.
			float* taps = layerTaps.data() + ( k * 9 + t ) * LayerTapStride;
			for( int r = 0; r < 3; r++ ) {
				for( int c = 0; c < 3; c++ ) {
					taps[r * 3 + c] = in[( 2 * r + dy ) * 7 + 2 * c + dx];
				}
			}
		}
	}
	for( int f = 0; f < 32; f++ ) {
		const float* w = weights + W2 + f * 288;
		float sums[LayerTapStride] = {};
		for( int j = 0; j < 288; j++ ) {
			const float weight = w[j];
			const float* taps = layerTaps.data() + j * LayerTapStride;
			for( int p = 0; p < LayerTapStride; p++ ) {
				sums[p] += weight * taps[p];
			}
		}
		const float bias = weights[B2 + f];
		for( int p = 0; p < 9; p++ ) {
			// Stored by channel, then row, then column, the order in which the 288 inputs of W3
			// are read.
			layer2[static_cast<size_t>( f * 9 + p )] = ReLU( sums[p] + bias );
		}
	}
	// Dense 288 to 32, then 32 to 32, then to the sum.
	for( int o = 0; o < 32; o++ ) {
		layer3[static_cast<size_t>( o )] = ReLU( Dot( weights + W3 + 288 * o, layer2.data(), 288 ) + weights[B3 + o] );
	}
	for( int o = 0; o < 32; o++ ) {
		layer4[static_cast<size_t>( o )] = ReLU( Dot( weights + W4 + 32 * o, layer3.data(), 32 ) + weights[B4 + o] );
	}
	const float z = Dot( weights + W5, layer4.data(), 32 ) + weights[B5];
	// The two cuts also keep the argument of std::exp below about 87.34, where its result is still
	// finite in single precision.
	if( z < LowestSum ) {
		return 0.f;
	}
	if( z > HighestSum ) {
		return 1.f;
	}
	return 1.f / ( 1.f + std::exp( -z ) );
}

} // namespace Image::FastCrop
