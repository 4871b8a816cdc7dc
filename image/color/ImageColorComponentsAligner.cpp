// The measurement walks the mask's runs once; for every displacement the
// squared channel differences of a run are summed sixteen pixels a step in
// 32-bit lanes (a run of at most 32766 pixels keeps them exact) and added
// into 64-bit totals, which stay below 2^53 and so equal sums of doubles.
#include "image/color/ImageColorComponentsAligner.h"

#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Image {

namespace {

constexpr int Radius = 2;
constexpr int Side = 2 * Radius + 1;
constexpr int MinCount = 50;

// Row-major index: (-2, -2) is 0, (0, 0) is 12 and (2, 2) is 24. measure fills its tables by this
// index and FitQuadratic reads them by it.
int Cell( int dx, int dy )
{
	return ( dy + Radius ) * Side + dx + Radius;
}

// Rows of the source split into red, green and blue planes, five rows kept
// (row r in slot r mod 5), each read once while the window moves down.
class CPlanarRows {
public:
	CPlanarRows( IImage* image, int width ) : reader( GetTypedImageReader<CRGBColor>( image ) ), width( width ), planes( 3 * Side * static_cast<size_t>( width ) )
	{
		// -1 equals no row number, so the first request for a slot loads it.
		std::fill( std::begin( rows ), std::end( rows ), -1 );
	}
	// Channel 0 red, 1 green, 2 blue.
	const uint8_t* Row( int r, int channel )
	{
		// Any five consecutive rows land in five different slots: 8 to 12 take 3, 4, 0, 1, 2.
		// Pointers to rows y - 2 to y + 2 therefore stay valid together, which measure relies on;
		// asking for row y + 3 overwrites row y - 2.
		const int slot = r % Side;
		if( rows[slot] != r ) {
			load( r, slot );
		}
		return planes.data() + ( static_cast<size_t>( slot ) * 3 + channel ) * width;
	}

private:
	const Twk::CPtr<IRGBImageReader> reader;
	const int width;
	std::vector<uint8_t> planes;
	int rows[Side];

	void load( int r, int slot )
	{
		UseRow( *reader, r, [&]( const CRGBColor* pixels ) {
			uint8_t* red = planes.data() + static_cast<size_t>( slot ) * 3 * width;
			uint8_t* green = red + width;
			uint8_t* blue = green + width;
			for( int x = 0; x < width; x++ ) {
				red[x] = pixels[x].Red;
				green[x] = pixels[x].Green;
				blue[x] = pixels[x].Blue;
			}
		} );
		rows[slot] = r;
	}
};

// Squares of a - b of sixteen bytes added pairwise into four 32-bit lanes.
inline __m128i SquaredDifferences( __m128i a, __m128i b, __m128i sum )
{
	const __m128i zero = _mm_setzero_si128();
	// Widening to 16 bits first keeps differences from -255 to 255 exact. The multiply-add squares
	// them and adds neighbours, at most 2 x 65025 = 130050, so each lane gains four squares per
	// step.
	const __m128i low = _mm_sub_epi16( _mm_unpacklo_epi8( a, zero ), _mm_unpacklo_epi8( b, zero ) );
	const __m128i high = _mm_sub_epi16( _mm_unpackhi_epi8( a, zero ), _mm_unpackhi_epi8( b, zero ) );
	return _mm_add_epi32( sum, _mm_add_epi32( _mm_madd_epi16( low, low ), _mm_madd_epi16( high, high ) ) );
}

uint32_t LaneSum( __m128i v )
{
	alignas( 16 ) uint32_t lanes[4];
	_mm_store_si128( reinterpret_cast<__m128i*>( lanes ), v );
	// Even all lanes together fit: 32766 pixels x 65025 = 2130609150, below 2^32.
	return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Over n pixels: (R - G')^2, (R - B')^2 and (G - B')^2, the primed channels
// from the displaced row.
void AddSquares( const uint8_t* red, const uint8_t* green, const uint8_t* movedGreen, const uint8_t* movedBlue, int n, uint64_t sums[3] )
{
	__m128i redGreen = _mm_setzero_si128();
	__m128i redBlue = _mm_setzero_si128();
	__m128i greenBlue = _mm_setzero_si128();
	int i = 0;
	for( ; i + 16 <= n; i += 16 ) {
		// Unaligned loads, since a run and its displacement may start at any byte.
		const __m128i r = _mm_loadu_si128( reinterpret_cast<const __m128i*>( red + i ) );
		const __m128i g = _mm_loadu_si128( reinterpret_cast<const __m128i*>( green + i ) );
		const __m128i mg = _mm_loadu_si128( reinterpret_cast<const __m128i*>( movedGreen + i ) );
		const __m128i mb = _mm_loadu_si128( reinterpret_cast<const __m128i*>( movedBlue + i ) );
		redGreen = SquaredDifferences( r, mg, redGreen );
		redBlue = SquaredDifferences( r, mb, redBlue );
		greenBlue = SquaredDifferences( g, mb, greenBlue );
	}
	uint32_t rg = LaneSum( redGreen );
	uint32_t rb = LaneSum( redBlue );
	uint32_t gb = LaneSum( greenBlue );
	for( ; i < n; i++ ) {
		const int a = red[i] - movedGreen[i];
		const int b = red[i] - movedBlue[i];
		const int c = green[i] - movedBlue[i];
		rg += static_cast<uint32_t>( a * a );
		rb += static_cast<uint32_t>( b * b );
		gb += static_cast<uint32_t>( c * c );
	}
	sums[0] += rg;
	sums[1] += rb;
	sums[2] += gb;
}

double Length( double x, double y )
{
	return std::hypot( x, y );
}

// The integer part, the fraction in 15 bits and the four bilinear weights
// of one channel's shift.
struct CChannelSampling {
	int Ix = 0;
	int Iy = 0;
	int32_t W00 = 0;
	int32_t W10 = 0;
	int32_t W01 = 0;
	int32_t W11 = 0;

	CChannelSampling( const CChannelShift& shift, int width, int height )
	{
		// A NaN would get past the clamping and reach the conversion to int, which is undefined
		// for it.
		TWK_ASSERT( std::isfinite( shift.X ) && std::isfinite( shift.Y ) );
		// Beyond a side plus one the result is all gray anyway; the bound
		// keeps the integer parts within int.
		const double x = std::clamp( shift.X, -( width + 1.0 ), width + 1.0 );
		const double y = std::clamp( shift.Y, -( height + 1.0 ), height + 1.0 );
		int fx = 0;
		int fy = 0;
		split( x, Ix, fx );
		split( y, Iy, fy );
		// Each product is at most 2^30 and so within int. With both fractions at 16384 every
		// weight is 8192. Truncation can leave the four up to 3 short of 32768; the rounding term
		// in CreateShiftedImage absorbs that for white, which still comes out as 255.
		W00 = ( ( 32768 - fx ) * ( 32768 - fy ) ) >> 15;
		W10 = ( fx * ( 32768 - fy ) ) >> 15;
		W01 = ( ( 32768 - fx ) * fy ) >> 15;
		W11 = ( fx * fy ) >> 15;
	}

private:
	static void split( double value, int& whole, int& fraction )
	{
		// Floor rather than truncation keeps the fraction non-negative: -0.25 becomes -1 and 24576
		// / 32768.
		const double floor = std::floor( value );
		whole = static_cast<int>( floor );
		// The fraction is in [0, 1): half away from zero is half up.
		fraction = static_cast<int>( ( value - floor ) * 32768 + 0.5 );
		// A value such as 1.99999 rounds up to a full unit and is carried, giving 2 and 0.
		if( fraction == 32768 ) {
			fraction = 0;
			whole++;
		}
	}
};

uint8_t Luma( const CRGBColor& pixel )
{
	return static_cast<uint8_t>( ( 9798 * pixel.Red + 19235 * pixel.Green + 3735 * pixel.Blue + 16384 ) >> 15 );
}

} // namespace

CImageColorComponentsAligner::CImageColorComponentsAligner( IImage* sourceImage, IImage* maskImage ) : source( sourceImage ), mask( maskImage )
{
	TWK_ASSERT( source != nullptr && mask != nullptr );
	TWK_ASSERT( source->GetColorType() == ICT_Color && mask->GetColorType() == ICT_BlackWhite );
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const Twk::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	// Mask runs are used directly as source columns and rows, so the sizes must match.
	TWK_ASSERT( maskInfo->GetWidth() == width && maskInfo->GetHeight() == height );
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	resolution = info->GetHorizontalResolution();
}

// Fills one mean per displacement for each channel pair. A false result means some displacement
// had too few pixels, and the tables may then be only partly written.
bool CImageColorComponentsAligner::measure( double redGreen[WindowCells], double redBlue[WindowCells], double greenBlue[WindowCells] ) const
{
	uint64_t counts[WindowCells] = {};
	uint64_t sums[WindowCells][3] = {};
	CPlanarRows rows( source.Ptr(), width );
	const auto maskReader = GetTypedImageReader<CRleStroke>( mask.Ptr() );
	for( int y = 0; y < height; y++ ) {
		UseRow( *maskReader, y, [&]( const CRleStroke* runs ) {
			if( IsTerminator( *runs ) ) {
				return;
			}
			const uint8_t* red = rows.Row( y, 0 );
			const uint8_t* green = rows.Row( y, 1 );
			for( int dy = -Radius; dy <= Radius; dy++ ) {
				const int movedY = y + dy;
				// This row has no partner outside the image; other rows still count for the
				// displacement, so the counts differ from cell to cell.
				if( movedY < 0 || movedY >= height ) {
					continue;
				}
				const uint8_t* movedGreen = rows.Row( movedY, 1 );
				const uint8_t* movedBlue = rows.Row( movedY, 2 );
				for( int dx = -Radius; dx <= Radius; dx++ ) {
					const int cell = Cell( dx, dy );
					for( const CRleStroke* run = runs; !IsTerminator( *run ); run++ ) {
						// Keeps x + dx inside the row: at width 100 a run [90, 100) shrinks to
						// [90, 98) for dx = 2, and [0, 10) to [2, 10) for dx = -2.
						const int first = std::max<int>( run->Start, -dx );
						const int last = std::min<int>( run->End, width - dx );
						if( first >= last ) {
							continue;
						}
						counts[cell] += static_cast<uint64_t>( last - first );
						AddSquares( red + first, green + first, movedGreen + first + dx, movedBlue + first + dx, last - first, sums[cell] );
					}
				}
			}
		} );
	}
	for( int cell = 0; cell < WindowCells; cell++ ) {
		if( counts[cell] < MinCount ) {
			return false;
		}
		const double count = static_cast<double>( counts[cell] );
		redGreen[cell] = static_cast<double>( sums[cell][0] ) / count;
		redBlue[cell] = static_cast<double>( sums[cell][1] ) / count;
		greenBlue[cell] = static_cast<double>( sums[cell][2] ) / count;
	}
	return true;
}

// Least squares fit of a parabola in x and in y over the 5 x 5 grid. Symmetry removes the cross
// terms, which leaves Ax = (sxx - 2s) / 70, written here scaled by 25, and a slope of sx / 50. For
// table values (x - 1)^2, s = 75, sxx = 220 and sx = -100, so Ax = 1 and X0 = 1. X0 and Y0 are the
// displacement at the fit's turning point.
CImageColorComponentsAligner::CQuadraticFit CImageColorComponentsAligner::FitQuadratic( const double table[WindowCells] )
{
	double s = 0;
	double sx = 0;
	double sy = 0;
	double sxx = 0;
	double syy = 0;
	for( int dy = -Radius; dy <= Radius; dy++ ) {
		for( int dx = -Radius; dx <= Radius; dx++ ) {
			const double f = table[Cell( dx, dy )];
			s += f;
			sx += dx * f;
			sy += dy * f;
			sxx += dx * dx * f;
			syy += dy * dy * f;
		}
	}
	CQuadraticFit fit;
	fit.Ax = ( 50 * s - 25 * sxx ) / -1750;
	fit.Ay = ( 50 * s - 25 * syy ) / -1750;
	// A practically flat axis has no usable turning point; 0 avoids the division.
	fit.X0 = std::fabs( fit.Ax ) > 1e-12 ? -( sx / 50 ) / ( 2 * fit.Ax ) : 0;
	fit.Y0 = std::fabs( fit.Ay ) > 1e-12 ? -( sy / 50 ) / ( 2 * fit.Ay ) : 0;
	return fit;
}

// Turns three independently measured displacements into one shift per channel, or returns false
// without writing the outputs.
bool CImageColorComponentsAligner::ShiftsFromFits( const CQuadraticFit& redGreen, const CQuadraticFit& redBlue, const CQuadraticFit& greenBlue,
	CChannelShift& red, CChannelShift& green, CChannelShift& blue )
{
	const CQuadraticFit* fits[3] = { &redGreen, &redBlue, &greenBlue };
	// Negated comparisons, so that NaN fails every check.
	for( const CQuadraticFit* fit : fits ) {
		// Without positive curvature on both axes the turning point is not a minimum of the
		// difference.
		if( !( fit->Ax > 0 ) || !( fit->Ay > 0 ) ) {
			return false;
		}
	}
	for( const CQuadraticFit* fit : fits ) {
		// Very unequal curvatures mean the match is sharp along one axis and vague along the
		// other; 8 to 1 is already refused.
		if( !( std::max( fit->Ax, fit->Ay ) / std::min( fit->Ax, fit->Ay ) < 8 ) ) {
			return false;
		}
	}
	// Red to green u and red to blue v minimising aA (u - mA)^2 + aB (v - mB)^2
	// + aC (v - u - mC)^2 on one axis.
	const auto reconcile = []( double aA, double aB, double aC, double mA, double mB, double mC, double& u, double& v ) {
		// The closed solution of the two linear equations from setting both derivatives to zero; d
		// is positive because all three curvatures are. With curvatures of 1 and measured values
		// 1, 1 and 0.3, u = 0.9 and v = 1.1, so the disagreement of 0.3 is shared as 0.1 each.
		const double d = ( aB + aA ) * aC + aB * aA;
		u = ( ( aA * mA - aC * mC ) * ( aB + aC ) + ( aB * mB + aC * mC ) * aC ) / d;
		v = ( ( aB * mB + aC * mC ) * ( aC + aA ) + ( aA * mA - aC * mC ) * aC ) / d;
	};
	CChannelShift u;
	CChannelShift v;
	reconcile( redGreen.Ax, redBlue.Ax, greenBlue.Ax, redGreen.X0, redBlue.X0, greenBlue.X0, u.X, v.X );
	reconcile( redGreen.Ay, redBlue.Ay, greenBlue.Ay, redGreen.Y0, redBlue.Y0, greenBlue.Y0, u.Y, v.Y );
	const CChannelShift w{ v.X - u.X, v.Y - u.Y };
	const double lengthU = Length( u.X, u.Y );
	const double lengthV = Length( v.X, v.Y );
	const double lengthW = Length( w.X, w.Y );
	const double largest = std::max( { lengthU, lengthV, lengthW } );
	// With practically no shift the relative test below would divide by almost zero, so it is
	// skipped.
	if( !( largest < 1e-10 ) ) {
		const double deviations[3] = { std::fabs( Length( redGreen.X0, redGreen.Y0 ) - lengthU ),
			std::fabs( Length( redBlue.X0, redBlue.Y0 ) - lengthV ), std::fabs( Length( greenBlue.X0, greenBlue.Y0 ) - lengthW ) };
		for( const double deviation : deviations ) {
			if( !( deviation / largest <= 0.2 ) ) {
				return false;
			}
		}
	}
	if( !( lengthU < 1.5 ) || !( lengthV < 1.5 ) || !( lengthW < 1.5 ) ) {
		return false;
	}
	// Centred between the two channels lying farthest apart; ties go to the
	// earlier case.
	if( lengthU >= lengthV && lengthU >= lengthW ) {
		// Differences between channels are kept: with u = 1 and v = 0.6 on one axis, w is -0.4 and
		// red, green and blue become -0.5, 0.5 and 0.1, so blue minus red is still 0.6.
		red = CChannelShift{ -u.X / 2, -u.Y / 2 };
		green = CChannelShift{ u.X / 2, u.Y / 2 };
		blue = CChannelShift{ u.X / 2 + w.X, u.Y / 2 + w.Y };
	} else if( lengthV >= lengthW ) {
		red = CChannelShift{ -v.X / 2, -v.Y / 2 };
		blue = CChannelShift{ v.X / 2, v.Y / 2 };
		green = CChannelShift{ u.X - v.X / 2, u.Y - v.Y / 2 };
	} else {
		green = CChannelShift{ -w.X / 2, -w.Y / 2 };
		blue = CChannelShift{ w.X / 2, w.Y / 2 };
		red = CChannelShift{ w.X / 2 - v.X, w.Y / 2 - v.Y };
	}
	return true;
}

bool CImageColorComponentsAligner::FindComponentShifts( CChannelShift& red, CChannelShift& green, CChannelShift& blue ) const
{
	double redGreen[WindowCells];
	double redBlue[WindowCells];
	double greenBlue[WindowCells];
	if( !measure( redGreen, redBlue, greenBlue ) ) {
		return false;
	}
	return ShiftsFromFits( FitQuadratic( redGreen ), FitQuadratic( redBlue ), FitQuadratic( greenBlue ), red, green, blue );
}

// Samples every channel at its own shift and recombines them. Outside the area where all three can
// be sampled, the output is the luma of the unshifted pixel.
Twk::CPtr<IImage> CImageColorComponentsAligner::CreateShiftedImage( const CChannelShift& red, const CChannelShift& green,
	const CChannelShift& blue ) const
{
	// Channel order of the samplings: red, green, blue.
	const CChannelSampling samplings[3] = { CChannelSampling( red, width, height ), CChannelSampling( green, width, height ),
		CChannelSampling( blue, width, height ) };
	// Starting from 0 keeps left and top from going negative.
	int minX = 0;
	int maxX = 0;
	int minY = 0;
	int maxY = 0;
	for( const CChannelSampling& s : samplings ) {
		minX = std::min( minX, s.Ix );
		maxX = std::max( maxX, s.Ix );
		minY = std::min( minY, s.Iy );
		maxY = std::max( maxY, s.Iy );
	}
	// The common area [left, right] x [top, bottom], inclusive; may be empty.
	const int left = -minX;
	// Interpolation also reads the next column, hence the 2: with width 100 and a largest integer
	// part of 0, right is 98 and column 99 is its neighbour. The last column and row are therefore
	// gray even for zero shifts.
	const int right = width - maxX - 2;
	const int top = -minY;
	const int bottom = height - maxY - 2;

	const Twk::CPtr<IImage> result = GetImageServices()->CreateRGBMemoryImage( source->GetImageInfo().Ptr(), 4 );
	const auto writer = GetTypedImageWriter<CRGBColor>( result.Ptr() );
	const auto reader = GetTypedImageReader<CRGBColor>( source.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const bool inside = y >= top && y <= bottom && left <= right;
		// The distinct source rows this row reads, each locked once.
		int needed[7];
		// Seven is the row itself plus two rows for each of the three channels. Rows shared by
		// channels are stored once.
		int neededCount = 0;
		const auto need = [&]( int r ) {
			if( std::find( needed, needed + neededCount, r ) == needed + neededCount ) {
				needed[neededCount++] = r;
			}
		};
		need( y );
		if( inside ) {
			for( const CChannelSampling& s : samplings ) {
				need( y + s.Iy );
				need( y + s.Iy + 1 );
			}
		}
		const CRGBColor* lines[7];
		const auto line = [&]( int r ) { return lines[std::find( needed, needed + neededCount, r ) - needed]; };
		// Counts the rows held so far, so a failure releases exactly those.
		int locked = 0;
		try {
			for( ; locked < neededCount; locked++ ) {
				lines[locked] = reader->GetLine( needed[locked] );
			}
			FillRow( *writer, y, [&]( CRGBColor* out ) {
				const CRGBColor* own = line( y );
				const int grayEnd = inside ? left : width;
				for( int x = 0; x < grayEnd; x++ ) {
					const uint8_t luma = Luma( own[x] );
					out[x] = CRGBColor{ luma, luma, luma };
				}
				if( !inside ) {
					return;
				}
				for( int c = 0; c < 3; c++ ) {
					const CChannelSampling& s = samplings[c];
					// Byte 2 - c of a pixel is channel c (blue, green, red in memory).
					const size_t offset = static_cast<size_t>( 2 - c );
					const uint8_t* up = reinterpret_cast<const uint8_t*>( line( y + s.Iy ) ) + offset;
					const uint8_t* down = reinterpret_cast<const uint8_t*>( line( y + s.Iy + 1 ) ) + offset;
					uint8_t* target = reinterpret_cast<uint8_t*>( out ) + offset;
					for( int x = left; x <= right; x++ ) {
						// Byte offset of the left neighbour; left and right keep it and the pixel
						// after it within the row.
						const size_t from = 3 * static_cast<size_t>( x + s.Ix );
						// 16384 rounds to nearest. Halfway between 100 and 200 on one row, the
						// weights 16384 and 16384 give 150.
						target[3 * static_cast<size_t>( x )] = static_cast<uint8_t>(
							( s.W00 * up[from] + s.W10 * up[from + 3] + s.W01 * down[from] + s.W11 * down[from + 3] + 16384 ) >> 15 );
					}
				}
				for( int x = right + 1; x < width; x++ ) {
					const uint8_t luma = Luma( own[x] );
					out[x] = CRGBColor{ luma, luma, luma };
				}
			} );
		} catch( ... ) {
			while( locked > 0 ) {
				reader->ReleaseLine( needed[--locked] );
			}
			throw;
		}
		// Nothing stays locked between output rows; the next row asks for its source rows again.
		while( locked > 0 ) {
			reader->ReleaseLine( needed[--locked] );
		}
	}
	return result;
}

} // namespace Image
