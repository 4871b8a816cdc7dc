// The blur statistics analyzer: the direction descriptors, a block's feature
// vector, the decision tree's operands and the built-in tree's fixed levels,
// the page's result from fixed trees, and the blur result's record.
#include "image/quality/ImageBlurStatisticsAnalyzerImpl.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

using Image::CBlurBlockGrid;
using Image::CBlurDecisionTree;
using Image::CBlurDirectionStatistics;
using Image::CBlurFeatureVector;
using Image::CBlurTreeOperand;
using Image::CImageBlurStatisticsAnalyzer;
using TestSupport::CBytes;
using Twk::CRect;

using CDirections = std::array<double, 8>;

// Follows the blur decision from its parts up to the page, with expected values worked out by
// hand. DescribeDirections turns eight direction values into seven numbers; ComputeFeatures fills
// a block's vector with such groups of seven, plus four counts; a decision tree leads the vector
// to a leaf's class; Analyze does this over a grid and puts ratios and rectangles into a result,
// which the last test stores and loads. AddSample feeds a direction's records in step, and Fill
// with single-leaf trees makes the page results depend on sample counts alone.
TEST( BlurStatisticsAnalyzerTest, DescriptorsOfDirections )
{
	EXPECT_EQ( Image::DescribeDirections( CDirections{} ), Image::CBlurDescriptor{} );
	// One point (1, 0): mu30 = 1 - 3/8 + 1/32.
	const Image::CBlurDescriptor one = Image::DescribeDirections( CDirections{ 1, 0, 0, 0, 0, 0, 0, 0 } );
	EXPECT_NEAR( one[0], 1.0, 1e-7 );
	EXPECT_EQ( one[1], 1.0 );
	EXPECT_EQ( one[2], 1.0 );
	// By the formula given for the ring below, n = 8 would make this sqrt( 1 / 7 - 1 / 64 ), about
	// 0.36. The expected 0 means that zero values are not counted: n is 1, and a single value has
	// no deviation.
	EXPECT_EQ( one[3], 0.0 );
	EXPECT_EQ( one[4], 0.0 );
	// For the moments, unlike the deviation, the seven zero values do count, as points at the
	// origin. The centre lies at 1 / 8, so mu30 is ( 7 / 8 )^3 - 7 ( 1 / 8 )^3 = 336 / 512 =
	// 0.65625.
	EXPECT_DOUBLE_EQ( one[5], 0.65625 * 0.65625 );
	EXPECT_DOUBLE_EQ( one[6], 0.65625 * 0.65625 );
	// Equal values all round: isotropic, no third-order moments.
	const Image::CBlurDescriptor ring = Image::DescribeDirections( CDirections{ 2, 2, 2, 2, 2, 2, 2, 2 } );
	EXPECT_NEAR( ring[0], 0.0, 1e-12 );
	EXPECT_NEAR( ring[1], 32.0, 1e-6 );
	EXPECT_EQ( ring[2], 2.0 );
	// sqrt (SumOfSquares / (n - 1) - mean^2), as the moment records have it.
	EXPECT_DOUBLE_EQ( ring[3], std::sqrt( 32.0 / 7 - 4 ) );
	EXPECT_NEAR( ring[5], 0.0, 1e-9 );
	// Mirrored directions and exchanged axes leave every value unchanged.
	std::mt19937 random( 90 );
	std::uniform_real_distribution<double> value( -3, 5 );
	for( int trial = 0; trial < 20; trial++ ) {
		CDirections v;
		for( double& x : v ) {
			// In every third trial about a third of the values become 0, so that directions
			// without a value are covered as well as negative ones.
			x = trial % 3 == 0 && random() % 3 == 0 ? 0.0 : value( random );
		}
		CDirections mirrored;
		CDirections exchanged;
		for( int k = 0; k < 8; k++ ) {
			// Direction k points at k times 45 degrees. Mirroring negates the angle, so 1 goes to
			// 7 while 0 and 4 stay; exchanging the axes takes it from 90 degrees, so 0 goes to 2,
			// 1 stays and 3 goes to 7.
			mirrored[static_cast<size_t>( ( 8 - k ) % 8 )] = v[static_cast<size_t>( k )];
			exchanged[static_cast<size_t>( ( 10 - k ) % 8 )] = v[static_cast<size_t>( k )];
		}
		const Image::CBlurDescriptor d = Image::DescribeDirections( v );
		for( const CDirections& other : { mirrored, exchanged } ) {
			const Image::CBlurDescriptor e = Image::DescribeDirections( other );
			for( size_t i = 0; i < d.size(); i++ ) {
				EXPECT_NEAR( e[i], d[i], 1e-9 * ( 1 + std::fabs( d[i] ) ) ) << "value " << i;
			}
		}
	}
}

// Adds one sample to six records at once. They have to stay in step: ComputeFeatures refuses a
// direction in which FirstAmplitude alone got a sample. Both distances come before the amplitudes
// in the argument list.
void AddSample( CBlurDirectionStatistics& direction, double firstDistance, double secondDistance, double firstAmplitude, double secondAmplitude )
{
	direction.FirstAmplitude.Add( firstAmplitude );
	direction.FirstDistance.Add( firstDistance );
	direction.SecondAmplitude.Add( secondAmplitude );
	direction.SecondDistance.Add( secondDistance );
	direction.DistanceProducts.Add( firstDistance * secondDistance );
	direction.AmplitudeProducts.Add( firstAmplitude * secondAmplitude );
}

TEST( BlurStatisticsAnalyzerTest, FeaturesOfABlock )
{
	Image::CBlurBlockStatistics block;
	// Direction 0: distances 2 and 4 against 3 and 3, amplitudes 10 and 30
	// against 20 and 40; direction 1 the same distances, diagonal.
	for( const size_t k : { size_t{ 0 }, size_t{ 1 } } ) {
		AddSample( block.Directions[k], 2, 3, 10, 20 );
		AddSample( block.Directions[k], 4, 3, 30, 40 );
	}
	block.Directions[0].FirstIrregularCount = 3;
	block.Directions[1].SecondIrregularCount = 5;
	// Direction 2: one sample, no correlation.
	AddSample( block.Directions[2], 5, 6, 7, 8 );
	const CImageBlurStatisticsAnalyzer analyzer( 1.0 );
	const CBlurFeatureVector v = analyzer.ComputeFeatures( block );
	// The first two counts are samples over the block, 2 + 2 + 1 = 5 for either half. The
	// irregular totals 3 and 5 are also summed over directions, as they were set in directions 0
	// and 1.
	EXPECT_EQ( v.Counts, ( std::array<int32_t, 4>{ 5, 5, 3, 5 } ) );
	const auto descriptor = [&v]( int start ) {
		Image::CBlurDescriptor d;
		std::copy( v.Features.begin() + start, v.Features.begin() + start + 7, d.begin() );
		return d;
	};
	// The sample counts 4, 4, 2.
	EXPECT_EQ( descriptor( 0 ), Image::DescribeDirections( CDirections{ 4, 4, 2, 0, 0, 0, 0, 0 } ) );
	// Mean first distances 3, 3 sqrt 2, 5; their shares 6 / 5, 6 / 5 sqrt 2, 1.
	EXPECT_EQ( descriptor( 7 ), Image::DescribeDirections( CDirections{ 3, 3 * std::numbers::sqrt2, 5, 0, 0, 0, 0, 0 } ) );
	// The first distances add up to 6, 6 and 5 in the three directions, and the block has 5 first
	// samples, which gives the shares. The diagonal is scaled by sqrt 2 here as in the means.
	const Image::CBlurDescriptor shares = Image::DescribeDirections( CDirections{ 6 / ( 5 + 1e-8 ), 6.0 / 5 * std::numbers::sqrt2, 5 / ( 5 + 1e-8 ), 0, 0, 0, 0, 0 } );
	for( size_t i = 0; i < 7; i++ ) {
		EXPECT_DOUBLE_EQ( descriptor( 28 )[i], shares[i] );
	}
	// The amplitudes are not scaled along the diagonal.
	EXPECT_EQ( descriptor( 63 ), Image::DescribeDirections( CDirections{ 20, 20, 7, 0, 0, 0, 0, 0 } ) );
	// Equal second distances: the mean product is the means' product, no
	// distance correlation. The amplitudes: (700 - 20 x 30) over the
	// deviations sqrt (600) and sqrt (1100) in directions 0 and 1; one
	// product in direction 2 gives none.
	EXPECT_EQ( descriptor( 119 ), Image::CBlurDescriptor{} );
	const Image::CBlurDescriptor correlations = descriptor( 126 );
	// The deviations use the records' formula: 10 and 30 give 1000 / 1 - 20^2 = 600, and 20 and 40
	// give 2000 / 1 - 30^2 = 1100. The mean product is ( 200 + 1200 ) / 2 = 700, so c is 100 /
	// 812.4, about 0.123. A textbook correlation of two such points would be 1 and would not
	// match.
	const double c = 100 / std::sqrt( 600.0 * 1100.0 );
	const Image::CBlurDescriptor expected = Image::DescribeDirections( CDirections{ c, c, 0, 0, 0, 0, 0, 0 } );
	for( size_t i = 0; i < 7; i++ ) {
		EXPECT_NEAR( correlations[i], expected[i], 1e-9 );
	}
	// An empty block: every feature 0.
	Image::CBlurBlockStatistics empty;
	const CBlurFeatureVector none = analyzer.ComputeFeatures( empty );
	EXPECT_EQ( none.Features, CBlurFeatureVector().Features );
	CBlurDirectionStatistics& broken = empty.Directions[4];
	// One record gets a sample and its partners none. This state must raise an error instead of
	// yielding features from records that disagree.
	broken.FirstAmplitude.Add( 1 );
	EXPECT_INTERNAL_ERROR( analyzer.ComputeFeatures( empty ) );
}

TEST( BlurStatisticsAnalyzerTest, TreeOperandsAndTheirSides )
{
	CBlurFeatureVector v;
	v.Features[5] = 2.0;
	v.Features[6] = std::numeric_limits<double>::quiet_NaN();
	// Entries 0 and 1 are read by CountOperand. The last two are the irregular totals, so the
	// larger is 7 and the smaller 3, whichever place they stand in.
	v.Counts = { 40, 50, 7, 3 };
	const double t = 1.5;
	// Pairs lie just on either side of equality: with t = 1.5, 2 t is 3 against 3.01 and 2.99, and
	// 4 t^2 is 9; 40 x 1.25 equals 50 and is not less, while 40 x 1.24 = 49.6 is; 7 x 0.42 = 2.94
	// is below 3 and 7 x 0.43 = 3.01 is not.
	const struct {
		const char* Name;
		CBlurTreeOperand First;
		CBlurTreeOperand Second;
		bool Less;
	} cases[] = {
		{ "feature below a constant", Image::FeatureOperand( 5 ), Image::ConstantOperand( 2.5 ), true },
		{ "feature at a constant", Image::FeatureOperand( 5 ), Image::ConstantOperand( 2.0 ), false },
		{ "feature times a constant", Image::ConstantOperand( 5.9 ), Image::FeatureOperand( 5, 3.0 ), true },
		{ "feature times a constant, below", Image::ConstantOperand( 6.1 ), Image::FeatureOperand( 5, 3.0 ), false },
		{ "t times a constant", { CBlurTreeOperand::NoiseParameter, 0, 2.0 }, Image::ConstantOperand( 3.01 ), true },
		{ "t times a constant, above", { CBlurTreeOperand::NoiseParameter, 0, 2.0 }, Image::ConstantOperand( 2.99 ), false },
		{ "t squared times a constant", { CBlurTreeOperand::SquaredNoiseParameter, 0, 4.0 }, Image::ConstantOperand( 9.01 ), true },
		{ "t squared times a constant, above", { CBlurTreeOperand::SquaredNoiseParameter, 0, 4.0 }, Image::ConstantOperand( 8.99 ), false },
		{ "a count", Image::CountOperand( 0 ), Image::ConstantOperand( 41 ), true },
		{ "a count at a constant", Image::CountOperand( 0 ), Image::ConstantOperand( 40 ), false },
		{ "a count times a constant", Image::CountOperand( 0, 1.25 ), Image::CountOperand( 1 ), false },
		{ "a count times a constant, below", Image::CountOperand( 0, 1.24 ), Image::CountOperand( 1 ), true },
		{ "the larger irregular total", { CBlurTreeOperand::LargerIrregular, 0, 0.42 }, { CBlurTreeOperand::SmallerIrregular, 0, 1 }, true },
		{ "the larger irregular total, above", { CBlurTreeOperand::LargerIrregular, 0, 0.43 }, { CBlurTreeOperand::SmallerIrregular, 0, 1 }, false },
		{ "not a number first", Image::FeatureOperand( 6 ), Image::ConstantOperand( 1e300 ), false },
		{ "not a number second", Image::ConstantOperand( -1e300 ), Image::FeatureOperand( 6 ), false },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// The root goes to node 1 when First is less than Second and to node 2 otherwise, so the
		// class 2 or 3 tells which branch was taken. A comparison with not a number is false and
		// ends in class 3.
		const CBlurDecisionTree tree( { Image::BlurNode( c.First, c.Second, 1, 2 ), Image::BlurLeaf( 2 ), Image::BlurLeaf( 3 ) } );
		EXPECT_EQ( tree.Classify( v, t ), c.Less ? 2 : 3 );
	}
	// Tables that could not end at a leaf, or read outside the vector.
	EXPECT_INTERNAL_ERROR( CBlurDecisionTree( {} ) );
	// Child 0 is the root itself, so a walk could circle for ever; in the next table child 2 lies
	// past its two nodes.
	EXPECT_INTERNAL_ERROR( CBlurDecisionTree( { Image::BlurNode( Image::FeatureOperand( 1 ), Image::ConstantOperand( 0 ), 0, 1 ), Image::BlurLeaf( 0 ) } ) );
	EXPECT_INTERNAL_ERROR( CBlurDecisionTree( { Image::BlurNode( Image::FeatureOperand( 1 ), Image::ConstantOperand( 0 ), 1, 2 ), Image::BlurLeaf( 0 ) } ) );
	// The vector holds 19 groups of seven, so 132 is the last feature; likewise 3 is the last
	// count in the line below.
	EXPECT_INTERNAL_ERROR( CBlurDecisionTree( { Image::BlurNode( Image::FeatureOperand( 133 ), Image::ConstantOperand( 0 ), 1, 1 ), Image::BlurLeaf( 0 ) } ) );
	EXPECT_INTERNAL_ERROR( CBlurDecisionTree( { Image::BlurNode( Image::CountOperand( 4 ), Image::ConstantOperand( 0 ), 1, 1 ), Image::BlurLeaf( 0 ) } ) );
}

// The fixed first levels of the built-in tree: feature 29 against 2.936283,
// feature 37 against 2.757641 below it and 3.169922 above, and class 0 for
// feature 93 of at least 17.18595 where both are below (not a number too).
TEST( BlurStatisticsAnalyzerTest, BuiltInTreeBeginsWithItsFixedLevels )
{
	const std::vector<Image::CBlurTreeNode>& nodes = CBlurDecisionTree::BuiltIn().Nodes();
	// The four inner nodes checked below need five leaves in a binary tree, nine nodes in all.
	ASSERT_GE( nodes.size(), 9u );
	const auto expectNode = [&]( size_t i, int feature, double constant ) {
		SCOPED_TRACE( i );
		ASSERT_FALSE( nodes[i].IsLeaf );
		EXPECT_EQ( nodes[i].First.Kind, CBlurTreeOperand::Feature );
		EXPECT_EQ( nodes[i].First.Index, feature );
		EXPECT_EQ( nodes[i].First.Factor, 1.0 );
		EXPECT_EQ( nodes[i].Second.Kind, CBlurTreeOperand::Constant );
		EXPECT_EQ( nodes[i].Second.Factor, constant );
	};
	expectNode( 0, 29, 2.936283 );
	// Children are found through the links of their parent, so the check does not depend on the
	// order of nodes in the table.
	expectNode( static_cast<size_t>( nodes[0].Less ), 37, 2.757641 );
	expectNode( static_cast<size_t>( nodes[0].NotLess ), 37, 3.169922 );
	const size_t bothBelow = static_cast<size_t>( nodes[static_cast<size_t>( nodes[0].Less )].Less );
	expectNode( bothBelow, 93, 17.18595 );
	const Image::CBlurTreeNode& strongPeaks = nodes[static_cast<size_t>( nodes[bothBelow].NotLess )];
	EXPECT_TRUE( strongPeaks.IsLeaf );
	EXPECT_EQ( strongPeaks.Class, 0 );
	CBlurFeatureVector v;
	v.Features[29] = 2.9;
	v.Features[37] = 2.7;
	// With both earlier features below their limits, the walk reaches the test of feature 93. The
	// limit itself, a larger value and not a number all fail the less-than test and take the
	// NotLess branch to class 0.
	for( const double f93 : { 17.18595, 40.0, std::numeric_limits<double>::quiet_NaN() } ) {
		v.Features[93] = f93;
		EXPECT_EQ( CBlurDecisionTree::BuiltIn().Classify( v, 1.0 ), 0 );
	}
	// Every leaf of the built-in tree is of class 0 to 3.
	for( const Image::CBlurTreeNode& node : nodes ) {
		if( node.IsLeaf ) {
			EXPECT_GE( node.Class, 0 );
			EXPECT_LE( node.Class, 3 );
		}
	}
}

// count samples in direction 0 of the block.
void Fill( Image::CBlurBlockStatistics& block, int count )
{
	for( int i = 0; i < count; i++ ) {
		// The values vary a little, the first distance running 2, 3, 4, so the records are not all
		// constant.
		AddSample( block.Directions[0], 2 + i % 3, 3, 20, 30 + i % 2 );
	}
}

TEST( BlurStatisticsAnalyzerTest, PagesAreClassedBlockByBlock )
{
	const CBlurDecisionTree leaf2( { Image::BlurLeaf( 2 ) } );
	// Nothing measured: every block undecided.
	{
		CBlurBlockGrid blocks( 2, 2 );
		Twk::CPtr<Image::CImageBlurDetectorResult> result;
		CImageBlurStatisticsAnalyzer( 1.0, &leaf2 ).Analyze( result, blocks );
		// A result is made even when no block is decided, and its ratios are then 0, not the
		// quotient 0 / 0.
		ASSERT_NE( result, nullptr );
		EXPECT_EQ( result->GetAnalyzedRatio(), 0.0 );
		EXPECT_EQ( result->GetClass2Ratio(), 0.0 );
		EXPECT_EQ( result->GetClass3Ratio(), 0.0 );
		EXPECT_EQ( result->GetClass4Ratio(), 0.0 );
		EXPECT_TRUE( result->GetClass2Blocks().empty() );
		EXPECT_TRUE( result->GetClass3Blocks().empty() );
	}
	// One decided block of four; its rectangle is a whole block past the
	// image's border too.
	{
		CBlurBlockGrid blocks( 2, 2 );
		Fill( blocks( 1, 1 ), 100 );
		Fill( blocks( 0, 1 ), 12 );
		Twk::CPtr<Image::CImageBlurDetectorResult> result;
		CImageBlurStatisticsAnalyzer analyzer( 1.0, &leaf2 );
		analyzer.Analyze( result, blocks );
		// The limit is an eighth of the largest block's count, 100 >> 3 = 12. Block ( 0, 1 ) with
		// exactly 12 samples stays undecided, so a count has to exceed the limit. One block of
		// four gives 0.25, and the class ratio is taken over decided blocks, 1 of 1.
		EXPECT_EQ( analyzer.GetMinBlockCount(), 12 );
		EXPECT_EQ( result->GetAnalyzedRatio(), 0.25 );
		EXPECT_EQ( result->GetClass2Ratio(), 1.0 );
		EXPECT_EQ( result->GetClass2Blocks(), ( Twk::CArray<CRect>{ CRect( 256, 256, 512, 512 ) } ) );
		EXPECT_TRUE( result->GetClass3Blocks().empty() );
	}
	// The largest block sets the undecided limit: 2000 >> 3 held to 64.
	{
		// With the limit at 64, the block of 64 samples drops out and the one of 65 stays, two of
		// three. The second index is the column: block ( 0, 2 ) covers x from 512 to 768.
		CBlurBlockGrid blocks( 1, 3 );
		Fill( blocks( 0, 0 ), 2000 );
		Fill( blocks( 0, 1 ), 64 );
		Fill( blocks( 0, 2 ), 65 );
		const CBlurDecisionTree leaf3( { Image::BlurLeaf( 3 ) } );
		Twk::CPtr<Image::CImageBlurDetectorResult> result;
		CImageBlurStatisticsAnalyzer analyzer( 1.0, &leaf3 );
		analyzer.Analyze( result, blocks );
		EXPECT_EQ( analyzer.GetMinBlockCount(), 64 );
		EXPECT_DOUBLE_EQ( result->GetAnalyzedRatio(), 2.0 / 3 );
		EXPECT_EQ( result->GetClass3Ratio(), 1.0 );
		EXPECT_EQ( result->GetClass3Blocks(), ( Twk::CArray<CRect>{ CRect( 0, 0, 256, 256 ), CRect( 512, 0, 768, 256 ) } ) );
	}
	// Classes 0 and 4 are counted without rectangles; a class outside 0 to 4
	// is refused.
	for( const int blockClass : { 0, 4, 5, -1 } ) {
		SCOPED_TRACE( blockClass );
		CBlurBlockGrid blocks( 1, 2 );
		Fill( blocks( 0, 0 ), 50 );
		// The tree itself accepts a leaf of class 5 or -1; the refusal comes from Analyze when a
		// decided block gets that class.
		const CBlurDecisionTree tree( { Image::BlurLeaf( blockClass ) } );
		Twk::CPtr<Image::CImageBlurDetectorResult> result;
		if( blockClass > 4 || blockClass < 0 ) {
			EXPECT_INTERNAL_ERROR( CImageBlurStatisticsAnalyzer( 1.0, &tree ).Analyze( result, blocks ) );
			// The caller's pointer is still null after the refusal, so no partly filled result is
			// handed out.
			EXPECT_EQ( result, nullptr );
			continue;
		}
		CImageBlurStatisticsAnalyzer( 1.0, &tree ).Analyze( result, blocks );
		EXPECT_EQ( result->GetAnalyzedRatio(), 0.5 );
		EXPECT_EQ( result->GetClass4Ratio(), blockClass == 4 ? 1.0 : 0.0 );
		EXPECT_EQ( result->GetClass2Ratio(), 0.0 );
		EXPECT_TRUE( result->GetClass2Blocks().empty() );
	}
}

// Appends the value low byte first, as the record stores its counts. The cast to unsigned comes
// before the shift so that a negative value keeps its bit pattern: -1 becomes four bytes of 0xFF.
void AppendInt( CBytes& bytes, int32_t value )
{
	for( int i = 0; i < 4; i++ ) {
		bytes.push_back( static_cast<uint8_t>( static_cast<uint32_t>( value ) >> ( 8 * i ) ) );
	}
}

TEST( BlurStatisticsAnalyzerTest, ResultRecordsRoundTripAndDamagedOnesAreRefused )
{
	Image::CImageBlurDetectorResult result;
	result.SetClass4Ratio( 0.125 );
	result.SetAnalyzedRatio( 0.5 );
	result.SetClass2Ratio( 0.25 );
	result.SetClass3Ratio( 0.375 );
	result.SetClass2Blocks( { CRect( 0, 0, 256, 256 ) } );
	result.SetClass3Blocks( { CRect( 256, 0, 512, 256 ), CRect( 0, 256, 256, 512 ) } );
	const CBytes bytes = TestSupport::StoreRecord( result );
	// Version, four doubles, then 4 + 16 and 4 + 32 bytes.
	ASSERT_EQ( bytes.size(), 1u + 32 + 20 + 36 );
	// Byte 33 follows the version and the four doubles, 1 + 32 bytes, and is the low byte of the
	// class 2 count.
	EXPECT_EQ( bytes[33], 1 );
	Image::CImageBlurDetectorResult loaded;
	EXPECT_EQ( TestSupport::LoadRecord( loaded, bytes ), 0 );
	EXPECT_EQ( loaded.GetClass4Ratio(), 0.125 );
	EXPECT_EQ( loaded.GetAnalyzedRatio(), 0.5 );
	EXPECT_EQ( loaded.GetClass2Ratio(), 0.25 );
	EXPECT_EQ( loaded.GetClass3Ratio(), 0.375 );
	EXPECT_EQ( loaded.GetClass2Blocks(), result.GetClass2Blocks() );
	EXPECT_EQ( loaded.GetClass3Blocks(), result.GetClass3Blocks() );
	// Keeps the version and the ratios, then puts the given count and zero bytes in place of both
	// lists. With 40 bytes after it, a count of -1 can fail for its sign alone, not for lack of
	// data.
	const auto withClass2Count = [&]( int32_t count, size_t bytesAfter ) {
		CBytes damaged( bytes.begin(), bytes.begin() + 33 );
		AppendInt( damaged, count );
		damaged.insert( damaged.end(), bytesAfter, 0 );
		return damaged;
	};
	CBytes newer = bytes;
	newer[0] = 1;
	// INT32_MAX rectangles of 16 bytes would need 34359738352 bytes, so the count has to be
	// checked against what is left. Cutting 5 bytes leaves 11 of the last rectangle; 20 bytes hold
	// the version, two doubles and 3 bytes of the third.
	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "count -1", withClass2Count( -1, 40 ), Twk::ERR_BAD_ARCHIVE },
		{ "count 2^31 - 1 with ten bytes left", withClass2Count( INT32_MAX, 10 ), Twk::ERR_BAD_ARCHIVE },
		{ "a truncated rectangle", TestSupport::Truncated( bytes, bytes.size() - 5 ), Twk::ERR_BAD_ARCHIVE },
		{ "truncated ratios", TestSupport::Truncated( bytes, 20 ), Twk::ERR_BAD_ARCHIVE },
		{ "a newer version", newer, Twk::ERR_BAD_ARCHIVE_VERSION },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Starts with values that differ from the record's. The truncated rectangle comes after
		// valid ratios and a valid class 2 list, so a load that assigned fields as it read them
		// would change kept before failing; it has to read the whole record first.
		Image::CImageBlurDetectorResult kept;
		kept.SetClass2Ratio( 0.5 );
		kept.SetClass2Blocks( { CRect( 1, 2, 3, 4 ) } );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( kept, c.Bytes ), c.Error );
		EXPECT_EQ( kept.GetClass2Ratio(), 0.5 );
		EXPECT_EQ( kept.GetClass2Blocks().size(), 1u );
	}
}

} // namespace
