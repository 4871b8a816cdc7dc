#include "image/binarization/BinarizationRows.h"

#include "tests/model/RleReference.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using RleReference::CBits;

// Rows around the 16-pixel blocks' ends: white, black, alternating, black
// only at the ends, and random; every run line equals the plain encoding,
// from a mask and from levels against thresholds alike.
TEST( BinarizationRowsTest, RunsOfMasksAndThresholdsAreThePlainEncoding )
{
	std::mt19937 random( 7 );
	for( const int width : { 1, 2, 15, 16, 17, 31, 32, 33, 64, 100 } ) {
		std::vector<CBits> rows( 4, CBits( static_cast<size_t>( width ), 0 ) );
		std::fill( rows[1].begin(), rows[1].end(), uint8_t{ 1 } );
		for( int x = 0; x < width; x += 2 ) {
			rows[2][static_cast<size_t>( x )] = 1;
		}
		rows[3].front() = 1;
		rows[3].back() = 1;
		for( int k = 0; k < 4; k++ ) {
			rows.push_back( RleReference::RandomBits( random, width ) );
		}
		for( const CBits& bits : rows ) {
			SCOPED_TRACE( testing::Message() << "width " << width );
			const RleReference::CLine expected = RleReference::Encode( bits );
			std::vector<uint8_t> levels( bits.size(), 100 );
			std::vector<uint8_t> thresholds( bits.size(), 0 );
			for( size_t x = 0; x < bits.size(); x++ ) {
				thresholds[x] = bits[x] != 0 ? static_cast<uint8_t>( 100 + x % 3 ) : static_cast<uint8_t>( 99 - x % 3 );
			}
			// The longest line's words and no more.
			std::vector<Image::CRleStroke> out( static_cast<size_t>( Image::MaxRleLineWords( width ) ) );
			Image::CRleStroke* end = Image::MaskToRuns( bits.data(), width, out.data() );
			EXPECT_EQ( RleReference::CLine( out.data(), end ), expected );
			end = Image::WriteBlackRuns( levels.data(), thresholds.data(), width, out.data() );
			EXPECT_EQ( RleReference::CLine( out.data(), end ), expected );
		}
	}
}

} // namespace
